// Voice notes on the chat screen: hold-to-record on the send button (slide
// left to cancel, release to send, a hold under 2 s is dropped), the
// pop-over recorder of the voice button (record/pause, stop to review,
// retake, upload) and the rule that one voice note plays at a time.
#include <cstdio>
#include <filesystem>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "messaging/BaloonCellTransfer.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MediaPermission.h"
#include "platform/RunLoop.h"
#include "platform/audio/SoundFilePlayer.h"
#include "platform/ui/Bars.h"

using namespace platform::ui;

namespace {

using ui_text::L;

constexpr double kCancelSlide = 135;  // points to the left that cancel a hold
// Compared with trackTimer_, which changes only when the one-second timer fires, so what counts is
// the last tick before release. A hold released after 2.9 seconds has normally ticked to 2 and is
// sent; one released after 1.9 has ticked to 1 and is dropped.
constexpr int kShortestNote = 2;      // whole seconds a hold must last to be sent
const Color kBarColour = Color::rgb255(200, 219, 224);

// Hold-to-record and the pop-over share this one path, so a new take replaces the previous one,
// sent or not. Whatever has to outlive the next recording must be copied first, as
// uploadRecordAudios does.
std::string recordingFile() { return NgnFileUtils::generateFilePathFromFileOrDirectory("sound.m4a"); }

// The main clock in nanoseconds (exact in a double for a hundred days), so
// that whole seconds since a start are counted without rounding.
double clockNanoseconds() { return double(platform::RunLoop::main().clock().now().time_since_epoch().count()); }

// Minutes do not roll over into hours: 75 gives 01:15 and 3600 would give 60:00. A caller that
// wants the display to wrap must reduce the seconds itself.
std::string minutesSeconds(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

// No recorder, before the first take or after a failed creation, counts as not recording.
bool ChatViewController::isAudioRecording() const { return audioRecorder_ && audioRecorder_->isRecording(); }

// ---- The recorder --------------------------------------------------------------------------

void ChatViewController::initRecorder() {
  platform::audio::AudioRecorderSettings settings;  // AAC, 16 kHz, 2 channels, 16-bit little-endian integers
  std::error_code ec;
  // Deleting the old take first means that a recorder which cannot be created leaves no file
  // behind, and uploadRecordAudios then reports an error instead of sending the previous note. The
  // error code overload keeps a missing file from throwing.
  std::filesystem::remove(recordingFile(), ec);
  audioRecorder_.reset();
  // Each take starts with a clean flag. The recorder callbacks and failed record() calls only ever
  // set it, so one failure marks the whole take until the next initRecorder.
  recordingFailed_ = false;
  std::string error;
  auto recorder = platform::audio::AudioRecorder::create(recordingFile(), settings, &error);
  // audioRecorder_ stays null after this return, which is why its users test it before each call.
  if (!recorder) {
    platform::log::linef("error: %s", error.c_str());
    return;
  }
  recorder->prepareToRecord();
  recorder->setDelegate(this);
  audioRecorder_ = std::move(recorder);
}

void ChatViewController::audioRecorderDidFinishRecording(platform::audio::AudioRecorder&, bool successfully) {
  platform::log::line("audioRecorderDidFinishRecording:successfully:");
  if (!successfully) recordingFailed_ = true;
}

// An encoding error does not end the take here. It only marks it, and uploadRecordAudios then
// refuses the file even if it holds bytes.
void ChatViewController::audioRecorderEncodeErrorDidOccur(platform::audio::AudioRecorder&, const std::string& error) {
  platform::log::linef("check error-------%s", error.c_str());
  recordingFailed_ = true;
}

// ---- The recording bar ---------------------------------------------------------------------

void ChatViewController::RecordViewInitUI() {
  double footerY = viewFooter ? viewFooter->frame().y() : view()->bounds().height() - 60;
  double footerW = viewFooter ? viewFooter->frame().width() : view()->bounds().width();
  // Starts 40 points below the footer's top so that InitRecordView can animate it upwards. The
  // width leaves the footer's last 110 points uncovered.
  auto bar = make<View>(Rect(0, footerY + 40, footerW - 110, 60));
  bar->setBackgroundColor(kBarColour);
  bar->setOpaque(true);
  bar->setClipsToBounds(true);
  auto dot = make<ImageView>(Rect(10, 15, 18, 30));
  dot->setImage(Image::named("RC36.png"));
  imageviewRC_ = dot.get();
  bar->addSubview(dot);
  auto counter = make<Label>(Rect(50, 15, 80, 30));
  counter->setText("00:00");
  counter->setTextColor(Color::black());
  counter->setFont(Font::system(25));
  counter->setBackgroundColor(kBarColour);
  timecounter_ = counter.get();
  bar->addSubview(counter);
  // Remembered because mayCancelRecord drags the hint along with the finger; RemoveRCView puts it
  // back to this frame for the next hold.
  textLBFrame_ = Rect(150, 15, view()->bounds().width() - 300, 30);
  auto hint = make<Label>(textLBFrame_);
  hint->setText(L("Slide to cancel <<<"));
  hint->setTextColor(Color::rgb255(0, 0, 255));
  hint->setTextAlignment(TextAlignment::Center);
  hint->setFont(Font::system(20));
  hint->setBackgroundColor(kBarColour);
  textLB_ = hint.get();
  bar->addSubview(hint);
  RCview_ = bar;
}

// The frame is worked out from the footer at each hold, not just when the bar is built, because
// the footer may have moved or changed size since.
void ChatViewController::InitRecordView() {
  if (!RCview_) RecordViewInitUI();
  double footerY = viewFooter ? viewFooter->frame().y() : view()->bounds().height() - 60;
  double footerW = viewFooter ? viewFooter->frame().width() : view()->bounds().width();
  View::animate(0.1, [&] { RCview_->setFrame(Rect(0, footerY, footerW - 110, 60)); }, {}, 0, "addRCView");
  view()->addSubview(RCview_);
}

void ChatViewController::RemoveRCView() {
  // endHold also runs for a release that never started a hold, for instance when a typed text is
  // sent, so the bar may not exist yet.
  if (!RCview_) return;
  double footerY = viewFooter ? viewFooter->frame().y() : view()->bounds().height() - 60;
  double footerW = viewFooter ? viewFooter->frame().width() : view()->bounds().width();
  View::animate(0.5, [&] { RCview_->setFrame(Rect(footerW - 110, footerY, 0, 60)); }, {}, 0, "RemoveRCView");
  RCview_->removeFromSuperview();
  if (textLB_) textLB_->setFrame(textLBFrame_);
}

// Works from the start time instead of counting ticks, so a late tick does not make the counter
// fall behind. trackTimer_ keeps the full number of seconds, while the label wraps each hour:
// after 3725 seconds trackTimer_ is 3725 and the label shows 02:05.
void ChatViewController::willStartBlinkingAnimation(double started) {
  // The integer division drops the fraction, so 2.9 seconds count as 2.
  int e = int((int64_t(clockNanoseconds()) - int64_t(started)) / 1000000000);
  trackTimer_ = e;
  int s = e % 3600;
  std::string text = minutesSeconds(s);
  View::animate(1.0, [&] {
    if (imageviewRC_) imageviewRC_->setHidden(!imageviewRC_->isHidden());
    if (timecounter_) timecounter_->setText(text);
  });
}

// ---- Hold-to-record ------------------------------------------------------------------------

void ChatViewController::beginRecord(Point touch) {
  // Without a locked schedule, a failed time check refuses the hold before anything starts.
  // holding_ stays false and trackTimer_ stays 0, so later moves are ignored and the release
  // uploads nothing.
  if (!isLockSchedule_ && !TrackCurrentTime()) {
    showAlerScheduleTime();
    return;
  }
  ReCordAudioNew(touch);
}

void ChatViewController::ReCordAudioNew(Point touch) {
  // Two points are kept: the first stays put and measures the cancel distance, the second follows
  // the finger and gives the hint its step.
  firstPointTouched_ = trackPointTouched_ = touch;
  if (!isRecordMode_) return;  // a text waits to be sent
  holding_ = true;
  // The answer comes from another queue; the screen is touched on the main one.
  std::weak_ptr<ViewController> weak = shared_from_this();
  // Recording does not wait for the answer; the lines below run at once. A refusal clears
  // isRecordMode_, which makes finishedRecord skip the upload. resizeTextView sets the mode again
  // for an empty field, so the next hold asks anew.
  platform::MediaPermission::shared().requestAccess(platform::MediaPermission::Kind::Microphone, [weak](bool granted) {
    platform::dispatch::mainAsync([weak, granted] {
      auto screen = std::static_pointer_cast<ChatViewController>(weak.lock());
      if (!screen) return;
      screen->isRecordMode_ = granted;
      if (granted) return;
      screen->showAlert(L("Microphone Access Denied"),
                        L("This app requires access to your device's Microphone.\n\nPlease enable Microphone access "
                          "for this app in Settings / Privacy / Microphone"),
                        L("Dismiss"));
    });
  });
  initRecorder();
  if (buttonSend) buttonSend->setAlpha(0.4);
  InitRecordView();
  double started = clockNanoseconds();
  // A timer left over from an earlier hold would keep writing its own elapsed time, and the
  // counter and trackTimer_ would jump between two starts.
  if (mytimer_) mytimer_->invalidate();
  mytimer_ = platform::Timer::scheduled(platform::seconds(1.0), true,
                                        [this, started](platform::Timer&) { willStartBlinkingAnimation(started); });
  startRecord();
}

void ChatViewController::startRecord() {
  // Passing null for both stops the voice note being played, so that it does not sound into the
  // recording.
  play_pause_Audio(nullptr, nullptr);
  // finishedRecord shows the back button again when the finger is lifted.
  navigationItem().setHidesBackButton(true);
  if (audioRecorder_ && !audioRecorder_->record()) recordingFailed_ = true;
}

void ChatViewController::mayCancelRecord(Point touch) {
  // After a cancel, endHold has cleared holding_, so further moves of the same touch do nothing.
  if (!holding_) return;
  double x = touch.x;
  // The hint moves only while the finger is left of the send button, each time by the step since
  // the last touch. With the button's edge at 900, a move from 895 to 880 shifts the hint 15
  // points left.
  if (buttonSend && textLB_ && x < buttonSend->frame().x()) {
    Rect f = textLB_->frame();
    textLB_->setFrame(Rect(f.x() + (x - trackPointTouched_.x), f.y(), f.width(), f.height()));
  }
  trackPointTouched_ = touch;
  // Measured from the first touch, and strictly: a hold begun at x = 950 survives at 815 and is
  // cancelled at 814.
  if (firstPointTouched_.x - x > kCancelSlide) {
    isCanelRC_ = true;
    if (audioRecorder_ && audioRecorder_->isRecording()) audioRecorder_->stop();
    endHold();
    // The flag can be lowered before the finger lifts because endHold has already set trackTimer_
    // to 0 and stopped its timer. The release then fails the length test in finishedRecord and
    // sends nothing.
    isCanelRC_ = false;
  }
}

// What a cancel and a release both undo.
void ChatViewController::endHold() {
  holding_ = false;
  RemoveRCView();
  if (timecounter_) timecounter_->setText("00:00");
  if (buttonSend) buttonSend->setAlpha(1.0);
  if (mytimer_) mytimer_->invalidate();
  mytimer_.reset();
  // finishedRecord must read the length before it gets here. Clearing it also keeps a later
  // release without a hold from uploading the old file.
  trackTimer_ = 0;
}

// Takes the point from the send button's current touch, or a default point when the button is of
// another type or missing. The overload it calls does not use the point.
void ChatViewController::finishedRecord() {
  auto* send = dynamic_cast<chat::SendButton*>(buttonSend);
  finishedRecord(send ? send->currentTouch().locationInView(view()) : Point{});
}

// Serves both faces of the send button. With typed text isRecordMode_ is false, so the voice part
// is skipped and sendFieldText sends the text; after a hold the field is normally empty and only
// the note goes.
void ChatViewController::finishedRecord(Point) {
  navigationItem().setHidesBackButton(false);
  // The recorder has to be stopped before the file is read for the upload further down.
  if (audioRecorder_ && audioRecorder_->isRecording()) audioRecorder_->stop();
  if (isRecordMode_ && !isCanelRC_ && trackTimer_ >= kShortestNote) {
    // During a call the user is asked first, and the take waits on disk for the answer. Index 1 is
    // Send; after Cancel the file stays unsent until the next initRecorder deletes it. The flag is
    // cleared once the question is shown, so the next hold uploads without asking unless it is set
    // again.
    if (inCallComming_) {
      audioPrompt_ = std::make_shared<AlertView>(L("Incall"), L("Do you want to send audio message?"), nullptr,
                                                 L("Cancel"), std::vector<std::string>{L("Send")});
      audioPrompt_->setTag(kInCallAudioPromptTag);
      audioPrompt_->setCallback([this](AlertView&, int index) {
        if (index == 1) uploadRecordAudios();
      });
      audioPrompt_->show();
      inCallComming_ = false;
    } else {
      uploadRecordAudios();
    }
  }
  // Must follow the upload decision: resizeTextView, called from here, sets isRecordMode_ to true
  // for an empty field, which would hide a refused microphone from the test above.
  sendFieldText();
  endHold();
  isCanelRC_ = false;
}

// ---- Sending -------------------------------------------------------------------------------

void ChatViewController::uploadRecordAudios() {
  if (audioRecorder_ && audioRecorder_->isRecording()) audioRecorder_->stop();
  // Ends playback and the pop-over's counter but leaves the recorded file alone, so it can still
  // be read on the next line.
  resetAudioRecordView();
  auto bytes = platform::files::readAll(recordingFile());
  // A marked failure wins even when the file has content, since a broken take may still have left
  // bytes. A missing or empty file is refused the same way.
  if (recordingFailed_ || !bytes || bytes->empty()) {
    showAlert(L("Error"), L("The voice note could not be recorded, nothing was sent."), "OK");
  } else {
    // The copy gets a random name of its own because the recording path is reused by the next
    // take.
    std::string name = genRandString() + ".m4a";
    uploadtype_ = "audio";
    // The upload goes by name, so it starts only once the copy has been written.
    if (writeMediaFile(name, *bytes)) Upload("audio", name);
  }
  if (popoverControllerAudio_) {
    // The delegate is removed first so that a dismissal made by the code is not reported back to
    // this screen. A note from a hold has no pop-over and skips this block.
    popoverControllerAudio_->setDelegate(nullptr);
    popoverControllerAudio_->dismiss(true);
    popoverControllerAudio_.reset();
  }
}

// ---- The pop-over recorder -----------------------------------------------------------------

namespace {

// The picture is set as the background, so a title is drawn over it. Round buttons pass a title
// only when their picture is missing; Retake and Upload pass both.
std::shared_ptr<Button> recorderButton(Rect frame, const std::string& image, const std::string& title = {}) {
  auto b = make<Button>(frame);
  if (!image.empty()) b->setBackgroundImage(Image::named(image));
  if (!title.empty()) {
    b->setTitle(title);
    b->setTitleColor(Color::whiteColor());
  }
  return b;
}

}  // namespace

void ChatViewController::RecordAudio() {
  // In share mode this button shares to Twitter; nothing is recorded.
  if (_isShareModeEnable) {
    twitterShare();
    return;
  }
  resetAudioRecordView();
  NgnEngine::getInstance()->setRecordSessionCategory();
  // Creates a fresh recorder and deletes the former file, which is also how Retake discards the
  // take under review. Recording itself starts only with the record button.
  initRecorder();
  auto content = std::make_shared<ViewController>();
  View* root = content->view();
  root->setFrame(Rect(0, 0, 400, 580));
  auto pattern = Image::named("879342.png");
  root->setBackgroundColor(Color::rgb255(38, 44, 56));
  if (pattern) {
    auto back = make<ImageView>(Rect(0, 0, 400, 580));
    back->setImage(pattern);
    root->addSubview(back);
  }
  auto record = recorderButton(Rect(60, 490, 60, 60), "ipad_mic_record.png", Image::named("ipad_mic_record.png") ? "" : L("Rec"));
  record->setBackgroundColor(Color::rgb255(200, 40, 40));
  record->layer().cornerRadius = 30;
  record->addTarget(ControlEvent::TouchUpInside, [this](Control&) { record_pause_Audio(); }, this);
  auto stop = recorderButton(Rect(270, 490, 60, 60), "ipad_mic_list.png", Image::named("ipad_mic_list.png") ? "" : L("Stop"));
  stop->setBackgroundColor(Color::rgb255(90, 90, 90));
  stop->layer().cornerRadius = 30;
  // There is nothing to review yet; record_pause_Audio enables the button once recording has
  // started.
  stop->setEnabled(false);
  stop->addTarget(ControlEvent::TouchUpInside, [this](Control&) { stopRecordAudio(); }, this);
  auto seconds = make<Label>(Rect(340, 5, 60, 60));
  seconds->setTextColor(Color::whiteColor());
  seconds->setBackgroundColor(Color::clear());
  buttonStartRecord_ = record.get();
  buttonStopRecord_ = stop.get();
  buttonPlayAudio_ = nullptr;
  secondsAudio_ = seconds.get();
  root->addSubview(record);
  root->addSubview(stop);
  root->addSubview(seconds);
  popoverControllerAudio_ = std::make_shared<PopoverController>(content);
  popoverControllerAudio_->setDelegate(this);
  popoverControllerAudio_->setPopoverContentSize(Size{400, 580});
  // Without the voice button the pop-over points at the whole view instead.
  View* anchor = buttonRecordAudio ? static_cast<View*>(buttonRecordAudio) : view();
  popoverControllerAudio_->presentFromRect(anchor->convertRect(anchor->bounds(), view()), view(), PopoverArrow::Down,
                                           true);
}

// One button for both directions, chosen by whether the recorder is running. count_ is not reset
// here, so after a pause the counter goes on from where it stood.
void ChatViewController::record_pause_Audio() {
  play_pause_Audio(nullptr, nullptr);
  if (!audioRecorder_) return;
  if (!audioRecorder_->isRecording()) {
    if (buttonStartRecord_) buttonStartRecord_->setBackgroundImage(Image::named("ipad_mic_pause.png"));
    if (!audioRecorder_->record()) {
      recordingFailed_ = true;
      return;
    }
    if (timer_) timer_->invalidate();
    timer_ = platform::Timer::scheduled(platform::seconds(1.0), true, [this](platform::Timer&) { countup(); });
    if (buttonStopRecord_) buttonStopRecord_->setEnabled(true);
  } else {
    if (buttonStartRecord_) buttonStartRecord_->setBackgroundImage(Image::named("ipad_mic_record.png"));
    audioRecorder_->pause();
    // Stop is available only while recording runs, so a paused take has to be resumed before it
    // can be stopped and reviewed.
    if (buttonStopRecord_) buttonStopRecord_->setEnabled(false);
    if (timer_) timer_->invalidate();
  }
}

// Counts ticks, not clock time, because the timer is off during a pause: two seconds recorded, a
// minute paused and one more second show 00:03. The hold's counter has no pause and uses the clock
// instead.
void ChatViewController::countup() {
  ++count_;
  char text[16];
  std::snprintf(text, sizeof text, "%02i:%02i", count_ / 60, count_ % 60);
  if (secondsAudio_) secondsAudio_->setText(text);
}

void ChatViewController::stopRecordAudio() {
  // Stopping completes the file the review sends.
  if (audioRecorder_ && audioRecorder_->isRecording()) audioRecorder_->pause();
  // Called whether or not the recorder was running, so that a paused take is completed as well.
  if (audioRecorder_) audioRecorder_->stop();
  // Runs before the review is built, since it blanks the label secondsAudio_ points to and sets
  // count_ back to 0.
  resetAudioRecordView();
  if (popoverControllerAudio_) {
    popoverControllerAudio_->setDelegate(nullptr);
    popoverControllerAudio_->dismiss(true);
  }
  auto content = std::make_shared<ViewController>();
  View* root = content->view();
  root->setFrame(Rect(0, 0, 400, 580));
  root->setBackgroundColor(Color::rgb255(38, 44, 56));
  auto retake = recorderButton(Rect(20, 500, 80, 40), "button_black.png", L("Retake"));
  retake->setBackgroundColor(Color::rgb255(30, 30, 30));
  retake->addTarget(ControlEvent::TouchUpInside, [this](Control&) { retakeAudioRecord(); }, this);
  auto play = recorderButton(Rect(170, 490, 60, 60), "play.png", Image::named("play.png") ? "" : L("Play"));
  play->setBackgroundColor(Color::rgb255(60, 140, 60));
  play->layer().cornerRadius = 30;
  play->addTarget(ControlEvent::TouchUpInside, [this](Control&) { playRecordedAudio(); }, this);
  auto upload = recorderButton(Rect(300, 500, 80, 40), "button_blue.png", L("Upload"));
  upload->setBackgroundColor(Color::rgb255(40, 110, 210));
  upload->addTarget(ControlEvent::TouchUpInside, [this](Control&) { uploadRecordAudios(); }, this);
  auto seconds = make<Label>(Rect(340, 5, 60, 60));
  seconds->setTextColor(Color::whiteColor());
  seconds->setBackgroundColor(Color::clear());
  secondsAudio_ = seconds.get();
  buttonPlayAudio_ = play.get();
  // These buttons belong to the pop-over being replaced. With null here,
  // audioPlayerDidFinishPlaying changes only the review's play button.
  buttonStartRecord_ = buttonStopRecord_ = nullptr;
  root->addSubview(retake);
  root->addSubview(play);
  root->addSubview(upload);
  root->addSubview(seconds);
  popoverControllerAudio_ = std::make_shared<PopoverController>(content);
  popoverControllerAudio_->setDelegate(this);
  popoverControllerAudio_->setPopoverContentSize(Size{400, 580});
  View* anchor = buttonRecordAudio ? static_cast<View*>(buttonRecordAudio) : view();
  popoverControllerAudio_->presentFromRect(anchor->convertRect(anchor->bounds(), view()), view(), PopoverArrow::Down,
                                           true);
}

// The review's play button: plays the recording, a second tap stops it.
void ChatViewController::playRecordedAudio() {
  if (reviewPlayer_ && reviewPlayer_->isPlaying()) {
    reviewPlayer_->stop();
    audioPlayerDidFinishPlaying();
    return;
  }
  play_pause_Audio(nullptr, nullptr);
  std::string error;
  // Without a recorder the fixed path is tried, and if nothing can be opened there the user gets
  // the alert below.
  auto file = audioRecorder_ ? audioRecorder_->url() : std::filesystem::path(recordingFile());
  reviewPlayer_ = platform::audio::SoundFilePlayer::open(file, &error);
  if (!reviewPlayer_) {
    platform::log::linef("Error: %s", error.c_str());
    showAlert(L("Play audio error!"), L("The recording could not be played."), "OK");
    return;
  }
  // Set before play() so that the end of even a very short recording finds the handler in place.
  reviewPlayer_->setFinishedHandler([this](bool) { audioPlayerDidFinishPlaying(); });
  if (!reviewPlayer_->play()) {
    // The button still shows its play face at this point, so dropping the player is all there is
    // to undo.
    reviewPlayer_.reset();
    return;
  }
  if (buttonPlayAudio_) {
    buttonPlayAudio_->setBackgroundImage(Image::named("ipad_mic_pause.png"));
    if (!Image::named("ipad_mic_pause.png")) buttonPlayAudio_->setTitle(L("Stop"));
  }
}

bool ChatViewController::isReviewPlaying() const { return reviewPlayer_ && reviewPlayer_->isPlaying(); }

// The review's playback ended (or was stopped).
void ChatViewController::audioPlayerDidFinishPlaying() {
  // Shared by the natural end and the second tap, and tolerant of whichever buttons are absent. It
  // leaves reviewPlayer_ in place because it can run inside that player's own handler;
  // stopReviewPlayback or the next playRecordedAudio releases it.
  if (buttonStopRecord_) buttonStopRecord_->setEnabled(true);
  if (buttonPlayAudio_) {
    buttonPlayAudio_->setBackgroundImage(Image::named("play.png"));
    if (!Image::named("play.png")) buttonPlayAudio_->setTitle(L("Play"));
  }
  if (timer_) timer_->invalidate();
  if (buttonStartRecord_) buttonStartRecord_->setBackgroundImage(Image::named("ipad_mic_record.png"));
}

void ChatViewController::stopReviewPlayback() {
  if (!reviewPlayer_) return;
  // Released on the next turn: this may run inside the player's own handler.
  std::shared_ptr<platform::audio::SoundFilePlayer> player(std::move(reviewPlayer_));
  // reviewPlayer_ was emptied by the move above, so isReviewPlaying already answers false while
  // the player is stopping.
  player->stop();
  // The empty task exists only to hold the last reference until the main queue reaches it.
  platform::dispatch::mainAsync([player] {});
}

void ChatViewController::retakeAudioRecord() {
  if (popoverControllerAudio_) {
    popoverControllerAudio_->setDelegate(nullptr);
    popoverControllerAudio_->dismiss(true);
    popoverControllerAudio_.reset();
  }
  resetAudioRecordView();
  RecordAudio();
}

// Common clean-up before recording, reviewing, retaking and uploading. It keeps the recorder
// object and its file, so callers can still play or send the take afterwards.
void ChatViewController::resetAudioRecordView() {
  play_pause_Audio(nullptr, nullptr);
  stopReviewPlayback();
  if (audioRecorder_ && audioRecorder_->isRecording()) audioRecorder_->stop();
  if (secondsAudio_) secondsAudio_->setText("");
  count_ = 0;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// ---- Playback ------------------------------------------------------------------------------

void ChatViewController::play_pause_Audio(std::shared_ptr<chat::VoiceNotePlayer> player, const EventPtr& event) {
  // The same player passed again is left running; a different one, or null, stops the current
  // note. This is what keeps two notes from sounding together.
  if (player != audioCurrentPlayer_ && audioCurrentPlayer_) audioCurrentPlayer_->stop();
  audioCurrentPlayer_ = std::move(player);
  if (currentAudioPlayEvent_) {
    // Its bubble redraws as stopped.
    NgnNotificationCenter::postNotificationOnMainThreadWithName(
        ::BaloonCell::kNotifCellRefreshShow, std::make_shared<BaloonCellMessage>(currentAudioPlayEvent_));
  }
  // Replaced only after the refresh above, which needs the previous event to tell which bubble to
  // redraw.
  currentAudioPlayEvent_ = event;
}
