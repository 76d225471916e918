/*
 * Simulates playback without picture or sound: calls change a state and are logged, and each
 * player stays in a process-wide list from its constructor to its destructor.
 */
#include "platform/ui/MoviePlayer.h"

#include <algorithm>

#include "platform/NotificationCenter.h"

namespace platform::ui {

namespace {
// Main thread only, as the players.
std::vector<MoviePlayerController*>& players() {
  static std::vector<MoviePlayerController*> all;
  return all;
}
}  // namespace

MoviePlayerController::MoviePlayerController() : view_(std::make_shared<View>()) {
  view_->setBackgroundColor(Color::black());
  players().push_back(this);
}

MoviePlayerController::~MoviePlayerController() {
  auto& all = players();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

std::vector<MoviePlayerController*> MoviePlayerController::livePlayers() { return players(); }

void MoviePlayerController::play() {
  calls_.push_back("play");
  state_ = PlaybackState::Playing;
}

void MoviePlayerController::pause() {
  calls_.push_back("pause");
  // Only a playing player can be paused; a stopped one stays stopped, though the call is still
  // recorded.
  if (state_ == PlaybackState::Playing) state_ = PlaybackState::Paused;
}

void MoviePlayerController::stop() {
  calls_.push_back("stop");
  state_ = PlaybackState::Stopped;
}

void MoviePlayerController::finishPlayback() {
  // Stopped first, so that observers of the notification already read the final state.
  state_ = PlaybackState::Stopped;
  NotificationCenter::defaultCenter().post(kPlaybackDidFinish, this);
}

}  // namespace platform::ui
