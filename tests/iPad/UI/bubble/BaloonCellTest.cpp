// The bubble laid out against the engine's real history: sides, status
// lines and failure icons by event state, the picture's frames in the cell,
// row heights, room system lines, emoticons, and the "displayed" receipt as
// an offline chat service would send it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnImage.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/BaloonGeometry.h"
#include "iPad/UI/chat/EmotionTextView.h"
#include "messaging/DownloadService.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/video/MovieAsset.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/bubble/BubbleFixture.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace platform::ui;
using bubbletest::BubbleTest;
using bubbletest::TestParent;
using Event = std::shared_ptr<NgnHistorySMSEvent>;

using bubbletest::str;

// What a view holds, without the parts it made for itself.
std::vector<View*> contentSubviews(View* v) {
  // The order of the subviews is kept, so callers may index the parts by position. The pointers
  // are borrowed from the parent and must not be used after the cell is laid out anew.
  std::vector<View*> out;
  for (const auto& s : v->subviews())
    if (!s->isInternal()) out.push_back(s.get());
  return out;
}

// Each case builds an event, lays it out with show() and reads the result back from the cell. The
// side follows the status, while the line under the avatar also depends on the message status, the
// kind of message and whether the chat is a room.
TEST_F(BubbleTest, SideStatusLineAndFailureIconFollowTheEventsState) {
  struct Case {
    const char* what;
    int status;
    int messageStatus;
    bool picture;
    bool room;
    std::string sender;
    // What shows.
    bool left;
    std::string statusLine;  // "-" for no label under the avatar
    bool failedIcon;
  };
  // Status 1 appears twice: with message status 0 it reads "Delivered", with
  // MessageStatus_SentToServer "Sending...", so the second field can override the first. Status 2
  // puts the bubble on the left, without a line in a one-to-one chat and with the sender's name in
  // a room. Status 8 is the one that brings the failure icon, with its wording chosen by text or
  // picture.
  const std::vector<Case> cases = {
      {"delivered text", 1, 0, false, false, "", false, "Delivered", false},
      {"stored by the server", 16, 0, false, false, "", false, "Sent", false},
      {"delivered", 32, 0, false, false, "", false, "Delivered", false},
      {"seen", 128, 0, false, false, "", false, "Seen", false},
      {"being sent", 1, MessageStatus_SentToServer, false, false, "", false, "Sending...", false},
      {"failed text", 8, 0, false, false, "", false, "Send failed", true},
      {"failed picture", 8, 0, true, false, "", false, "Upload failed", true},
      {"incoming", 2, 0, false, false, "", true, "-", false},
      {"a member's room message", 2, 0, false, true, "0912", true, "0912", false},
      {"own room message", 32, 0, false, true, "Me", false, "Delivered", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whether the chat is a room is told by the parent and not by the event, so it has to be set
    // before show(). Setting it for each case also clears what the case before left behind.
    parent_.group = c.room;
    const std::string party = c.room ? "r1@conference.sip" : "0912";
    Event e = c.picture ? pictureEvent(c.status, party, {200, 150}) : textEvent(c.status, party, "hello");
    e->setMessageStatus(c.messageStatus);
    e->setSender(c.sender);
    show(e);
    EXPECT_EQ(cell_->isLeftPosition(), c.left);
    EXPECT_EQ(cell_->remotePartyLb() ? cell_->remotePartyLb()->text() : "-", c.statusLine);
    EXPECT_EQ(cell_->btnFailed() != nullptr, c.failedIcon);
    if (c.status == 8) {
      // The event went in with message status 0, so laying out the bubble writes to the event.
      // This holds for the failed text as well as for the failed picture.
      EXPECT_EQ(e->messageStatus(), MessageStatus_UploadFailed);
    }
    EXPECT_EQ(cell_->isTextMessage(), !c.picture);
  }
}

// Runs the whole way of a retry: a failed event is laid out, its icon tapped, the question
// answered, the text handed to the sender, and the same cell redrawn from the stored update. Both
// kinds of question have to lead to the same result.
TEST_F(BubbleTest, AFailedTextIsSentAgainFromItsRetrySheet) {
  std::vector<std::string> sent;
  // The sender stands in for the network. It records the text and answers true, which is how the
  // test plays a far end that accepts the message.
  iTulvexMessageManager::setSipSender([&](const std::string&, const std::string& text, const std::string&) {
    sent.push_back(text);
    return true;
  });
  // Below platform 8 an action sheet, from 8 on an alert presented by the
  // chat screen.
  for (const std::string version : {"7.1", "17.0"}) {
    SCOPED_TRACE(version);
    // The version decides which kind of question the tap brings up, so it is set before the bubble
    // is laid out and tapped.
    platform::Device::current().setSystemVersion(version);
    // Cleared for each version, so the check below proves exactly one send per retry and not a
    // running total.
    sent.clear();
    Event e = textEvent(8, "0912", "hello");
    show(e);
    ASSERT_TRUE(cell_->btnFailed());
    EXPECT_EQ(cell_->btnFailed()->frame().origin.x, kTableWidth - 24);
    EXPECT_EQ(cell_->btnFailed()->currentImage()->name(), "smsfail.png");
    EXPECT_TRUE(ui_.tap(cell_->btnFailed()));
    const std::string message = "Your message was not sent. Tap \"Try Again\" to send this message.";
    if (version == "7.1") {
      ASSERT_TRUE(ui_.topSheet());
      EXPECT_EQ(ui_.topSheet()->title(), message);
      EXPECT_EQ(ui_.topSheet()->tag(), 1000);
      EXPECT_TRUE(ui_.tapSheetButton("Try Again"));
    } else {
      // The alert is looked for on the parent's screen and not on the cell, because a cell is a
      // view and cannot present a controller itself.
      auto* alert = dynamic_cast<AlertController*>(parent_.screen->presentedViewController());
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->title(), "Resend");
      EXPECT_EQ(alert->message(), message);
      EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"Cancel", "Cancel", "Try Again"}));
      EXPECT_EQ(alert->anchor().sourceView, cell_.get());
      EXPECT_TRUE(alert->userTapAction("Try Again"));
      EXPECT_FALSE(parent_.screen->presentedViewController());
    }
    EXPECT_EQ(sent, std::vector<std::string>{"hello"});
    // The stored update redraws the bubble as sent.
    env_.runUntilIdle();
    EXPECT_EQ(e->status(), HistoryEventStatus_Delivered) << "the far end took it";
    // The icon has to be gone from the same cell, not just hidden: btnFailed() returns null again
    // once the event is no longer failed.
    EXPECT_FALSE(cell_->btnFailed());
    ASSERT_TRUE(cell_->remotePartyLb());
    EXPECT_EQ(cell_->remotePartyLb()->text(), "Delivered");
  }
  // The sender is set through a static call and holds a reference to the local vector, so it must
  // be taken out before that vector goes.
  iTulvexMessageManager::setSipSender(nullptr);
}

// The sentence in the bubble is made from the kind and content of the body together with the
// direction of the event. The accessory button goes with the two requests that the receiver can
// still answer.
TEST_F(BubbleTest, InvitationsAndCommandsReadAsSentences) {
  struct Case {
    const char* what;
    std::shared_ptr<NgnSMS> body;
    int status;
    std::string shown;
    bool accessory;  // the "Agree" or join button beside the bubble
  };
  // Command words match whatever their case, and an unknown value gives a placeholder instead of
  // the raw words. The two whiteboard cases have the same body and differ only in status: received
  // (2) it is an invitation with a button, sent (1) a short note without one.
  const std::vector<Case> cases = {
      {"friend request", NgnSMS::commandSMS("friend", "invite"), 2, "0912 request as your friend. ", true},
      {"friend request, any case", NgnSMS::commandSMS("FRIEND", "Invite"), 2, "0912 request as your friend. ", true},
      {"accepted", NgnSMS::commandSMS("friend", "accept"), 2, "I've accepted your friend request. Now let's chat!",
       false},
      {"unknown value", NgnSMS::commandSMS("friend", "poke"), 2, "[Unknown command]", false},
      {"whiteboard invitation received",
       NgnSMS::initWithKind(NgnSMSKindWhiteBoard, "10.0.0.1,5555,g,pw", "10.0.0.1,5555,g,pw"), 2,
       "You are invited to white board conference.Click to join now!", true},
      {"whiteboard invitation sent",
       NgnSMS::initWithKind(NgnSMSKindWhiteBoard, "10.0.0.1,5555,g,pw", "10.0.0.1,5555,g,pw"), 1,
       "[WhiteBoard message]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The factories return pointers, so a body that could not be made stops the test here instead
    // of failing inside the layout.
    ASSERT_TRUE(c.body);
    show(store(c.status, "0912", c.body));
    EXPECT_EQ(cell_->labelContent()->text(), c.shown);
    EXPECT_EQ(cell_->accessoryView() != nullptr, c.accessory);
  }
}

// The invitation is an ordinary text whose prefix gives it away; what follows "PTT-INVITE-" is the
// room, here room42. Both the incoming and the own message get the button.
TEST_F(BubbleTest, APushToTalkInvitationNamesItsRoomAndOffersRejoin) {
  for (const int status : {2, 1}) {
    SCOPED_TRACE(status);
    show(textEvent(status, "0912", "PTT-INVITE-room42"));
    EXPECT_EQ(cell_->remoteRoom(), "room42");
    // The button is found by its tag among the cell's content, so the tag must stay unique there.
    auto* rejoin = dynamic_cast<Button*>(cell_->contentView()->viewWithTag(chat::BaloonCell::kRejoinButtonTag));
    ASSERT_TRUE(rejoin);
    EXPECT_EQ(rejoin->currentTitle(), "Rejoin");
    // The button stands on the free side of the row: at x 237 for a bubble on the left, and at x 2
    // for one on the right.
    EXPECT_EQ(rejoin->frame(), Rect(status == 2 ? 237 : 2, 16, 70, 40));
  }
}

// The card is read from the event's local file when the bubble is laid out. Of several numbers the
// last one is shown, so +222 wins over +111.
TEST_F(BubbleTest, AContactCardShowsTheNameAndTheLastNumber) {
  struct Case {
    const char* what;
    std::string card;
    std::string name, number;
  };
  // Without an FN line the name comes from N, where an empty family name leaves just "Jane". The
  // last two cases differ on purpose: a file with no person in it gives an empty name, an empty
  // file gives "No Name".
  const std::vector<Case> cases = {
      {"two numbers",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\nTEL:+111\r\nTEL:+222\r\nEND:VCARD\r\n",
       "Jane Doe", "+222"},
      {"first name only", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Jane;;;\r\nEND:VCARD\r\n", "Jane", "No Number"},
      {"no person", "not a card", "", "No Number"},
      {"empty file", "", "No Name", "No Number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter gives each card its own URL, so that no case finds the file written for another.
    Event e = store(2, "0912", NgnSMS::VCardSMS("http://127.0.0.1:9/m/c" + std::to_string(++pictures_) + ".vcf"));
    // The file has to be in place before show(), because the bubble looks for it while it is laid
    // out.
    writeFile(*e->getLocalMediaFile(), c.card);
    show(e);
    ASSERT_TRUE(cell_->btnImage());
    const auto parts = contentSubviews(cell_->btnImage());
    // The parts are picked by position below: the picture first, then the name, then the number. A
    // new part placed among them would shift these checks.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(str(parts[0]->frame()), "(14, 14, 100, 80)");
    EXPECT_EQ(dynamic_cast<Label*>(parts[1])->text(), c.name);
    EXPECT_EQ(dynamic_cast<Label*>(parts[2])->text(), c.number);
    EXPECT_EQ(str(cell_->btnImage()->frame()), "(77, 10, 122, 123)");
  }
}

// A WAV file of `ms` milliseconds at 8000 bytes a second.
std::string wav(int ms) {
  // Writes the lowest n bytes of v, lowest first, as WAV headers need them. For example 8000,
  // which is 0x1F40, becomes 40 1F 00 00 with n = 4.
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xff);
    return out;
  };
  // At 8000 bytes a second a millisecond takes 8 bytes, so 2000 ms give 16000 bytes of sound.
  const uint32_t data = 8u * uint32_t(ms);
  // The 36 counts the header bytes after the RIFF size field: 4 for "WAVE", 24 for the format
  // chunk and 8 for the head of the data chunk. The format is mono PCM with 8 bits a sample, in
  // which 0x80 is silence.
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) +
         le(1, 2) + le(8, 2) + "data" + le(data, 4) + std::string(data, '\x80');
}

// With its file present a voice note shows a clock; without it, waiting and download views take
// that place. The video gets its size from the stored thumbnail, as its file holds no real movie.
TEST_F(BubbleTest, VoiceNotesAndVideosByWhetherTheirFileIsHere) {
  struct Case {
    const char* what;
    std::shared_ptr<NgnSMS> body;
    // An absent value means that no file is written, so the bubble has to treat the media as still
    // to be downloaded.
    std::optional<std::string> file;
    std::string bubble;
    size_t parts;       // views inside the bubble
    std::string clock;  // the voice clock, "-" for none
    bool playOverlay;
  };
  const std::string url = "http://127.0.0.1:9/m/";
  // The clock rounds to the nearest second: 89.6 s becomes 90 and reads 01:30, where cutting would
  // give 01:29. The video bubble is its 160 by 120 thumbnail plus 22 across and 38 down, which
  // makes 182 by 158.
  const std::vector<Case> cases = {
      {"voice note", NgnSMS::audioSMS(url + "v1.wav"), wav(2000), "(77, 25, 102, 78)", 2, "00:02", false},
      {"voice note of 89.6 s", NgnSMS::audioSMS(url + "v2.wav"), wav(89600), "(77, 25, 102, 78)", 2, "01:30", false},
      // The waiting picture, and the download's pie and sizes over it.
      {"voice note still away", NgnSMS::audioSMS(url + "v3.wav"), std::nullopt, "(77, 15, 102, 88)", 3, "-", false},
      {"video", NgnSMS::videoSMS(url + "m1.mp4"), "movie", "(77, 15, 182, 158)", 1, "-", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Event e = store(2, "0912", c.body);
    if (c.file) writeFile(*e->getLocalMediaFile(), *c.file);
    if (c.playOverlay) {
      // Four bytes a pixel, hence the factor 4. This size also fixes the overlay's place below: a
      // 48 point button centred on the picture starts at (160 - 48) / 2 = 56 and (120 - 48) / 2 =
      // 36.
      NgnImage frame(160, 120, std::vector<uint8_t>(160 * 120 * 4, 0x40));
      ASSERT_TRUE(e->setThumbnailsImage(&frame));
    }
    show(e);
    ASSERT_TRUE(cell_->btnImage());
    EXPECT_EQ(str(cell_->btnImage()->frame()), c.bubble);
    const auto parts = contentSubviews(cell_->btnImage());
    EXPECT_EQ(parts.size(), c.parts);
    std::string clock = "-";
    // The clock is told from other labels by its exact frame, so moving it in the layout makes
    // this search yield "-".
    for (auto* p : parts)
      if (auto* label = dynamic_cast<Label*>(p); label && str(label->frame()) == "(70, 25, 80, 35)")
        clock = label->text();
    EXPECT_EQ(clock, c.clock);
    bool overlay = false;
    // The play button is not a direct part of the bubble but sits inside one of the parts, so the
    // search goes one level deeper.
    for (auto* p : parts)
      for (const auto& inner : p->subviews())
        if (auto* b = dynamic_cast<Button*>(inner.get()))
          overlay = b->currentImage() && b->currentImage()->name() == "video_start_48.png" &&
                    str(b->frame()) == "(56, 36, 48, 48)";
    EXPECT_EQ(overlay, c.playOverlay);
    // The download service is shared by the whole program. A download begun for the missing file
    // would otherwise run on into the next case.
    DownloadService::sharedInstance().cancelAll();
  }
}

// A voice note as this program records it (AAC in MPEG-4, not WAV) shows
// its length on its clock, not "00:00".
TEST_F(BubbleTest, ARecordedVoiceNoteShowsItsLength) {
  Event e = store(2, "0912", NgnSMS::audioSMS("http://127.0.0.1:9/m/note.m4a"));
  auto note = *e->getLocalMediaFile();
  // The media folder may not exist yet, as nothing has been downloaded or written there in this
  // test.
  std::filesystem::create_directories(note.parent_path());
  platform::audio::AudioRecorderSettings settings;
  auto recorder = platform::audio::AudioRecorder::create(note, settings, nullptr);
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->prepareToRecord());
  ASSERT_TRUE(recorder->record());
  // Three seconds pass on the harness's clock, so the note gets its length without the test really
  // waiting.
  ui_.advance(3.0);
  // Recording ends before the bubble is laid out, so the length is read from a finished file.
  recorder->stop();
  show(e);
  ASSERT_TRUE(cell_->btnImage());
  std::string clock;
  for (auto* p : contentSubviews(cell_->btnImage()))
    if (auto* label = dynamic_cast<Label*>(p)) clock = label->text();
  EXPECT_EQ(clock, "00:03");
  DownloadService::sharedInstance().cancelAll();
}

// A movie just received (or recorded) has no stored thumbnail: the bubble
// shows the movie's first picture with the play overlay, and keeps it as
// the event's thumbnail, instead of an empty sliver.
TEST_F(BubbleTest, AMovieWithoutAThumbnailShowsItsFirstPicture) {
  Event e = store(2, "0912", NgnSMS::videoSMS("http://127.0.0.1:9/m/recorded.mov"));
  auto movie = *e->getLocalMediaFile();
  std::filesystem::create_directories(movie.parent_path());
  ASSERT_TRUE(platform::video::writeTestMovie(movie, 5, 0.1, 160, 120));
  // Guards the premise: with a thumbnail already stored, the checks below would pass without the
  // movie ever being read.
  ASSERT_FALSE(e->getThumbnailsImage());
  show(e);
  ASSERT_TRUE(cell_->btnImage());
  bool overlay = false, picture = false;
  for (auto* p : contentSubviews(cell_->btnImage())) {
    // The width tells the movie's picture, 160 points wide, from a small icon that might be shown
    // in its place.
    if (auto* view = dynamic_cast<ImageView*>(p)) picture = picture || (view->image() && view->image()->size().width > 100);
    for (const auto& inner : p->subviews())
      if (auto* b = dynamic_cast<Button*>(inner.get()))
        overlay = overlay || (b->currentImage() && b->currentImage()->name() == "video_start_48.png");
  }
  EXPECT_TRUE(picture) << "the first picture";
  EXPECT_TRUE(overlay) << "the play overlay";
  // Asked of the event and not of the cell: laying out the bubble has to write the picture back,
  // so that a later layout finds it stored.
  auto kept = e->getThumbnailsImage();
  ASSERT_TRUE(kept) << "stored as the thumbnail";
  DownloadService::sharedInstance().cancelAll();
}

TEST_F(BubbleTest, TheRoomSenderRidesAfterItsMarker) {
  Event e = textEvent(2, "0912", "good morning<sender>0913");
  // The sender is emptied first, so the value checked below can come only from the marker in the
  // text. Layout splits the body, shows what stands before the marker and writes the rest to the
  // event.
  e->setSender("");
  show(e);
  EXPECT_EQ(cell_->labelContent()->text(), "good morning");
  EXPECT_EQ(e->sender(), "0913");
}

// The two sides mirror each other. The picture keeps 14 points to the tail side and 8 to the
// other, so the 200 point picture makes a bubble of 222. The avatar ends level with the bubble:
// 163 + 50 equals 25 + 188.
TEST_F(BubbleTest, PictureFramesInTheCell) {
  struct Case {
    const char* what;
    int status;
    std::string bubble, picture, avatar;
  };
  const std::vector<Case> cases = {
      {"left", 2, "(77, 25, 222, 188)", "(14, 14, 200, 150)", "(20, 163, 50, 50)"},
      {"right", 32, "(408, 25, 222, 188)", "(8, 14, 200, 150)", "(635, 163, 50, 50)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Event e = pictureEvent(c.status, "0912", {200, 150});
    // The day separator pushes the content down by 10 points. The bubble starts at y 25 here,
    // while the video bubble without a separator starts at 15.
    e->setShowDate(true);
    show(e);
    ASSERT_TRUE(cell_->btnImage());
    EXPECT_EQ(str(cell_->btnImage()->frame()), c.bubble);
    ASSERT_FALSE(contentSubviews(cell_->btnImage()).empty());
    EXPECT_EQ(str(contentSubviews(cell_->btnImage())[0]->frame()), c.picture);
    EXPECT_EQ(str(cell_->avatarImageView()->frame()), c.avatar);
    EXPECT_FALSE(cell_->labelDate()->isHidden());
    EXPECT_EQ(cell_->labelDate()->text(), "Today");
  }
}

TEST_F(BubbleTest, RowHeights) {
  struct Case {
    const char* what;
    std::optional<double> thumbnailHeight;  // a picture with this thumbnail; none: an empty text
    bool showDate;
    double height;
  };
  // The separator adds 10 to the row, 80 against 90. Both picture rows are 75 higher than their
  // picture: 100 gives 175 and 150 gives 225.
  const std::vector<Case> cases = {
      {"empty event", std::nullopt, false, 80},
      {"empty event with the day separator", std::nullopt, true, 90},
      {"picture of 100", 100.0, false, 175},
      {"picture of 150: its own height", 150.0, false, 225},
  };
  // One cell serves as scratch space for all the measurements, so a height must not depend on the
  // event measured before it.
  chat::BaloonCell sizing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Event e = c.thumbnailHeight ? pictureEvent(2, "0912", {120, *c.thumbnailHeight}) : textEvent(2, "0912", "");
    e->setShowDate(c.showDate);
    EXPECT_EQ(chat::BaloonCell::getHeight(e, 700, sizing), c.height);
  }
  // A null event gives a row of no height instead of being dereferenced.
  EXPECT_EQ(chat::BaloonCell::getHeight(nullptr, 700, sizing), 0);
}

// These lines arrive as ordinary incoming texts and are recognised in a room by their wording.
// They lose bubble and avatar and run centred across the whole width of the parent's view.
TEST_F(BubbleTest, RoomSystemLinesAreCentredWithoutAvatar) {
  struct Case {
    std::string text, shown;
  };
  // A member's line is shown as it came. With "pushtt" in the member's place the line is replaced
  // by a sentence addressed to the user.
  const std::vector<Case> cases = {
      {"0913 has just joined this group", "0913 has just joined this group"},
      {"pushtt has just joined this group", "You have just joined to Push-to-talk."},
      {"pushtt has just left this group", "You have just left from Push-to-talk"},
  };
  parent_.group = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    show(textEvent(2, "r1@conference.sip", c.text));
    EXPECT_EQ(cell_->labelContent()->text(), c.shown);
    EXPECT_TRUE(cell_->avatarImageView()->isHidden());
    EXPECT_TRUE(cell_->imageViewBack()->isHidden());
    EXPECT_EQ(cell_->labelContent()->textAlignment(), TextAlignment::Center);
    EXPECT_EQ(cell_->labelContent()->frame().size.width, parent_.parentView()->bounds().size.width);
  }
}

TEST_F(BubbleTest, AnEmoticonCodeIsDrawnByTheEmoticonView) {
  // The codes and the picture names are two separate lists that belong together, and both have to
  // be stored before the bubble is laid out.
  platform::UserDefaults::standard().set("emotionsText", platform::Array{platform::Value(":)")});
  platform::UserDefaults::standard().set("listEmotion", platform::Array{platform::Value("smile.png")});
  show(textEvent(2, "0912", ":)"));
  EXPECT_TRUE(cell_->hasEmotion());
  ASSERT_TRUE(cell_->emotionsView());
  EXPECT_EQ(str(cell_->emotionsView()->frame()), "(5, 7, 18, 19)");
  // The plain label is left empty, otherwise the code would be drawn a second time beside its
  // picture.
  EXPECT_EQ(cell_->labelContent()->text(), "");
  // The text bubble is as large as the emoticon view says.
  ASSERT_TRUE(cell_->imageViewBack());
  EXPECT_GT(cell_->imageViewBack()->frame().size.width, 18);
}

// Showing an unseen message marks it as seen and, in a one-to-one chat, tells the sender once. The
// seen flag is what keeps later redraws silent, and a message that is not stored yet has to stay
// unseen.
TEST_F(BubbleTest, AnUnseenOneToOneMessageSendsOneDisplayedReceipt) {
  // Gives the cell a real chat service without a connection: stanzas are built and can be read
  // from the stream, and none needs a server.
  struct TestApp : iTulvexAppDelegate {
    std::shared_ptr<XMPPService> service = XMPPService::create();
    std::shared_ptr<XMPPService> xmppService() override { return service; }
  } app;
  app.service->setMyJID("0911");
  iTulvexAppDelegate::setSharedInstance(&app);
  xmpptest::SentStanzas sent(app.service->xmppStream());
  // Counts over everything sent so far, which is why the checks compare the count before and after
  // instead of the total.
  auto receipts = [&] {
    const auto xml = sent.xml();
    return std::count_if(xml.begin(), xml.end(),
                         [](const std::string& s) { return s.find("displayed") != std::string::npos; });
  };
  struct Case {
    std::string party;
    long receipts;
  };
  // The room message is marked as seen like the other one, but no receipt goes out for it.
  for (const Case& c : {Case{"0912", 1}, Case{"r1@conference.sip", 0}}) {
    SCOPED_TRACE(c.party);
    const long before = receipts();
    Event e = textEvent(2, c.party, "hi");
    e->setSeen(false);
    show(e);
    EXPECT_TRUE(e->seen());
    // The stored update redraws the row; the redraw sends nothing more.
    env_.runUntilIdle();
    // A direct redraw on top of the one from the stored update. A receipt tied to layout and not
    // to the seen flag would be counted twice here.
    cell_->updateShow();
    EXPECT_EQ(receipts() - before, c.receipts);
  }

  // A message the history has not stored yet (a full disk keeps it in
  // memory, negative id) is not read: its sender hears of it only once it
  // is kept, when the written row is laid out again.
  const long before = receipts();
  Event kept = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "0913", NgnSMS::textSMS("kept"));
  // Plays the unstored message by hand: the event is made without being added to the history and
  // gets a negative id.
  kept->setId(-1);
  kept->setSeen(false);
  show(kept);
  EXPECT_FALSE(kept->seen());
  EXPECT_EQ(receipts(), before);
  // A positive id stands for the row having been written. Nothing else about the event changes, so
  // the id alone decides whether the receipt goes out.
  kept->setId(77);
  cell_->updateShow();
  EXPECT_TRUE(kept->seen());
  EXPECT_EQ(receipts() - before, 1);
  // The shared instance points to an object on this test's stack and has to be cleared before that
  // object goes.
  iTulvexAppDelegate::setSharedInstance(nullptr);
}

}  // namespace

namespace {

using namespace platform::ui;
using bubbletest::BubbleTest;

using bubbletest::BubbleList;

TEST_F(BubbleTest, PicturesOfATextAPictureAndAFailedBubble) {
  auto text = textEvent(2, "0912", "Hello! Are we still meeting at three?");
  text->setShowDate(true);
  auto picture = pictureEvent(32, "0912", {200, 150});
  // A picture with something to see: a blue-to-green gradient.
  std::vector<uint8_t> rgba;
  // Rows run outside and columns inside, the order in which the image takes its pixels. Green
  // climbs from 0 to 199 along x and blue falls from 255 to 106 along y, so no value leaves the
  // range of a byte.
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) rgba.insert(rgba.end(), {uint8_t(40), uint8_t(x), uint8_t(255 - y), uint8_t(255)});
  NgnImage gradient(200, 150, rgba);
  ASSERT_TRUE(picture->setThumbnailsImage(&gradient));
  auto failed = textEvent(8, "0912", "This one did not go out.");

  auto list = std::make_shared<BubbleList>(std::vector{text, picture, failed}, &parent_);
  // The parent needs the screen for whatever a bubble presents, so it is set before the list is
  // shown.
  parent_.screen = list;
  auto window = std::make_shared<Window>();
  window->setRootViewController(list);
  window->makeKeyAndVisible();
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "bubbles-landscape"},
                                   std::pair{Orientation::Portrait, "bubbles-portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    // Bubbles on the right and the failure icon are placed from the table's width, so the rows are
    // laid out again after the turn.
    list->table->reloadData();
    ui_.settle();
    // All three rows have to be on screen, because the cells are fetched by row below and a table
    // holds cells just for the rows it shows.
    ASSERT_EQ(list->table->visibleCells().size(), 3u);
    auto* failedCell = dynamic_cast<chat::BaloonCell*>(list->table->cellForRow({0, 2}));
    ASSERT_TRUE(failedCell && failedCell->btnFailed());
    EXPECT_EQ(failedCell->remotePartyLb()->text(), "Send failed");
    // The failure icon sits at the table's right edge.
    EXPECT_EQ(failedCell->btnFailed()->frame().origin.x, list->table->frame().size.width - 24);
    const auto png = env_.root() / (std::string(name) + ".png");
    auto shot = ui_.screenshot(png);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(std::filesystem::exists(png));
    // The picture sits inside its drawn bubble: a green rim on both sides of
    // it (it touched the bubble's edge on the side away from the tail).
    auto* pictureCell = dynamic_cast<chat::BaloonCell*>(list->table->cellForRow({0, 1}));
    ASSERT_TRUE(pictureCell && pictureCell->imageView());
    const Rect shown = pictureCell->imageView()->convertRect(pictureCell->imageView()->bounds(), nullptr);
    // Both points lie on the third pixel outside the picture: minX - 3 on the left, and maxX + 2
    // on the right, where maxX is already the first pixel outside.
    for (int x : {int(shown.minX()) - 3, int(shown.maxX()) + 2}) {
      const Color rim = shot->pixel(x, int(shown.midY()));
      // Green has to exceed blue clearly, which neither white nor grey does. The gradient cannot
      // pass by mistake either: at mid height blue is about 180 and green at most 199, a
      // difference of roughly 0.07.
      EXPECT_GT(rim.g - rim.b, 0.15) << "no bubble at x " << x;
    }
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  window.reset();
}

}  // namespace

namespace {

using bubbletest::BubbleTest;

// Every view under `v`, itself included.
size_t viewCount(const platform::ui::View& v) {
  // Unlike contentSubviews this goes down the whole tree and counts internal views as well, since
  // they cost time and memory too. A view with two plain children gives 3.
  size_t n = 1;
  for (const auto& sub : v.subviews()) n += viewCount(*sub);
  return n;
}

// Bodies any chat user can send (they pass the chat server's stanza limit),
// laid out by the bubble with the application's own emoticon list: the
// time on the main thread and the views made stay small whatever the body.
TEST_F(BubbleTest, HostileBodiesCostBoundedTimeAndViews) {
  // The program's own list is used, so the measured cost includes trying its real number of codes
  // at each place in the text.
  auto path = platform::Bundle::main().pathForResource("iTulvexArray", "plist");
  ASSERT_TRUE(path);
  // An unreadable file becomes an empty value, so the next check fails instead of the program
  // stopping on a missing one.
  const platform::Value list = platform::plist::readFile(*path).value_or(platform::Value());
  ASSERT_TRUE(list["EmotionsText"].array() && list["Emotions"].array());
  platform::UserDefaults::standard().set("emotionsText", list["EmotionsText"]);
  platform::UserDefaults::standard().set("listEmotion", list["Emotions"]);
  // Reads back what was just stored in the user defaults, so it has to come after the two set
  // calls.
  const auto codes = chat::emotion::storedCodes();
  ASSERT_EQ(codes.size(), 15u);
  const std::string last = codes.back();  // tried last at every place

  // Adds whole units only, so the result may fall short of the wanted size but never passes it. A
  // unit of 7 bytes and a limit of 20 give 14 bytes.
  auto repeated = [](const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() + unit.size() <= bytes) s += unit;
    return s;
  };
  struct Case {
    const char* name;
    std::string body;
    bool pictures;      // laid out with the emoticon view
    size_t mostViews;   // in the emoticon view, itself included
  };
  const size_t limit = chat::emotion::kMaxEmotionTextBytes;
  // The first two bodies pass the limit and lose their pictures, so their view count is not used.
  // "[smile]" has 7 bytes, so with limit - 7 letters the fourth body is exactly at the limit,
  // which still counts as within it. In the last one each line takes 2 bytes, hence at most limit
  // / 2 labels, plus one picture and the view itself.
  const std::vector<Case> cases = {
      {"one code repeated, 200 KB", repeated(last, 200000), false, 0},
      {"a code and 200,000 letters", "[smile]" + std::string(200000, 'a'), false, 0},
      // At the bound: a picture per code, one label per row of letters.
      {"codes up to the bound", repeated(last, limit), true, limit / last.size() + 1},
      {"a code and letters up to the bound", "[smile]" + std::string(limit - 7, 'a'), true, 100},
      {"one letter a line up to the bound", "[sad]" + repeated("\na", limit - 5), true, limit / 2 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = textEvent(2, "0912", c.body);
    // Processor time of this thread and not time on the clock, so a busy machine does not fail the
    // test. Work done on other threads is not counted.
    const auto start = testsupport::threadCpuTime();
    show(e);
    const auto spent = testsupport::threadCpuTime() - start;
    EXPECT_LT(spent, std::chrono::milliseconds(500));
    EXPECT_EQ(cell_->hasEmotion(), c.pictures);
    if (c.pictures) {
      ASSERT_TRUE(cell_->emotionsView());
      // The count takes in the emoticon view itself, which is the reason for the extra one in the
      // bounds above.
      EXPECT_LE(viewCount(*cell_->emotionsView()), c.mostViews);
      EXPECT_EQ(cell_->labelContent()->text(), "");
    } else {
      // As plain text, cut where it would cost the list too much; the
      // message keeps it whole.
      EXPECT_EQ(cell_->labelContent()->text(), chat::baloon::shownText(c.body));
      // Cutting is for display alone: the parsed message still has its full text after the layout.
      EXPECT_EQ(e->getSMSParser()->text(), c.body);
    }
    // Drawing is timed apart from layout, because a body that is quick to lay out can still be
    // slow to paint.
    const auto drawStart = testsupport::threadCpuTime();
    ui_.screenshot(env_.root() / "hostile.png");
    const auto drawn = testsupport::threadCpuTime() - drawStart;
    EXPECT_LT(drawn, std::chrono::milliseconds(500));
    std::printf("%s: laid out in %lld ms, drawn in %lld ms\n", c.name,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(),
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(drawn).count());
  }
}

}  // namespace
