// Voice notes on the virtual clock: holding the send button records a real
// m4a; a hold under 2 whole seconds, a slide of more than 135 points to the
// left or a refused microphone send nothing; the bar's counter; the prompt
// after an incoming call; one voice note playing at a time; the pop-over
// recorder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "messaging/NgnSMS.h"
#include "platform/Dispatch.h"
#include "platform/MediaPermission.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/chat/AttachmentFixture.h"

namespace {

using namespace platform::ui;

// Presses a simulated finger on the send button while the virtual clock runs, then checks the
// history, the alerts and the recorded file. hold() makes the whole gesture, audioMessages()
// counts the voice notes and lastNoteSeconds() measures the latest one from its file. This player
// only counts its stops, which shows that a recording silences a bubble without any sound being
// played. Other tests tap real bubbles or use the pop-over recorder, whose steps are opening,
// recording, stopping and then Upload from the review.
struct FakePlayer : chat::VoiceNotePlayer {
  int stops = 0;
  void stop() override { ++stops; }
};

class VoiceNoteTest : public attachtest::AttachTest {
 protected:
  // A finger on the send button: down, held `seconds`, slid `slide` points
  // to the left, lifted. The microphone's answer is in before the clock runs.
  void hold(ChatViewController& chat, double seconds, double slide = 0,
            const std::function<void()>& whileHeld = {}) {
    Button* send = chat.buttonSend;
    ASSERT_TRUE(ui_.isOnScreen(send));
    Window* w = send->window();
    // The touch is sent to the window, so the button's middle is first converted out of the
    // button's own coordinates.
    Point p = send->convertPoint({send->bounds().midX(), send->bounds().midY()}, nullptr);
    Touch t;
    t.location = t.previousLocation = p;
    w->sendTouch(t);
    platform::dispatch::drainGlobal();
    ui_.settle();
    ui_.advance(seconds);
    // Runs after the time has passed but with the finger still down, the only moment at which a
    // test can see the recording bar and its counter.
    if (whileHeld) whileHeld();
    // The slide is made in four equal moves, so 136 points go as 34, 68, 102 and 136. With a slide
    // of 0 no move is sent at all.
    for (int i = 1; i <= 4 && slide != 0; ++i) {
      Touch m;
      m.phase = Touch::Phase::Moved;
      m.previousLocation = t.location;
      m.location = {p.x - slide * i / 4, p.y};
      w->sendTouch(m);
      // Carries the last position over, so that the next move starts there and the finger lifts
      // where the slide ended.
      t = m;
    }
    t.phase = Touch::Phase::Ended;
    w->sendTouch(t);
    ui_.settle();
  }
  int audioMessages() {
    int n = 0;
    // Goes through the whole history, whatever the direction or the peer, and passes over events
    // that are not messages. Tests that send several notes must therefore compare with a running
    // total.
    for (const auto& [id, e] : history_->events())
      if (auto sms = std::dynamic_pointer_cast<NgnHistorySMSEvent>(e); sms && sms->getSMSParser()->smsKind() ==
                                                                                  NgnSMSKindAudio)
        ++n;
    return n;
  }
  // The duration of the last voice note sent, read from its file.
  double lastNoteSeconds(ChatViewController& chat) {
    // Relies on the chat's current event being the note just sent, so call it before anything else
    // is added.
    auto file = mediaFolder() / mediaName(chat.currentEvent());
    auto info = platform::audio::probeAudioFile(file);
    EXPECT_TRUE(info) << file;
    // EXPECT_TRUE does not leave the function, so this return keeps the empty result from being
    // dereferenced. No expected length is near -1, so the caller's check fails as well.
    if (!info) return -1;
    EXPECT_EQ(info->codec, "aac");
    EXPECT_EQ(info->sampleRate, 16000);
    EXPECT_EQ(info->channels, 2);
    return info->duration;
  }
};

TEST_F(VoiceNoteTest, AHoldOfTwoWholeSecondsOrMoreSendsOneRealM4a) {
  auto& chat = open("0922");
  ASSERT_TRUE(chat.isRecordMode()) << "an empty field makes the send button a microphone";
  struct Case {
    double seconds;
    // Whole seconds decide: 1.5 counts as 1 and sends nothing, 2.5 counts as 2 and sends. The 61 s
    // hold shows that a note is not cut at a minute.
    int sent;
  } cases[] = {{1.5, 0}, {2.5, 1}, {61, 1}};
  // Notes from earlier rows stay in the history, so the expected count grows: 0, 1, 2.
  int total = 0;
  for (const auto& c : cases) {
    hold(chat, c.seconds);
    total += c.sent;
    ASSERT_EQ(audioMessages(), total) << "after a hold of " << c.seconds << " s";
    if (c.sent) {
      std::string name = mediaName(chat.currentEvent());
      EXPECT_TRUE(isUuidName(name, ".m4a")) << name;
      EXPECT_NEAR(lastNoteSeconds(chat), c.seconds, 0.2);
      EXPECT_EQ(added_.back().messageStatus, 1);
    }
    EXPECT_EQ(chat.RCview()->superview(), nullptr) << "the bar is gone";
    EXPECT_EQ(chat.buttonSend->alpha(), 1.0);
  }
}

TEST_F(VoiceNoteTest, SlidingMoreThan135PointsLeftCancels) {
  auto& chat = open("0922");
  // Three seconds is long enough to send, so only the slide can be what cancels here. 136 is the
  // first whole number past the limit.
  hold(chat, 3, 136);
  EXPECT_EQ(audioMessages(), 0);
  EXPECT_FALSE(chat.isAudioRecording());
  // Exactly 135 is still within the limit and the note goes out.
  hold(chat, 3, 135);
  EXPECT_EQ(audioMessages(), 1);
}

TEST_F(VoiceNoteTest, TheCounterShowsMinutesAndSecondsAndResetsOnRelease) {
  auto& chat = open("0922");
  std::string during;
  bool barShown = false;
  // The values are copied during the hold because releasing the button sets the counter back to
  // 00:00 before hold() returns. 65 s reads as 01:05.
  hold(chat, 65, 0, [&] {
    during = chat.timecounter()->text();
    barShown = chat.RCview()->superview() != nullptr;
  });
  EXPECT_TRUE(barShown);
  EXPECT_EQ(during, "01:05");
  EXPECT_EQ(chat.timecounter()->text(), "00:00");
}

TEST_F(VoiceNoteTest, AfterAnIncomingCallTheNoteIsSentOnlyOnSend) {
  auto& chat = open("0922");
  for (const char* answer : {"Cancel", "Send"}) {
    // The flag lasts for one recording: it is down again after the hold, as checked below, so each
    // pass has to raise it anew.
    chat.stopImageVideoRecordForInCallComming(nullptr);
    hold(chat, 3);
    ASSERT_NE(ui_.topAlert(), nullptr);
    EXPECT_EQ(ui_.topAlert()->title(), "Incall");
    EXPECT_EQ(ui_.topAlert()->message(), "Do you want to send audio message?");
    EXPECT_FALSE(chat.inCallComming());
    ASSERT_TRUE(ui_.tapAlertButton(answer));
  }
  // Two holds were made and one was answered with Cancel, so a single message may exist.
  EXPECT_EQ(audioMessages(), 1);
}

TEST_F(VoiceNoteTest, ARefusedMicrophoneAlertsAndSendsNothing) {
  // The answer is set before the press because the press is what brings up the prompt.
  platform::MediaPermission::shared().setPromptAnswer(platform::MediaPermission::Kind::Microphone, false);
  auto& chat = open("0922");
  hold(chat, 3);
  EXPECT_EQ(audioMessages(), 0);
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "Microphone Access Denied");
}

TEST_F(VoiceNoteTest, RecordingStopsTheVoiceNoteABubblePlays) {
  auto& chat = open("0922");
  auto player = std::make_shared<FakePlayer>();
  auto event = addMessage("0922", "note");
  chat.play_pause_Audio(player, event);
  // One second is too short to send a note, yet the player must stop: that belongs to the start of
  // a recording and not to sending it. It must also happen just once over press and release.
  hold(chat, 1);
  EXPECT_EQ(player->stops, 1);
}

TEST_F(VoiceNoteTest, StartingANoteInOneBubbleStopsTheNoteAnotherBubblePlays) {
  // Two received notes of 30 s of silence, their files on the device.
  const uint32_t rate = 8000, bytes = 30 * rate * 2;
  // Writes the low n bytes of a number with the lowest first, as WAV headers need: le(16, 2) gives
  // the bytes 10 00 in hex.
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char(v >> (8 * i));
    return out;
  };
  // A 44-byte PCM header and then silence: one channel, 16 bits, 8000 samples a second, so 30 s
  // are 480000 bytes. The RIFF size leaves out its own first 8 bytes, hence 36 plus the data.
  const std::string wav = "RIFF" + le(36 + bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
                          le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(bytes, 4) + std::string(bytes, '\0');
  std::shared_ptr<NgnHistorySMSEvent> notes[2];
  for (int i = 0; i < 2; ++i) {
    notes[i] = NgnHistoryEvent::createSMSEventWithStatus(
        HistoryEventStatus_Incoming, "0922", NgnSMS::audioSMS("http://127.0.0.1:9/m/n" + std::to_string(i) + ".wav"));
    // Starts one second apart give the two notes a definite order in the chat.
    notes[i]->setStart(now() - 10 + i);
    notes[i]->setEnd(now() - 10 + i);
    ASSERT_TRUE(history_->addEvent(notes[i]));
    const auto file = *notes[i]->getLocalMediaFile();
    std::filesystem::create_directories(file.parent_path());
    // The file is put where the event looks for its local media, so playing needs no download.
    std::ofstream(file, std::ios::binary) << wav;
  }
  auto& chat = open("0922");
  // Looks the cell up anew on each call instead of keeping a pointer, since a table may give its
  // cells to other rows. Returns null when the note is not visible.
  auto bubble = [&](int i) -> chat::BaloonCell* {
    for (auto* cell : chat.tableView->visibleCells())
      if (auto* b = dynamic_cast<chat::BaloonCell*>(cell); b && b->smsEvent() && b->smsEvent()->id() == notes[i]->id())
        return b;
    return nullptr;
  };
  ASSERT_TRUE(bubble(0) && bubble(1));
  auto face = [&](int i) {
    auto image = bubble(i)->btnAudio()->currentImage();
    return image ? image->name() : std::string();
  };

  ASSERT_TRUE(ui_.tap(bubble(0)->btnAudio()));
  ui_.advance(2);
  ASSERT_TRUE(bubble(0)->isAudioPlaying());
  // The label counts down while a note plays: 30 s less the 2 s played.
  EXPECT_EQ(bubble(0)->audioSeconds()->text(), "00:28");
  ASSERT_TRUE(ui_.tap(bubble(1)->btnAudio()));
  ui_.settle();
  EXPECT_TRUE(bubble(1)->isAudioPlaying());
  EXPECT_FALSE(bubble(0)->isAudioPlaying()) << "only one voice note plays";
  EXPECT_EQ(face(0), "audio_start_48.png");
  EXPECT_EQ(face(1), "audio_stop_48.png");
  ui_.advance(2);
  EXPECT_EQ(bubble(0)->audioSeconds()->text(), "00:30") << "the stopped note shows its full length";
  EXPECT_EQ(bubble(1)->audioSeconds()->text(), "00:28");

  // The first again: the second stops; then a recording stops the first.
  ASSERT_TRUE(ui_.tap(bubble(0)->btnAudio()));
  ui_.settle();
  EXPECT_TRUE(bubble(0)->isAudioPlaying());
  EXPECT_FALSE(bubble(1)->isAudioPlaying());
  // A hold this short sends nothing, but it starts a recording and so must silence the real bubble
  // too.
  hold(chat, 1);
  EXPECT_FALSE(bubble(0)->isAudioPlaying());
  EXPECT_EQ(face(0), "audio_start_48.png");
}

TEST_F(VoiceNoteTest, WithTextInTheFieldATapSendsTheTextOnceAndRecordsNothing) {
  auto& chat = open("0922");
  ui_.typeText(chat.textView, "hello");
  ASSERT_FALSE(chat.isRecordMode());
  // Held long enough for a voice note, so only the text in the field prevents one. The count of 1
  // below shows that press and release do not both send.
  hold(chat, 3);
  EXPECT_EQ(audioMessages(), 0);
  EXPECT_EQ(chat.getMessageCount(), 1);
  EXPECT_EQ(chat.currentEvent()->getSMSParser()->text(), "hello");
  EXPECT_EQ(chat.textView->text(), "");
}

TEST_F(VoiceNoteTest, WhileANoteRecordsTheAttachmentButtonsDoNothing) {
  auto& chat = open("0922");
  // Starts as true so that the test fails if the callback never reaches its last line: a failed
  // ASSERT_TRUE inside it leaves only the lambda.
  bool sheet = true;
  hold(chat, 3, 0, [&] {
    ASSERT_TRUE(chat.isAudioRecording());
    chat.Photos();
    chat.RecordVideo();
    chat.vCard();
    chat.Map();
    ui_.settle();
    sheet = !ui_.sheets().empty() || chat.presentedViewController() || !ui_.alerts().empty();
  });
  EXPECT_FALSE(sheet);
}

TEST_F(VoiceNoteTest, ThePopoverRecorderRecordsPausesReviewsAndUploads) {
  auto& chat = open("0922");
  chat.RecordAudio();
  ui_.settle();
  ASSERT_NE(chat.popoverControllerAudio(), nullptr);
  // The same method records, pauses and resumes, so the number of calls so far decides what the
  // next one does.
  chat.record_pause_Audio();  // record
  ui_.advance(3);
  EXPECT_EQ(chat.secondsAudio()->text(), "00:03");
  chat.record_pause_Audio();  // pause
  ui_.advance(5);
  EXPECT_EQ(chat.secondsAudio()->text(), "00:03") << "a pause stops the count";
  chat.record_pause_Audio();
  ui_.advance(1);
  chat.stopRecordAudio();
  ui_.settle();
  ASSERT_TRUE(ui_.tapButton("Upload"));
  ui_.settle();
  ASSERT_EQ(audioMessages(), 1);
  // 3 s before the pause and 1 s after it make 4; the 5 s in between must not be in the file.
  EXPECT_NEAR(lastNoteSeconds(chat), 4, 0.2) << "the paused time is not recorded";
  EXPECT_EQ(chat.popoverControllerAudio(), nullptr);
}

// The review's play button plays the recording for its length; a second tap
// stops it, and the recording can still be sent.
TEST_F(VoiceNoteTest, TheReviewPlaysTheRecordingUntilItsEndOrASecondTap) {
  auto& chat = open("0922");
  chat.RecordAudio();
  ui_.settle();
  chat.record_pause_Audio();
  ui_.advance(3);
  chat.stopRecordAudio();
  ui_.settle();
  Button* play = chat.reviewPlayButton();
  ASSERT_NE(play, nullptr);
  ASSERT_TRUE(ui_.tap(play));
  ui_.settle();
  EXPECT_TRUE(chat.isReviewPlaying());
  // 2.5 s is still inside the 3 s recording; the further second below takes the clock to 3.5 s,
  // past its end.
  ui_.advance(2.5);
  EXPECT_TRUE(chat.isReviewPlaying()) << "a three-second recording still plays";
  ui_.advance(1.0);
  EXPECT_FALSE(chat.isReviewPlaying()) << "it ends with the recording";
  EXPECT_EQ(play->backgroundImageForState(ControlState::Normal), Image::named("play.png"));

  ASSERT_TRUE(ui_.tap(play));
  ui_.advance(1.0);
  ASSERT_TRUE(chat.isReviewPlaying());
  ASSERT_TRUE(ui_.tap(play));
  ui_.settle();
  EXPECT_FALSE(chat.isReviewPlaying());
  // Runs the clock past the point where the stopped playback would have ended, so anything left
  // pending from it would show.
  ui_.advance(3.0);
  EXPECT_FALSE(chat.isReviewPlaying());

  ASSERT_TRUE(ui_.tapButton("Upload"));
  ui_.settle();
  EXPECT_EQ(audioMessages(), 1);
  // Playing the recording twice, once only in part, must leave the file at its full 3 s.
  EXPECT_NEAR(lastNoteSeconds(chat), 3, 0.2);
}

}  // namespace
