/*
 * Plays pictures and sound against one clock, the main run loop's. setContentURL opens both
 * readers and shows the first picture; play anchors the clock and starts a repeating timer, whose
 * tick shows the picture due, refreshes the controls and ends playback when all has run out. While
 * playing, the position is worked out from the clock; otherwise position_ holds it, so pausing,
 * seeking and finishing must store it there.
 */
#include "platform/video/MoviePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/SoundFilePlayer.h"
#include "platform/video/MovieFrames.h"
#include "platform/video/VideoView.h"

namespace platform::video {

using namespace platform::ui;

namespace {

constexpr auto kTick = std::chrono::milliseconds(33);  // 30 pictures a second at most
constexpr double kBarHeight = 44;

// Main thread only, as the players.
std::vector<MoviePlayerController*>& players() {
  // Plain pointers that own nothing: the constructor adds each player and the destructor removes
  // it.
  static std::vector<MoviePlayerController*> all;
  return all;
}

// Rounds to the nearest second: 59.6 gives "1:00" and 75.2 gives "1:15". Negative times show as
// "0:00", and minutes run on past an hour, so 3600 is "60:00".
std::string clockText(double seconds) {
  int s = int(std::max(0.0, std::floor(seconds + 0.5)));
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  return text;
}

std::shared_ptr<Label> barLabel(TextAlignment alignment) {
  auto label = make<Label>();
  label->setTextColor(Color::whiteColor());
  label->setFont(Font::system(14));
  label->setTextAlignment(alignment);
  return label;
}

}  // namespace

// The player's view: lays its pictures and controls out with its size.
class MoviePlayerController::View : public platform::ui::View {
 public:
  using platform::ui::View::View;
  const char* className() const override { return "MoviePlayerView"; }
  void layoutSubviews() override {
    platform::ui::View::layoutSubviews();
    // The view is shared and can outlive the player, whose destructor clears owner.
    if (owner) owner->layout();
  }
  MoviePlayerController* owner = nullptr;
};

MoviePlayerController::MoviePlayerController() : view_(std::make_shared<View>()) {
  view_->owner = this;
  view_->setBackgroundColor(Color::black());
  view_->setClipsToBounds(true);
  pictures_ = std::make_shared<VideoView>(Rect(0, 0, 1, 1));
  pictures_->setContentMode(ContentMode::ScaleAspectFit);
  pictures_->setUserInteractionEnabled(false);
  view_->addSubview(pictures_);

  message_ = barLabel(TextAlignment::Center);
  message_->setFont(Font::system(18));
  message_->setHidden(true);
  view_->addSubview(message_);

  bar_ = make<platform::ui::View>();
  bar_->setBackgroundColor(Color::white(0.1, 0.75));
  view_->addSubview(bar_);
  doneButton_ = make<Button>();
  doneButton_->setTitle("Done");
  doneButton_->setTitleColor(Color::whiteColor());
  doneButton_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { finishPlayback(); }, this);
  bar_->addSubview(doneButton_);
  playButton_ = make<Button>();
  playButton_->setTitleColor(Color::whiteColor());
  // One button serves both ways: it pauses while playing, and plays when stopped or paused.
  playButton_->addTarget(
      ControlEvent::TouchUpInside, [this](Control&) { state_ == PlaybackState::Playing ? pause() : play(); }, this);
  bar_->addSubview(playButton_);
  elapsed_ = barLabel(TextAlignment::Right);
  remaining_ = barLabel(TextAlignment::Left);
  bar_->addSubview(elapsed_);
  bar_->addSubview(remaining_);
  slider_ = make<Slider>();
  slider_->addTarget(ControlEvent::ValueChanged, [this](Control&) { setCurrentPlaybackTime(slider_->value()); },
                     this);
  bar_->addSubview(slider_);
  // Must follow the creation of the controls, pictures and message, as it and layout touch them
  // all.
  showControls();
  players().push_back(this);
}

// The timer's callback holds a plain `this`, so the timer is stopped before the player goes.
MoviePlayerController::~MoviePlayerController() {
  if (timer_) timer_->invalidate();
  view_->owner = nullptr;
  auto& all = players();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

std::vector<MoviePlayerController*> MoviePlayerController::livePlayers() { return players(); }

platform::ui::View* MoviePlayerController::view() const { return view_.get(); }
platform::ui::ViewPtr MoviePlayerController::viewPtr() const { return view_; }

// Silences the old movie first, then clears opened_ so that open reads the content again, even for
// the same address.
void MoviePlayerController::setContentURL(std::string url) {
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (sound_) sound_->stop();
  contentURL_ = std::move(url);
  state_ = PlaybackState::Stopped;
  opened_ = false;
  open();
}

// Runs once per content. opened_ is set before trying, so play does not retry a file that could
// not be read.
void MoviePlayerController::open() {
  if (opened_) return;
  opened_ = true;
  frames_.reset();
  sound_.reset();
  duration_ = position_ = 0;
  ended_ = false;
  picturesShown_ = 0;
  pictures_->clear();
  std::string path = contentURL_.rfind("file://", 0) == 0 ? contentURL_.substr(7) : contentURL_;
  std::string pictureError, soundError;
  frames_ = MovieFrames::open(path, &pictureError);
  sound_ = platform::audio::SoundFilePlayer::open(path, &soundError);
  if (frames_) duration_ = frames_->duration();
  // The longer of the two tracks sets the length, so neither is cut short.
  if (sound_) duration_ = std::max(duration_, sound_->duration());
  readable_ = frames_ || sound_;
  if (!readable_) platform::log::linef("movie player: %s", pictureError.c_str());
  message_->setText(readable_ ? std::string() : "Cannot play this movie.");
  message_->setHidden(readable_);
  // Keeps the slider's range above zero when the length is unknown.
  slider_->setMaximumValue(std::max(duration_, 0.001));
  showUpTo(0);
  showControls();
}

void MoviePlayerController::play() {
  calls_.push_back("play");
  open();
  if (state_ == PlaybackState::Playing) return;
  if (!readable_) return;  // the message says why; Done (or the screen's own way back) leaves
  // After the end, play starts over. The state is not Playing yet, so this moves only the
  // position, pictures and controls; the clock and sound start below.
  if (ended_ || position_ >= duration_) setCurrentPlaybackTime(0);
  state_ = PlaybackState::Playing;
  startClock();
  if (sound_) {
    // Sound is placed where the clock starts, so both tracks begin together.
    sound_->setCurrentTime(position_);
    sound_->play();
  }
  timer_ = platform::Timer::scheduled(kTick, true, [this](platform::Timer&) { tick(); });
  showControls();
}

void MoviePlayerController::pause() {
  calls_.push_back("pause");
  if (state_ != PlaybackState::Playing) return;
  // Stores the clock's reading, which currentPlaybackTime returns once the state is no longer
  // Playing. It is capped because the clock can pass the end before a tick notices.
  position_ = std::min(clockPosition(), duration_);
  state_ = PlaybackState::Paused;
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (sound_) sound_->stop();
  showControls();
}

void MoviePlayerController::stop() {
  calls_.push_back("stop");
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (sound_) sound_->stop();
  state_ = PlaybackState::Stopped;
  if (readable_ && position_ > 0) setCurrentPlaybackTime(0);
  showControls();
}

// Reached from tick at the end and from the Done button. ended_ makes the next play start from the
// beginning.
void MoviePlayerController::finishPlayback() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (sound_) sound_->stop();
  state_ = PlaybackState::Stopped;
  ended_ = true;
  position_ = duration_;
  showControls();
  // Posted last, so an observer that reads the player finds it stopped, at its end.
  NotificationCenter::defaultCenter().post(kPlaybackDidFinish, this);
}

double MoviePlayerController::currentPlaybackTime() const {
  return state_ == PlaybackState::Playing ? std::min(clockPosition(), duration_) : position_;
}

// Works in any state once a file is readable. In a 10 s movie, 12 becomes 10 and -3 becomes 0.
void MoviePlayerController::setCurrentPlaybackTime(double seconds) {
  if (!readable_) return;
  seconds = std::clamp(seconds, 0.0, duration_);
  position_ = seconds;
  ended_ = false;
  if (frames_) frames_->seek(seconds);
  if (state_ == PlaybackState::Playing) {
    // startClock reads position_, so that is set above first; without a new anchor the clock would
    // run on from the old place.
    startClock();
    if (sound_) sound_->setCurrentTime(seconds);
  }
  // Draws the picture the seek left waiting, so a paused movie changes too.
  showUpTo(seconds);
  showControls();
}

bool MoviePlayerController::playsSound() const { return sound_ != nullptr; }

// Fixes the pair clockPosition counts from: anchored at 4 s, it reads 5.5 after 1.5 s on the run
// loop's clock.
void MoviePlayerController::startClock() {
  startedFrom_ = position_;
  startedAt_ = platform::RunLoop::main().clock().now();
}

double MoviePlayerController::clockPosition() const {
  auto elapsed = std::chrono::duration<double>(platform::RunLoop::main().clock().now() - startedAt_).count();
  return startedFrom_ + elapsed;
}

void MoviePlayerController::tick() {
  if (state_ != PlaybackState::Playing) return;
  double at = clockPosition();
  showUpTo(at);
  showControls();
  bool picturesDone = !frames_ || frames_->atEnd();
  bool soundDone = !sound_ || !sound_->isPlaying();
  // All three must hold: a clock past the stated length still waits for remaining pictures or
  // sound. This also lets a file with unknown length (0) play out.
  if (at >= duration_ && picturesDone && soundDone) finishPlayback();
}

void MoviePlayerController::showUpTo(double seconds) {
  if (!frames_) return;
  auto picture = frames_->nextUpTo(seconds);
  // Nothing new is due, so the picture already on the view stays.
  if (!picture) return;
  // Indexed by the numeric value of the reader's orientation, so the order here must match that
  // enum; values from 4 up show as Up.
  static const ImageOrientation kTurn[] = {ImageOrientation::Up, ImageOrientation::Down, ImageOrientation::Left,
                                           ImageOrientation::Right};
  int o = int(frames_->orientation());
  pictures_->setImage(picture->bgra.data(), picture->width, picture->height, size_t(picture->width) * 4,
                      o < 4 ? kTurn[o] : ImageOrientation::Up);
  pictures_->setNeedsDisplay();
  ++picturesShown_;
}

// Brings the controls in line with the state, and is called after each change of it. controlStyle
// is a plain field read here, so a new value takes effect at the next call.
void MoviePlayerController::showControls() {
  const bool controls = controlStyle != ControlStyle::None;
  bar_->setHidden(!controls);
  doneButton_->setHidden(controlStyle != ControlStyle::Fullscreen);
  playButton_->setTitle(state_ == PlaybackState::Playing ? "Pause" : "Play");
  playButton_->setEnabled(readable_);
  slider_->setEnabled(readable_);
  double at = currentPlaybackTime();
  slider_->setValue(at);
  elapsed_->setText(clockText(at));
  // At 15 s of a 75 s movie the labels read "0:15" and "-1:00".
  remaining_->setText("-" + clockText(std::max(0.0, duration_ - at)));
  // Needed because hiding or showing Done moves the controls beside it.
  layout();
}

// Places the bar's controls from left to right, with x as the running edge. In a view 320 wide
// with Done, the slider starts at 198 and gets 56; without Done it starts at 134 and gets 120. The
// time left ends at the right edge in both.
void MoviePlayerController::layout() {
  Rect b = view_->bounds();
  double w = b.width(), h = b.height();
  pictures_->setFrame(Rect(0, 0, w, h));
  message_->setFrame(Rect(0, h / 2 - 20, w, 40));
  bar_->setFrame(Rect(0, h - kBarHeight, w, kBarHeight));
  double x = 8;
  if (!doneButton_->isHidden()) {
    doneButton_->setFrame(Rect(x, 0, 60, kBarHeight));
    x += 64;
  }
  playButton_->setFrame(Rect(x, 0, 64, kBarHeight));
  x += 68;
  elapsed_->setFrame(Rect(x, 0, 50, kBarHeight));
  x += 58;
  // The 66 is the 8 gap plus the 58 of the time left; a view too narrow gives the slider no width
  // rather than a negative one.
  double sliderWidth = std::max(0.0, w - x - 66);
  slider_->setFrame(Rect(x, 0, sliderWidth, kBarHeight));
  remaining_->setFrame(Rect(x + sliderWidth + 8, 0, 58, kBarHeight));
}

}  // namespace platform::video
