// The platform's movie player, headless: it keeps the movie it was given,
// its control style and a view to show, records what it was asked to do
// (for tests: "play", "pause", "stop") and, when the movie reaches its end
// (finishPlayback), posts kPlaybackDidFinish with itself as the sender on
// the calling thread.
//
// Threads: main thread only. Ownership: the screen that plays keeps it; its
// view goes wherever the screen puts it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class MoviePlayerController {
 public:
  static constexpr const char* kPlaybackDidFinish = "MPMoviePlayerPlaybackDidFinishNotification";
  enum class ControlStyle { None = 0, Embedded = 1, Fullscreen = 2, Default = 1 };
  enum class PlaybackState { Stopped, Playing, Paused };

  MoviePlayerController();
  MoviePlayerController(const MoviePlayerController&) = delete;
  MoviePlayerController& operator=(const MoviePlayerController&) = delete;

  // A file path (or "file://" address) of the movie.
  void setContentURL(std::string url) { contentURL_ = std::move(url); }
  const std::string& contentURL() const { return contentURL_; }
  ControlStyle controlStyle = ControlStyle::Default;
  View* view() const { return view_.get(); }
  ViewPtr viewPtr() const { return view_; }

  void play();
  void pause();
  void stop();
  PlaybackState playbackState() const { return state_; }
  // The movie played to its end: the player stops and says so.
  void finishPlayback();
  const std::vector<std::string>& calls() const { return calls_; }

  // Every player alive (newest last), so tests find the one a screen made.
  static std::vector<MoviePlayerController*> livePlayers();
  ~MoviePlayerController();

 private:
  std::string contentURL_;
  ViewPtr view_;
  PlaybackState state_ = PlaybackState::Stopped;
  std::vector<std::string> calls_;
};

}  // namespace platform::ui
