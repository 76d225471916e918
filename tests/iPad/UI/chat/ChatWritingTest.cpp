// The chat screen's writing side on the virtual clock: texts, typing states
// both ways, emoticons, drafts, and the schedule mode with its banner,
// picker, validity and per-party memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "iPad/UI/chat/MessageCell.h"
#include "platform/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Popover.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"

using namespace platform::ui;

namespace {

constexpr char kExpiredSend[] = "The appointment of time has passed, please change the appointment time again";

class ChatWritingTest : public chattest::ChatTest {
 protected:
  // The texts the message manager sent over SIP.
  std::vector<std::string> sentTexts() {
    std::vector<std::string> out;
    for (const auto& s : sipSent()) out.push_back(s.substr(s.find(' ') + 1));
    return out;
  }
  void typeAndSend(ChatViewController& chat, const std::string& text) {
    ui_.typeText(chat.textView, text);
    ui_.tap(chat.buttonSend);
    ui_.settle();
  }
  // A composing state from `from` as the server hands it on.
  void receiveComposing(const std::string& from) {
    auto m = XMPPElement::parse("<message type='chat' from='" + from +
                                "' to='0911@sip'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>");
    shell_->xmppService()->xmppStream()->injectIncoming(m);
    ui_.settle();
  }
  // "yy/MM/dd HH:mm" of a time, written here independently of the screen.
  static std::string shortTime(double seconds) {
    std::time_t t = std::time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%y/%m/%d %H:%M", &local);
    return buf;
  }
  void pickTimeAndDone(ChatViewController& chat) {
    chat.showSchedule();
    ui_.settle();
    ASSERT_TRUE(ui_.tapButton("Done"));
    ui_.settle();
  }
};

TEST_F(ChatWritingTest, TextsAreSentStoredAndListedButBlanksAreNot) {
  auto& chat = open("bob");
  typeAndSend(chat, "hello bob");
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"hello bob"});
  EXPECT_EQ(chat.textView->text(), "");
  ASSERT_TRUE(chat.currentEvent());
  EXPECT_EQ(chat.currentEvent()->status(), HistoryEventStatus_Delivered) << "the far end took it";
  EXPECT_EQ(chat.currentEvent()->schedule(), 0);
  ASSERT_EQ(chat.showListLoadMore().size(), 1u);
  EXPECT_EQ(chat.showListLoadMore().back()->getContentAsString(), "hello bob");

  for (const std::string blank : {"   ", " \n \n", "\n"}) {
    typeAndSend(chat, blank);
    EXPECT_EQ(chat.textView->text(), "") << "the field empties all the same";
  }
  EXPECT_EQ(sentTexts().size(), 1u) << "nothing more sent";
  EXPECT_EQ(chat.getMessageCount(), 1);
  EXPECT_TRUE(ui_.alerts().empty());
}

// At a keyboard Return sends what was typed, as the send button does: no
// line break is typed into the field or kept at the message's end.
TEST_F(ChatWritingTest, ReturnSendsTheTextWithoutALineBreak) {
  auto& chat = open("bob");
  ui_.typeText(chat.textView, "hello bob");
  ASSERT_TRUE(ui_.pressReturn(chat.textView));
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"hello bob"});
  EXPECT_EQ(chat.textView->text(), "");
  ASSERT_EQ(chat.showListLoadMore().size(), 1u);
  EXPECT_EQ(chat.showListLoadMore().back()->getContentAsString(), "hello bob");

  ASSERT_TRUE(ui_.pressReturn(chat.textView));
  EXPECT_EQ(chat.textView->text(), "") << "Return in an empty field types nothing";
  EXPECT_EQ(sentTexts().size(), 1u) << "and sends nothing";
  // Blanks are not sent, and go from the field as the send button takes them.
  ui_.typeText(chat.textView, "   ");
  ASSERT_TRUE(ui_.pressReturn(chat.textView));
  EXPECT_EQ(chat.textView->text(), "");
  EXPECT_EQ(sentTexts().size(), 1u);
  // A line break the person asks for (Shift+Return) stays in the text.
  ui_.typeText(chat.textView, "two");
  chat.textView->userInsertLineBreak();
  ui_.typeText(chat.textView, "lines");
  ASSERT_TRUE(ui_.pressReturn(chat.textView));
  EXPECT_EQ(sentTexts().back(), "two\nlines");
}

// The field grows with its lines, and the footer with it above the list,
// up to five lines; sent, it is one line again.
TEST_F(ChatWritingTest, TheFieldGrowsWithItsLines) {
  auto& chat = open("bob");
  ui_.typeText(chat.textView, "first");
  ui_.settle();
  // The footer rides on the keyboard, which shows as typing begins.
  const double oneLine = chat.textView->frame().height();
  const double bottom = chat.viewFooter->frame().maxY();
  std::vector<double> heights;
  for (int line = 2; line <= 8; ++line) {
    chat.textView->userInsertLineBreak();
    ui_.typeText(chat.textView, "line " + std::to_string(line));
    ui_.settle();
    heights.push_back(chat.textView->frame().height());
    EXPECT_NEAR(chat.viewFooter->frame().height(), chat.textView->frame().height() + 16, 0.5);
    EXPECT_NEAR(chat.viewFooter->frame().maxY(), bottom, 0.5) << "the footer grows upwards";
    EXPECT_LE(chat.tableView->frame().maxY(), chat.viewFooter->frame().y() + 0.5) << "the list ends above it";
    EXPECT_NEAR(chat.buttonSend->frame().maxY(), chat.viewFooter->bounds().height() - 8, 0.5) << "send at the bottom";
  }
  EXPECT_GT(heights[0], oneLine) << "two lines take more than one";
  EXPECT_GT(heights[2], heights[1]);
  EXPECT_DOUBLE_EQ(heights.back(), ChatViewController::kMaxFieldHeight) << "at most five lines";
  EXPECT_DOUBLE_EQ(heights[heights.size() - 2], ChatViewController::kMaxFieldHeight);
  ASSERT_TRUE(ui_.pressReturn(chat.textView));
  ui_.settle();
  EXPECT_DOUBLE_EQ(chat.textView->frame().height(), oneLine);
  EXPECT_NEAR(chat.viewFooter->frame().height(), oneLine + 16, 0.5);
  EXPECT_NEAR(chat.viewFooter->frame().maxY(), bottom, 0.5);
}

// A long text (pasted, or typed on and on) keeps the field at its greatest
// height and is sent whole.
TEST_F(ChatWritingTest, ALongTextFillsTheFieldAndIsSentWhole) {
  auto& chat = open("bob");
  std::string text;
  while (text.size() < 5000) text += "alpha bravo charlie delta ";
  text.resize(5000);
  ui_.typeText(chat.textView, text);
  ui_.settle();
  EXPECT_DOUBLE_EQ(chat.textView->frame().height(), ChatViewController::kMaxFieldHeight);
  ASSERT_TRUE(ui_.pressReturn(chat.textView));
  ui_.settle();
  EXPECT_EQ(sentTexts(), std::vector<std::string>{text});
  EXPECT_EQ(chat.textView->text(), "");
}

TEST_F(ChatWritingTest, TypingSendsOneComposingAndEmptyingSendsPausedAtOnce) {
  auto& chat = open("bob");
  clearSent();
  for (char c : std::string("hello")) {
    ui_.typeText(chat.textView, std::string(1, c));
    ui_.advance(0.2);
  }
  EXPECT_EQ(sentStates(), std::vector<std::string>{"composing"});
  auto stanza = stanzas().front();
  EXPECT_EQ(stanza->attributeString("to"), "bob@sip");
  EXPECT_EQ(stanza->attributeString("type"), "chat");
  EXPECT_FALSE(stanza->elementForName("body")) << "a state carries no text";

  for (int i = 0; i < 5; ++i) ui_.deleteBackward(chat.textView);
  EXPECT_EQ(sentStates(), (std::vector<std::string>{"composing", "paused"}));

  // After 2 s a further keystroke may announce typing again.
  ui_.advance(2.5);
  ui_.typeText(chat.textView, "a");
  EXPECT_EQ(sentStates().back(), "composing");
  EXPECT_EQ(sentStates().size(), 3u);

  leave();
  EXPECT_EQ(sentStates().back(), "paused") << "leaving the chat ends the typing";
}

TEST_F(ChatWritingTest, AnIncomingComposingStateShowsForThreeAndAHalfSeconds) {
  auto& chat = open("bob");
  ASSERT_TRUE(chat.lbChatState->isHidden());
  receiveComposing("carol@sip/phone");
  EXPECT_TRUE(chat.lbChatState->isHidden()) << "another party's state";

  receiveComposing("bob@sip/phone");
  EXPECT_FALSE(chat.lbChatState->isHidden());
  EXPECT_EQ(chat.lbChatState->text(), "bob is typing.");
  ui_.advance(2.0);
  receiveComposing("bob@sip/phone");
  ui_.advance(1.4);
  EXPECT_FALSE(chat.lbChatState->isHidden());
  ui_.advance(0.2);
  EXPECT_TRUE(chat.lbChatState->isHidden()) << "the second state did not extend it";
}

TEST_F(ChatWritingTest, EmoticonsSitFivePerRowAndInsertTheirCode) {
  auto& chat = open("bob");
  auto* bar = chat.footEmotionBar();
  ASSERT_TRUE(bar);
  ASSERT_GE(chat.emotionsText().size(), 8u) << "the bundle's list";
  View* seventh = bar->viewWithTag(ChatViewController::kEmotionTagBase + 7);
  ASSERT_TRUE(seventh);
  EXPECT_EQ(seventh->frame(), Rect(141, 77, 32, 32));

  // Typed first: the open bar takes the clicks around it.
  ASSERT_TRUE(ui_.typeText(chat.textView, "hi "));
  ASSERT_TRUE(ui_.tap(chat.buttonEmotion));
  ui_.settle();
  ASSERT_EQ(ui_.popovers().size(), 1u);
  ASSERT_TRUE(ui_.tap(bar->viewWithTag(ChatViewController::kEmotionTagBase + 2)));
  EXPECT_EQ(chat.textView->text(), "hi " + chat.emotionsText()[2]);
  EXPECT_EQ(ui_.popovers().size(), 1u) << "the bar stays open";
  EXPECT_FALSE(chat.isRecordMode());
}

TEST_F(ChatWritingTest, EachPartyKeepsItsDraft) {
  auto& chat = open("bob");
  ui_.typeText(chat.textView, "half a thought");
  leave();
  open("carol");
  EXPECT_EQ(chat.textView->text(), "") << "carol has no draft";
  EXPECT_TRUE(chat.isRecordMode()) << "an empty field records a voice note";
  leave();
  open("bob");
  EXPECT_EQ(chat.textView->text(), "half a thought");
  EXPECT_FALSE(chat.isRecordMode());
}

// The screen does not disappear when the program ends or goes to the
// background (the desktop window hidden): the draft is kept then too, for the
// next start.
TEST_F(ChatWritingTest, TheDraftIsKeptWhenTheProgramGoesToTheBackgroundOrEnds) {
  auto stored = [](const std::string& text) {
    for (const auto& [key, value] : platform::UserDefaults::standard().dictionaryRepresentation())
      if (platform::Value(value).asString() == text) return true;
    return false;
  };
  auto& chat = open("bob");
  ui_.typeText(chat.textView, "see you at");
  ASSERT_FALSE(stored("see you at"));
  ui_.enterBackground();
  EXPECT_TRUE(stored("see you at")) << "not kept on going to the background";
  ui_.enterForeground();
  ui_.typeText(chat.textView, " noon");
  ui_.terminate();
  EXPECT_TRUE(stored("see you at noon")) << "not kept when the program ends";
}

// Two users of one tablet: what the first left unsent in a conversation is
// never shown to the second, in the chat or in the conversation's row, and is
// there again when the first signs back in. A draft kept from before drafts
// belonged to an account goes to the first account that opens it.
TEST_F(ChatWritingTest, ADraftIsShownOnlyToTheAccountThatWroteIt) {
  const std::string first = "0911@127.0.0.1", second = "0912@127.0.0.1";
  platform::UserDefaults::standard().set("carol", platform::Value(std::string("kept from before")));
  auto row = [](const std::string& party) {
    auto cell = make<MessageCell>();
    cell->setFrame(Rect(0, 0, 768, MessageCell::height()));
    auto e = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, party, "hello", "text/plain");
    cell->setEntry(MessageHistoryEntry::initWithEvent(*e));
    return cell->labelContent->text();
  };

  engine_->setProfile(first);
  auto& chat = open("bob");
  ui_.typeText(chat.textView, "for bob from the first user");
  leave();
  EXPECT_EQ(row("bob"), "[Draft] for bob from the first user");
  EXPECT_EQ(open("carol").textView->text(), "kept from before");
  leave();

  engine_->setProfile(second);
  struct Case {
    const char* party;
    const char* field;
    const char* row;
  };
  for (const Case& c : {Case{"bob", "", "hello"}, Case{"carol", "", "hello"}}) {
    SCOPED_TRACE(c.party);
    EXPECT_EQ(row(c.party), c.row);
    EXPECT_EQ(open(c.party).textView->text(), c.field);
    leave();
  }
  ui_.typeText(open("bob").textView, "the second user's own");
  leave();

  engine_->setProfile(first);
  for (const Case& c : {Case{"bob", "for bob from the first user", "[Draft] for bob from the first user"},
                        Case{"carol", "kept from before", "[Draft] kept from before"}}) {
    SCOPED_TRACE(c.party);
    EXPECT_EQ(row(c.party), c.row);
    EXPECT_EQ(open(c.party).textView->text(), c.field);
    leave();
  }
  engine_->setProfile(second);
  EXPECT_EQ(open("bob").textView->text(), "the second user's own");
}

TEST_F(ChatWritingTest, SwitchingPartiesOnScreenNeverMixesTheirDraftsOrSchedules) {
  auto& chat = open("bob");
  pickTimeAndDone(chat);
  ui_.typeText(chat.textView, "for bob only");
  shell_->showChatWindow("carol", nullptr, false, false);  // a second conversation opened over the shown one
  ui_.settle();
  ASSERT_EQ(chat.remoteParty(), "carol");
  EXPECT_EQ(chat.textView->text(), "") << "carol's own (empty) draft";
  EXPECT_TRUE(chat.scheduleBanner->isHidden()) << "carol has no schedule";
  leave();
  open("bob");
  EXPECT_EQ(chat.textView->text(), "for bob only");
  EXPECT_FALSE(chat.scheduleBanner->isHidden());
}

TEST_F(ChatWritingTest, ThePickerStartsFourMinutesAheadAndDoneShowsTheBanner) {
  auto& chat = open("bob");
  ui_.advance(60 - std::fmod(now(), 60) + 10);  // ten seconds into a minute
  double opened = now();
  chat.showSchedule();
  ui_.settle();
  ASSERT_TRUE(chat.datePicker());
  EXPECT_DOUBLE_EQ(chat.datePicker()->date(), opened + 240);
  EXPECT_DOUBLE_EQ(chat.datePicker()->minimumDate, opened + 240);
  ASSERT_TRUE(ui_.tapButton("Done"));
  ui_.settle();
  EXPECT_TRUE(ui_.popovers().empty());
  ASSERT_FALSE(chat.scheduleBanner->isHidden());
  EXPECT_EQ(chat.scheduleBanner->currentTitle(),
            "Schedule mode (" + shortTime(opened + 240) + "), click this to cancel!");
  EXPECT_FALSE(chat.buttonMap->isEnabled()) << "locations are never scheduled";
  EXPECT_DOUBLE_EQ(chat.scheduleBanner->frame().y(), 0) << "right under the navigation bar";
  EXPECT_EQ(chat.sendSchedueSMS->image()->name(), "schedule.png");
  EXPECT_TRUE(chat.schedule->isEnabled());

  typeAndSend(chat, "later");
  EXPECT_DOUBLE_EQ(chat.currentEvent()->schedule(), opened + 240);

  // Three minutes before the time by the clock: still sent.
  ui_.advance(55);
  typeAndSend(chat, "just in time");
  EXPECT_FALSE(ui_.topAlert());
  EXPECT_EQ(chat.getMessageCount(), 2);
  // Two minutes before: the send is refused, and what was typed stays.
  ui_.advance(60);
  typeAndSend(chat, "too late");
  ASSERT_TRUE(ui_.topAlert());
  EXPECT_EQ(ui_.topAlert()->message(), kExpiredSend);
  EXPECT_EQ(chat.getMessageCount(), 2);
  EXPECT_EQ(chat.textView->text(), "too late");
  ui_.tapAlertButton("OK");
  // Return refuses it the same way, and keeps it too.
  ASSERT_TRUE(ui_.pressReturn(chat.textView));
  ASSERT_TRUE(ui_.topAlert());
  ui_.tapAlertButton("OK");
  EXPECT_EQ(chat.textView->text(), "too late");
  EXPECT_EQ(chat.getMessageCount(), 2);

  // The expand button offers the picker instead of the panel.
  ui_.tap(chat.btnExpand);
  ui_.settle();
  auto* offer = dynamic_cast<AlertController*>(chat.presentedViewController());
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->title(), "Schedule");
  EXPECT_EQ(offer->actionTitles(), (std::vector<std::string>{"Cancel", "Schedule"}));
  EXPECT_EQ(offer->anchor().sourceView, chat.btnExpand);
  EXPECT_FALSE(chat.isExpand());
  ASSERT_TRUE(offer->userTapAction("Cancel"));
  ui_.settle();
  EXPECT_FALSE(chat.presentedViewController());

  // The banner cancels the mode; tapped again it opens the picker.
  ASSERT_TRUE(ui_.tap(chat.scheduleBanner));
  EXPECT_TRUE(chat.scheduleBanner->isHidden());
  EXPECT_TRUE(chat.buttonMap->isEnabled());
  EXPECT_EQ(chat.sendSchedueSMS->image()->name(), "calendar.png");
  EXPECT_FALSE(chat.schedule->isEnabled());
  chat.showScheduleSMS();
  ui_.settle();
  EXPECT_EQ(ui_.popovers().size(), 1u);
}

// The picker under its bar fills the pop-over and no more: whole in the
// pop-over and in the window, over the field, in both orientations, also
// when the screen turns while it is up.
TEST_F(ChatWritingTest, ThePickerFitsItsPopOverInBothOrientations) {
  auto& chat = open("bob");
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    for (bool turnedWhileUp : {false, true}) {
      SCOPED_TRACE(std::string(isLandscape(o) ? "landscape" : "portrait") + (turnedWhileUp ? ", turned while up" : ""));
      Orientation other = isLandscape(o) ? Orientation::Portrait : Orientation::LandscapeLeft;
      ui_.rotate(turnedWhileUp ? other : o);
      ui_.settle();
      chat.showSchedule();
      ui_.settle();
      if (turnedWhileUp) {
        ui_.rotate(o);
        ui_.settle();
      }
      ASSERT_EQ(ui_.popovers().size(), 1u);
      View* content = ui_.popovers()[0]->contentViewController()->view();
      DatePicker* picker = chat.datePicker();
      ASSERT_TRUE(picker);
      EXPECT_TRUE(content->bounds().contains(picker->convertRect(picker->bounds(), content)))
          << toString(picker->frame()) << " in " << toString(content->bounds());
      const Rect shown = picker->convertRect(picker->bounds(), nullptr);
      EXPECT_TRUE(picker->window()->bounds().contains(shown)) << toString(shown);
      const Rect field = chat.textView->convertRect(chat.textView->bounds(), nullptr);
      EXPECT_LE(ui_.popovers()[0]->contentFrame().maxY(), field.y()) << "over the field";
      chat.dismissPickerdate();
      ui_.settle();
    }
  }
}

// The tablet moved to another time zone while a schedule was kept: the
// banner says the kept time as the new zone reads it, as the bubbles do.
TEST_F(ChatWritingTest, AKeptScheduleIsShownInTheZoneTheTabletIsInNow) {
  struct ZoneBack {
    std::string was = getenv("TZ") ? getenv("TZ") : "";
    bool had = getenv("TZ") != nullptr;
    ~ZoneBack() {
      if (had)
        setenv("TZ", was.c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
  } back;
  setenv("TZ", "UTC0", 1);
  tzset();
  auto& chat = open("bob");
  double picked = now() + 240;
  pickTimeAndDone(chat);
  EXPECT_EQ(chat.scheduleBanner->currentTitle(), "Schedule mode (" + shortTime(picked) + "), click this to cancel!");
  leave();
  setenv("TZ", "EST+5", 1);
  tzset();
  open("bob");
  EXPECT_EQ(chat.scheduleBanner->currentTitle(), "Schedule mode (" + shortTime(picked) + "), click this to cancel!");
  typeAndSend(chat, "at the same moment");
  EXPECT_DOUBLE_EQ(chat.currentEvent()->schedule(), picked);
}

TEST_F(ChatWritingTest, TheModeIsKeptPerPartyWithItsOwnTimeAndNeverInARoom) {
  auto& chat = open("bob");
  double bobTime = now() + 240;
  pickTimeAndDone(chat);
  std::string bobBanner = chat.scheduleBanner->currentTitle();
  leave();

  ui_.advance(30);
  open("carol");
  EXPECT_TRUE(chat.scheduleBanner->isHidden()) << "carol has no schedule";
  pickTimeAndDone(chat);
  double carolTime = now() + 240;
  leave();

  open("bob");
  EXPECT_FALSE(chat.scheduleBanner->isHidden());
  EXPECT_EQ(chat.scheduleBanner->currentTitle(), bobBanner);
  typeAndSend(chat, "for bob");
  EXPECT_DOUBLE_EQ(chat.currentEvent()->schedule(), bobTime) << "bob's own time, not carol's";
  leave();

  open("carol");
  typeAndSend(chat, "for carol");
  EXPECT_DOUBLE_EQ(chat.currentEvent()->schedule(), carolTime);
  leave();

  auto& room = open("4711@conference.sip");
  EXPECT_TRUE(room.scheduleBanner->isHidden());
  typeAndSend(room, "to the room");
  ASSERT_TRUE(room.currentEvent());
  EXPECT_EQ(room.currentEvent()->schedule(), 0);
}

}  // namespace
