// The platform's movie player: plays a movie file's pictures into its view
// and its sound through the shared audio device, on the main run loop's
// clock (so tests drive it with a virtual clock). Its view shows the
// pictures whole, and, unless the control style is None, a control bar:
// play/pause, the time played, a position slider and the time left; the
// full-screen style adds Done. When the movie reaches its end, or Done is
// tapped, the player stops and posts kPlaybackDidFinish with itself as the
// sender. A file without pictures (a voice note) plays its sound alone; a
// file that cannot be read shows "Cannot play this movie." and does not
// play. What it was asked to do is recorded ("play", "pause", "stop") for
// tests.
//
// Threads: main thread only (decoding runs on the main loop, a picture per
// turn). Ownership: the screen that plays keeps it; its view goes wherever
// the screen puts it; destroying the player stops it and posts nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

namespace platform::audio {
class SoundFilePlayer;
}

namespace platform::video {

class MovieFrames;
class VideoView;

class MoviePlayerController {
 public:
  static constexpr const char* kPlaybackDidFinish = "MPMoviePlayerPlaybackDidFinishNotification";
  enum class ControlStyle { None = 0, Embedded = 1, Fullscreen = 2, Default = 1 };
  enum class PlaybackState { Stopped, Playing, Paused };

  MoviePlayerController();
  MoviePlayerController(const MoviePlayerController&) = delete;
  MoviePlayerController& operator=(const MoviePlayerController&) = delete;
  ~MoviePlayerController();

  // A file path (or "file://" address) of the movie; the first picture
  // shows at once.
  void setContentURL(std::string url);
  const std::string& contentURL() const { return contentURL_; }
  // Read when the view is laid out and when playing starts.
  ControlStyle controlStyle = ControlStyle::Default;
  platform::ui::View* view() const;
  platform::ui::ViewPtr viewPtr() const;

  void play();
  void pause();
  // Stops and goes back to the start.
  void stop();
  PlaybackState playbackState() const { return state_; }
  // The movie played to its end: the player stops and says so.
  void finishPlayback();
  const std::vector<std::string>& calls() const { return calls_; }

  // Seconds the movie lasts (0 before a movie is read), and played so far.
  double duration() const { return duration_; }
  double currentPlaybackTime() const;
  void setCurrentPlaybackTime(double seconds);
  // Whether the movie's sound plays (it has sound and a device took it).
  bool playsSound() const;
  // Pictures shown since the content was set, and the one shown.
  uint64_t picturesShown() const { return picturesShown_; }
  VideoView* pictureView() const { return pictures_.get(); }
  // The controls (hidden with ControlStyle::None; Done only full screen).
  platform::ui::Button* playButton() const { return playButton_.get(); }
  platform::ui::Button* doneButton() const { return doneButton_.get(); }
  platform::ui::Slider* positionSlider() const { return slider_.get(); }
  platform::ui::Label* elapsedLabel() const { return elapsed_.get(); }

  // Every player alive (newest last), so tests find the one a screen made.
  static std::vector<MoviePlayerController*> livePlayers();

 private:
  class View;
  void open();
  void tick();
  void showUpTo(double seconds);
  void showControls();
  void layout();
  void startClock();
  double clockPosition() const;

  std::string contentURL_;
  std::shared_ptr<View> view_;
  std::shared_ptr<VideoView> pictures_;
  std::shared_ptr<platform::ui::View> bar_;
  std::shared_ptr<platform::ui::Button> playButton_, doneButton_;
  std::shared_ptr<platform::ui::Slider> slider_;
  std::shared_ptr<platform::ui::Label> elapsed_, remaining_, message_;
  std::unique_ptr<MovieFrames> frames_;
  std::unique_ptr<platform::audio::SoundFilePlayer> sound_;
  std::shared_ptr<platform::Timer> timer_;
  PlaybackState state_ = PlaybackState::Stopped;
  std::vector<std::string> calls_;
  double duration_ = 0;
  double position_ = 0;        // where the movie stands while not playing
  double startedFrom_ = 0;     // the position the clock started at
  platform::TimePoint startedAt_{};
  bool opened_ = false, readable_ = false, ended_ = false;
  uint64_t picturesShown_ = 0;
};

}  // namespace platform::video
