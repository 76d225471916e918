// The chat screen's share mode (ticks, Facebook, Twitter, e-mail), grouped
// mode and deleting, through the shell's one chat screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/ChatMapViewController.h"
#include "iPad/UI/chat/ChatMediaViewers.h"
#include "platform/video/MovieAsset.h"
#include "platform/video/VideoView.h"
#include "iPad/UI/navigation/ContactPicker.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/chat/SelectedActionViewController.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "messaging/NgnSMS.h"
#include "platform/UserDefaults.h"
#include "platform/social/Facebook.h"
#include "platform/social/SocialCompose.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Controls.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/ReadyMade.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"

namespace {

namespace ui = platform::ui;
namespace social = platform::social;
using Sheet = social::SocialComposeViewController;

// The expected strings below are built from this id, because an incoming message is listed under
// its party's id in shared text, as in "alice: one".
constexpr char kParty[] = "alice";

// The compose sheet, the Facebook timeline and the edit menu are shared objects that outlive a
// test, so the fixture resets the social state on both sides of a test and hides the menu at the
// end. Without that, posts or accounts of one test would count in the next.
class ChatShareTest : public chattest::ChatTest {
 protected:
  void SetUp() override {
    // The base fixture goes first here and last in TearDown, so its environment exists for as long
    // as the social state is being changed.
    ChatTest::SetUp();
    Sheet::reset();
    social::FacebookTimeline::shared().reset();
    social::FacebookTimeline::shared().setReachable(true);  // the tests' own stand-in service
  }
  void TearDown() override {
    ui::MenuController::shared().setMenuVisible(false);
    Sheet::reset();
    social::FacebookTimeline::shared().reset();
    ChatTest::TearDown();
  }

  // A picture message whose PNG is on the device.
  std::shared_ptr<NgnHistorySMSEvent> addPicture(const std::string& party, int status = HistoryEventStatus_Incoming,
                                                 const std::string& sender = {}, ui::Size size = {24, 16}) {
    // The counter is raised before use, so a test's first picture is "p1.png", the name the
    // forwarding tests search for in sent messages. The picture need not be fetched from this
    // address, since its file is written below.
    auto e = NgnHistoryEvent::createSMSEventWithStatus(
        status, party, NgnSMS::imageSMS("http://127.0.0.1:9/m/p" + std::to_string(++pictures_) + ".png"));
    e->setStart(now());
    e->setEnd(now());
    e->setSeen(true);
    // An empty sender leaves the event with the sender it was created with.
    if (!sender.empty()) e->setSender(sender);
    // The optional is dereferenced unchecked: a picture message must have a local file path. The
    // file is written before addEvent, so whatever reacts to the new message already finds the
    // picture on disk.
    auto file = *e->getLocalMediaFile();
    std::filesystem::create_directories(file.parent_path());
    auto png = ui::Image::solid(size, ui::Color::orange())->pngData();
    // The temporary stream is closed at the end of this statement, so the PNG is complete before
    // the message is added. Binary mode keeps its bytes unchanged.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(history_->addEvent(e));
    ui_.settle();
    return e;
  }

  // The page's row tag (row + 1) of a message.
  int tagOf(ChatViewController& chat, const std::shared_ptr<NgnHistorySMSEvent>& e) {
    // The page is fetched anew at each call because a tag holds only for the present page: the
    // first message has tag 1, and rows loaded in front push it up. A message that is not listed
    // fails the test and still yields page size + 1, a tag that belongs to no row.
    auto page = chat.showListLoadMore();
    auto it = std::find(page.begin(), page.end(), e);
    EXPECT_NE(it, page.end());
    return int(it - page.begin()) + 1;
  }

  std::string slotText(ui::View* slot) {
    // Direct subviews only, and the first label wins. A slot without a label gives an empty
    // string.
    for (auto& v : slot->subviews())
      if (auto* l = dynamic_cast<ui::Label*>(v.get())) return l->text();
    return {};
  }

  // The name that the user's own messages carry in shared text. It is empty when there is no own
  // contact or the contact has no display name.
  std::string myName() {
    auto me = NgnEngine::getInstance()->myContact();
    return me ? me->displayName().value_or("") : std::string();
  }

  // GoogleTest makes a new fixture object for each test, so the numbering starts again at p1.png.
  int pictures_ = 0;
};

TEST_F(ChatShareTest, ShareModeTurnsThePanelIntoShareButtonsAndBack) {
  auto& chat = open(kParty);
  // The panel as the conversation shows it: which slots, their titles and images.
  auto face = [&] {
    // The snapshot is fourteen strings: a title for each of eleven slots, with " hidden" added
    // where it applies, then the image names of three buttons. Comparing whole vectors catches a
    // slot that comes back with the right title but stays hidden.
    std::vector<std::string> out;
    for (ui::View* slot : {chat.photosView, chat.videoView, chat.voiceView, chat.emotionView, chat.locationBtnView,
                           chat.vCardView, chat.audiocallView, chat.videoCallView, chat.inforView,
                           chat.pushtotalkView, chat.scheduleView})
      out.push_back(slotText(slot) + (slot->isHidden() ? " hidden" : ""));
    for (ui::Button* b : {chat.buttonPhotos, chat.buttonEmotion, chat.buttonRecordVideo}) {
      // Images are compared by name, so a picture loaded again under the same name counts as
      // unchanged.
      auto image = b->imageForState(ui::ControlState::Normal);
      out.push_back(image ? image->name() : "none");
    }
    return out;
  };
  // Taken before share mode touches the panel. It is the reference for the comparison after
  // leaving.
  const auto before = face();
  chat.enableShareMode(true);
  ui_.settle();
  EXPECT_TRUE(chat.isShareModeAnable());
  EXPECT_EQ(slotText(chat.photosView), "Facebook");
  EXPECT_EQ(slotText(chat.emotionView), "Twitter");
  EXPECT_EQ(slotText(chat.videoView), "Email");
  EXPECT_EQ(chat.setting->title(), "Cancel");
  EXPECT_EQ(chat.setting->image(), nullptr);
  // Twitter has its button: no second one titled "Voice".
  for (ui::View* slot : {chat.locationBtnView, chat.audiocallView, chat.videoCallView, chat.scheduleView, chat.voiceView})
    EXPECT_TRUE(slot->isHidden());

  // The settings item leaves share mode.
  ui_.tapBarButton(chat.setting);
  ui_.settle();
  EXPECT_FALSE(chat.isShareModeAnable());
  // Back to the face it had: the same slots, titles and pictures.
  EXPECT_EQ(face(), before);
  EXPECT_EQ(slotText(chat.photosView), "Photos");
  EXPECT_EQ(chat.setting->title(), "");
  EXPECT_NE(chat.setting->image(), nullptr);
  // Outside share mode the share actions do nothing.
  chat.emailShare();
  ui_.settle();
  EXPECT_EQ(chat.presentedViewController(), nullptr);
}

TEST_F(ChatShareTest, MailOfOneTickedPictureCarriesItAsAttachment) {
  // This message stays unticked. The exact match of the mail body below therefore also shows that
  // unticked messages are left out.
  addMessage(kParty, "first", 30);
  auto pic = addPicture(kParty);
  auto& chat = open(kParty);
  chat.enableShareMode(true);
  chat.addCheckOject(tagOf(chat, pic));
  EXPECT_TRUE(chat.isCheckAtIndex(tagOf(chat, pic)));
  ui_.tap(chat.buttonRecordVideo);  // "Email" in share mode
  ui_.settle();
  auto* mail = dynamic_cast<ui::MailComposeViewController*>(chat.presentedViewController());
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->subject(), "Message from Tulvex");
  // A picture appears in the text as "[Photo]" and not by its address. The picture itself travels
  // as the attachment checked next.
  EXPECT_EQ(mail->messageBody(), "Tulvex chat: \n \n " + std::string(kParty) + ": [Photo]");
  ASSERT_EQ(mail->attachments().size(), 1u);
  // The attachment's name has no extension, so its type is carried by the MIME type alone.
  EXPECT_EQ(mail->attachments()[0].fileName, "iTulvex_0");
  EXPECT_EQ(mail->attachments()[0].mimeType, "image/png");
  EXPECT_FALSE(mail->attachments()[0].data.empty());
  // Plays the user's answer to the composer. The clock must then move on for the dismissal to end
  // before the presented controller is checked.
  mail->finish(ui::MailComposeViewController::Result::Sent);
  ui_.advance(1.0);
  EXPECT_EQ(chat.presentedViewController(), nullptr);
  EXPECT_TRUE(env_.logContains("It's away!"));
}

TEST_F(ChatShareTest, TicksFollowMessagesNotRowsAndTwitterGetsOneLine) {
  // The oldest of 27 messages: this one, 25 fillers and the picture. The check for more than 26
  // rows below thus holds only when the whole conversation is on the page, this message included.
  auto old = addMessage(kParty, "from long ago", 3600, HistoryEventStatus_Outgoing);
  // The values run from 3000 down to 2976, which places the fillers between the old message's 3600
  // and the picture stamped with the present time.
  for (int i = 0; i < 25; ++i) addMessage(kParty, "filler " + std::to_string(i), 3000 - i);
  auto pic = addPicture(kParty);
  auto& chat = open(kParty);
  chat.enableShareMode(true);
  // Ticked before paging, while the picture still has its earlier tag. A tick stored as a row
  // number would point at another message afterwards.
  chat.addCheckOject(tagOf(chat, pic));
  // Paging back shifts every row's tag; the ticks stay on their messages.
  chat.pullToRefreshDidTriggerRefresh(*chat.refreshHeaderView());
  // Older messages arrive after a timed delay, so the clock goes half a second past it.
  ui_.advance(ChatViewController::kPullLoadSeconds + 0.5);
  ASSERT_GT(chat.showListLoadMore().size(), 26u);
  EXPECT_TRUE(chat.isCheckAtIndex(tagOf(chat, pic)));
  // Ticked second, yet its text is expected first below: the shared text follows the order of the
  // conversation, not the order of ticking.
  chat.addCheckOject(tagOf(chat, old));

  // No Twitter account: the alert, and nothing goes.
  chat.twitterShare();
  ui_.settle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "No Twitter Accounts");
  ui_.tapAlertButton("OK");

  // The ticks survive the refused attempt. The next call shares both messages without ticking them
  // again.
  Sheet::setAccountConfigured(social::ServiceType::Twitter, true);
  chat.twitterShare();
  ui_.settle();
  auto* sheet = dynamic_cast<Sheet*>(chat.presentedViewController());
  ASSERT_NE(sheet, nullptr);
  // The old text (mine) first, then the picture's entry; two ticks: no attachment.
  EXPECT_EQ(sheet->initialText(), "Tulvex chat:   " + myName() + ": from long ago  " + kParty + ": [Photo]");
  EXPECT_EQ(sheet->initialText().find('\n'), std::string::npos);
  EXPECT_TRUE(sheet->images().empty());
  sheet->finish(Sheet::Result::Done);
  ui_.advance(1.0);
  EXPECT_EQ(chat.presentedViewController(), nullptr);
  // The item is counted after the sheet ended with Done. Ending it is what posts, not showing it.
  ASSERT_EQ(Sheet::postedItems().size(), 1u);

  // Leaving share mode forgets the ticks.
  chat.enableShareMode(false);
  EXPECT_TRUE(chat.checkArray().empty());
}

TEST_F(ChatShareTest, FacebookShareOfTickedTextsPostsOneStatus) {
  auto& timeline = social::FacebookTimeline::shared();
  // The stored user name and an open session with the publish permission are both set up first, so
  // one tap leads straight to the post, with no login in between.
  platform::UserDefaults::standard().set("fbusername", "Ann Lee");
  social::FacebookSession::activeSession().openWithUser("Ann Lee", {"publish_actions"});
  auto a = addMessage(kParty, "one", 20);
  auto& chat = open(kParty);
  chat.enableShareMode(true);
  chat.addCheckOject(tagOf(chat, a));
  ui_.tap(chat.buttonPhotos);  // "Facebook" in share mode
  ui_.settle();
  // The number and kind are checked before the text: a ticked text message becomes a single status
  // update, with the same line breaks as the mail body.
  ASSERT_EQ(timeline.posts().size(), 1u);
  EXPECT_EQ(timeline.posts()[0].kind, social::FacebookRequest::Kind::StatusUpdate);
  EXPECT_EQ(timeline.posts()[0].message, "Tulvex chat: \n \n " + std::string(kParty) + ": one");
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "Success");
}

TEST_F(ChatShareTest, GroupingKeepsOneKindOfOneSenderAndUngroupingRestores) {
  addMessage(kParty, "hello", 50);
  auto pic1 = addPicture(kParty);
  addMessage(kParty, "more", 10);
  auto pic2 = addPicture(kParty);
  auto mine = addMessage(kParty, "mine", 5, HistoryEventStatus_Outgoing);
  auto& chat = open(kParty);
  // Counted before grouping, as the number that ungrouping has to bring back.
  const size_t all = chat.messages().size();
  ASSERT_EQ(all, 5u);
  // The message passed in sets the pattern, here alice's pictures. Her texts "hello" and "more"
  // drop out, both pictures stay, and with the user's own text the page goes from five rows to
  // three.
  chat.reloadGroupTable(pic1);
  ui_.settle();
  EXPECT_TRUE(chat.isGroupMode());
  EXPECT_EQ(chat.setting->title(), "Cancel");
  auto page = chat.showListLoadMore();
  std::vector<std::shared_ptr<NgnHistorySMSEvent>> kept;
  // Filtering on incoming status sets the user's own message aside, so the comparison below covers
  // alice's messages alone, in their order.
  for (auto& e : page)
    if (e->status() == HistoryEventStatus_Incoming) kept.push_back(e);
  // Shared pointers are compared, so the page must list the same event objects as before and not
  // equal copies.
  EXPECT_EQ(kept, (std::vector<std::shared_ptr<NgnHistorySMSEvent>>{pic1, pic2}));
  // The user's own message has another sender and stays.
  EXPECT_NE(std::find(page.begin(), page.end(), mine), page.end());

  // Leaving grouped mode has to bring back the full page and also take "Cancel" off the settings
  // item, which share mode uses as well.
  chat.reloadUnGroupTable();
  ui_.settle();
  EXPECT_FALSE(chat.isGroupMode());
  EXPECT_EQ(chat.showListLoadMore().size(), all);
  EXPECT_EQ(chat.setting->title(), "");
}

TEST_F(ChatShareTest, DeletingARowRemovesItsMessageFromTheHistory) {
  auto a = addMessage(kParty, "keep", 20);
  auto b = addMessage(kParty, "drop", 10);
  auto& chat = open(kParty);
  // The argument is a tag counted from 1, not a table row: "drop" is the second message and has
  // tag 2.
  chat.deleteMessage(tagOf(chat, b));
  ui_.settle();
  // The history is asked as well as the page, because a row could vanish from the table while its
  // message stayed stored.
  EXPECT_EQ(history_->eventWithId(b->id()), nullptr);
  EXPECT_NE(history_->eventWithId(a->id()), nullptr);
  EXPECT_EQ(chat.showListLoadMore().size(), 1u);
  // A tag past the page changes nothing.
  chat.deleteMessage(99);
  ui_.settle();
  EXPECT_EQ(chat.showListLoadMore().size(), 1u);
}

// The bubble of `e` as the chat's table shows it.
chat::BaloonCell* bubbleOf(ChatViewController& chat, int tag) {
  // Tags count from 1 and table rows from 0, hence the minus one. The cast gives null for a
  // missing cell or one of another type, so callers assert before using the result.
  return dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, tag - 1}));
}

TEST_F(ChatShareTest, ForwardingGoesToOneContactOrOpensOneRoomForSeveral) {
  auto pic = addPicture(kParty);
  auto& chat = open(kParty);
  auto* bubble = bubbleOf(chat, tagOf(chat, pic));
  ASSERT_NE(bubble, nullptr);
  // The two identities are told apart below: the sent message must carry the number "02002", while
  // the overlay shows the display name "Bob Stone".
  auto bob = NgnContact::initWithZEVRIUser(std::string("02002"), std::string("bob"), std::string("Bob Stone"),
                                           std::string(), std::nullopt);
  auto eve = NgnContact::initWithZEVRIUser(std::string("03003"), std::string("eve"), std::string("Eve Moss"),
                                           std::string(), std::nullopt);
  // Drops whatever has been sent so far, so that the count of one below belongs to the forward
  // alone.
  clearSent();
  bubble->shouldContinueWithMultiContact({bob});
  ui_.settle();
  auto sent = sipSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("02002"), std::string::npos);
  EXPECT_EQ(ui_.overlayStatus(), "Forward sucessfully to Bob Stone");
  // The open chat goes on following its party: what comes is listed, what
  // goes leaves, and the forwarded copy is another party's.
  EXPECT_EQ(chat.remoteParty(), kParty);
  auto later = addMessage(kParty, "after the forward");
  ui_.settle();
  // Looks at a fresh page at each call, since the same message is expected to be listed at first
  // and gone after its deletion.
  auto listed = [&](const std::shared_ptr<NgnHistorySMSEvent>& e) {
    auto page = chat.showListLoadMore();
    return std::find(page.begin(), page.end(), e) != page.end();
  };
  EXPECT_TRUE(listed(later)) << "a message after the forward is drawn";
  // Deletes only a listed message, because tagOf would otherwise add a second failure and return a
  // tag without a row. The EXPECT above has already reported the missing message.
  if (listed(later)) chat.deleteMessage(tagOf(chat, later));
  ui_.settle();
  EXPECT_FALSE(listed(later)) << "a deleted message's bubble goes";
  for (const auto& e : chat.showListLoadMore()) EXPECT_EQ(e->remoteParty(), kParty);

  clearSent();
  bubble->shouldContinueWithMultiContact({bob, eve});
  ui_.settle();
  // The picture is the first of this test, so its address ends in p1.png. No sent message may hold
  // that name, which rules out separate copies to bob and eve.
  for (const auto& s : sipSent()) EXPECT_EQ(s.find("p1.png"), std::string::npos) << "no copy per contact: " << s;
  // The party is read through the shell, since forwarding to several people opens a new room
  // there.
  EXPECT_TRUE(XMPPService::isMUCChat(shell_->chatViewController()->remoteParty()));
  // The shell still holds the picture after the room has opened: choosing several contacts leaves
  // the message pending instead of sending it at once.
  EXPECT_EQ(shell_->getFWEvent(), pic);
}

// Forwarding through the contact picker: from the bubble's menu and from the
// picture viewer's action list; one contact gets one copy and the success
// overlay, several get one new room, Back sends nothing.
TEST_F(ChatShareTest, ForwardRunsFromThePickerOfTheMenuAndTheViewer) {
  std::vector<navigation::ContactPickerRequest> requests;
  navigation::ContactPickerClient* client = nullptr;
  ui::ViewController* picker = nullptr;
  // The replacement presenter notes each request and keeps the client, so the test can answer as
  // the picker would. It really presents a screen, because the checks below follow what is
  // presented and dismissed.
  navigation::setContactPickerPresenter(
      [&](ui::ViewController& over, const navigation::ContactPickerRequest& r, navigation::ContactPickerClient& c) {
        requests.push_back(r);
        client = &c;
        auto screen = std::make_shared<ui::ViewController>();
        screen->setTitle("Picker");
        over.presentViewController(screen, false);
        // The raw pointer serves to compare identities below and is not used to reach into the
        // screen.
        picker = screen.get();
        return screen;
      });
  // The presenter's lambda refers to the locals above, so it has to be removed before they are
  // destroyed. This object is declared after them and therefore goes first, also when an ASSERT
  // ends the test early.
  struct Reset {
    ~Reset() { navigation::setContactPickerPresenter(nullptr); }
  } reset;
  auto pic = addPicture(kParty);
  auto& chat = open(kParty);
  auto* bubble = bubbleOf(chat, tagOf(chat, pic));
  ASSERT_NE(bubble, nullptr);
  auto bob = NgnContact::initWithZEVRIUser(std::string("02002"), std::string("bob"), std::string("Bob Stone"),
                                           std::string(), std::nullopt);

  // The menu's "Forward" shows the conversations to forward to; its "New
  // Chat" shows the picker over them, several may be ticked.
  auto forwardList = [&] {
    // Looks the list up again for each forward. The result may be null, since the EXPECT does not
    // stop the test, so callers assert on it.
    auto* list = dynamic_cast<MessagesViewController*>(chat.presentedViewController());
    EXPECT_TRUE(list && list->isForwardMode());
    return list;
  };
  ASSERT_TRUE(ui_.longPress(bubble, 0.8));
  ui_.settle();
  ASSERT_TRUE(ui_.tapButton("Forward"));
  ui_.settle();
  auto* forward = forwardList();
  ASSERT_NE(forward, nullptr);
  // The message is handed to the shell as soon as "Forward" is chosen, before any contact is
  // picked.
  EXPECT_EQ(shell_->getFWEvent(), pic);
  ASSERT_TRUE(ui_.tapRow(forward->tableView, {0, 0}));  // "New Chat"
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].multiSelect);
  EXPECT_TRUE(requests[0].showBack && requests[0].showDone);
  ASSERT_NE(client, nullptr);
  // The picker stands over the list and not directly over the chat, so two screens have to leave
  // before the chat is uncovered.
  EXPECT_EQ(forward->presentedViewController(), picker);
  clearSent();
  // Answers as the picker would with one contact chosen. The clock then runs on so that both
  // screens can close.
  client->shouldContinueWithMultiContact({navigation::PickedItem(bob)});
  ui_.advance(1.0);
  EXPECT_EQ(chat.presentedViewController(), nullptr) << "the picker and the list leave first";
  auto sent = sipSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("02002"), std::string::npos);
  EXPECT_EQ(ui_.overlayStatus(), "Forward sucessfully to Bob Stone");

  // Back from the picker, then Cancel, forwards nothing.
  ASSERT_TRUE(ui_.longPress(bubble, 0.8));
  ui_.settle();
  ASSERT_TRUE(ui_.tapButton("Forward"));
  ui_.settle();
  forward = forwardList();
  ASSERT_NE(forward, nullptr);
  ASSERT_TRUE(ui_.tapRow(forward->tableView, {0, 0}));
  ASSERT_EQ(requests.size(), 2u);
  clearSent();
  // Back closes the picker alone. The list of conversations remains and needs its own "Cancel"
  // below.
  client->dismissContactView();
  ui_.advance(1.0);
  EXPECT_EQ(forward->presentedViewController(), nullptr);
  ASSERT_TRUE(ui_.tapButton("Cancel"));
  ui_.advance(1.0);
  EXPECT_EQ(chat.presentedViewController(), nullptr);
  // Cancelling must also clear the message held for forwarding, or a chat opened later could still
  // find it waiting.
  EXPECT_EQ(shell_->getFWEvent(), nullptr);
  EXPECT_TRUE(sipSent().empty());

  // The viewer's action list: two typed ids open one room for the message.
  bubble->playImage();
  ui_.settle();
  // The viewer is pushed on the navigation stack and not presented, so it is looked up as the top
  // controller.
  auto* viewer = dynamic_cast<ChatImageViewController*>(chat.navigationController()->topViewController());
  ASSERT_NE(viewer, nullptr);
  viewer->showActionBar();
  ui_.settle();
  ASSERT_EQ(ui_.popovers().size(), 1u);
  auto* list = dynamic_cast<SelectedActionViewController*>(ui_.popovers()[0]->contentViewController());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(ui_.tapRow(list->listActionTable, {0, 0}));  // "Forward"
  ui_.settle();
  ASSERT_EQ(requests.size(), 3u);
  // The action list has to be gone by the time the picker appears over the viewer.
  EXPECT_TRUE(ui_.popovers().empty());
  EXPECT_EQ(viewer->presentedViewController(), picker);
  clearSent();
  // These items hold bare ids and no contact, as when numbers are typed in. They must end in one
  // room just as picked contacts do.
  client->shouldContinueWithMultiContact({navigation::PickedItem(std::string("02002")), navigation::PickedItem(std::string("03003"))});
  ui_.advance(1.0);
  for (const auto& s : sipSent()) EXPECT_EQ(s.find("p1.png"), std::string::npos) << "no copy per contact: " << s;
  EXPECT_TRUE(XMPPService::isMUCChat(shell_->chatViewController()->remoteParty()));
  EXPECT_EQ(shell_->getFWEvent(), pic);
}

// In share mode the panel's keys share the ticked messages: Photos is
// Facebook, Video is e-mail, Voice and Emotion are Twitter; none of them
// opens its picker, sheet or recorder.
TEST_F(ChatShareTest, ShareModeKeysShareInsteadOfAttachingOrRecording) {
  platform::UserDefaults::standard().set("fbusername", "Ann Lee");
  social::FacebookSession::activeSession().openWithUser("Ann Lee", {"publish_actions"});
  Sheet::setAccountConfigured(social::ServiceType::Twitter, true);
  auto a = addMessage(kParty, "one", 20);
  auto& chat = open(kParty);
  // The button is a pointer to member, applied to the open chat in the loop, so one body can serve
  // all four keys.
  struct Case {
    const char* name;
    ui::Button* ChatViewController::*button;
    const char* shared;  // "facebook", "mail" or "twitter"
  };
  const Case cases[] = {
      {"photos", &ChatViewController::buttonPhotos, "facebook"},
      {"video", &ChatViewController::buttonRecordVideo, "mail"},
      {"voice", &ChatViewController::buttonRecordAudio, "twitter"},
      {"emotion", &ChatViewController::buttonEmotion, "twitter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The timeline collects posts over all cases, so each case compares with its own starting
    // count: photos goes from 0 to 1, and the later cases start at 1 and add nothing.
    const size_t posts = social::FacebookTimeline::shared().posts().size();
    chat.enableShareMode(true);
    // Ticked again in each round, because leaving share mode at the end of the previous one
    // cleared the ticks.
    chat.addCheckOject(tagOf(chat, a));
    ui_.advance(1.0);
    // The key's own actions (a full-screen composer of an earlier case leaves
    // the harness window without the tab screens, so no hit test).
    (chat.*(c.button))->sendActions(ui::ControlEvent::TouchUpInside);
    ui_.settle();
    EXPECT_TRUE(ui_.sheets().empty()) << "no source menu";
    EXPECT_TRUE(ui_.popovers().empty()) << "no recorder or emoticons: "
                                        << (ui_.popovers().empty() ? "" : ui_.popovers()[0]->contentViewController()->className());
    EXPECT_EQ(chat.audioRecorder(), nullptr) << "nothing recorded";
    const std::string shared = c.shared;
    EXPECT_EQ(social::FacebookTimeline::shared().posts().size() - posts, shared == "facebook" ? 1u : 0u);
    auto* presented = chat.presentedViewController();
    // Casting a null pointer gives null, so the Facebook case, which presents no composer, passes
    // this check and the next with false on both sides.
    EXPECT_EQ(dynamic_cast<ui::MailComposeViewController*>(presented) != nullptr, shared == "mail");
    EXPECT_EQ(dynamic_cast<Sheet*>(presented) != nullptr, shared == "twitter");
    // Whatever composer is up is cancelled, so nothing is sent and the next case starts from an
    // uncovered chat.
    if (auto* mail = dynamic_cast<ui::MailComposeViewController*>(presented))
      mail->finish(ui::MailComposeViewController::Result::Cancelled);
    if (auto* sheet = dynamic_cast<Sheet*>(presented)) sheet->finish(Sheet::Result::Cancelled);
    while (!ui_.alerts().empty()) ui_.tapAlertButton(ui_.topAlert()->buttonTitleAtIndex(0));
    ui_.advance(1.0);
    EXPECT_EQ(chat.presentedViewController(), nullptr);
    chat.enableShareMode(false);
    ui_.settle();
  }
  // Out of share mode the photos key attaches again.
  chat.buttonPhotos->sendActions(ui::ControlEvent::TouchUpInside);
  ui_.settle();
  // The single sheet is the source menu that had to stay away during share mode.
  EXPECT_EQ(ui_.sheets().size(), 1u);
}

// A location bubble's tap opens the map viewer at the message's coordinate;
// a text without two numbers opens nothing.
TEST_F(ChatShareTest, LocationBubbleOpensTheMapViewerAtItsCoordinate) {
  auto& chat = open(kParty);
  auto* nav = chat.navigationController();
  ASSERT_NE(nav, nullptr);
  struct Case {
    const char* text;
    bool opens;
    // The expected values are float literals widened to double. Near 48 a float can be off by
    // about 0.000002, far more than EXPECT_DOUBLE_EQ allows, so the plain double 48.8584 would not
    // match a coordinate kept in float precision.
    double latitude, longitude;
  };
  // Three texts are refused for different reasons: a lone number, a word in place of the latitude,
  // and 91.5, which is a number but lies beyond the 90 degrees a latitude can reach.
  const Case cases[] = {
      {"48.858400,2.294500", true, 48.8584f, 2.2945f},
      {"-33.856800,151.215300", true, -33.8568f, 151.2153f},
      {"48.858400", false, 0, 0},
      {"north,2.2945", false, 0, 0},
      {"91.5,2.2945", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, kParty,
                                                       NgnSMS::locationSMS(std::string(c.text), ""));
    e->setSeen(true);
    // The chat is already open, so the bubble has to appear through the live update and not
    // through the first load.
    ASSERT_TRUE(history_->addEvent(e));
    ui_.settle();
    auto* bubble = bubbleOf(chat, tagOf(chat, e));
    ASSERT_NE(bubble, nullptr);
    ASSERT_NE(bubble->btnImage(), nullptr);
    // Noted before the tap, so a refused text can be shown to have pushed no screen at all, not
    // merely no map.
    const size_t depth = nav->viewControllers().size();
    ASSERT_TRUE(ui_.tap(bubble->btnImage()));
    ui_.settle();
    auto* map = dynamic_cast<ChatMapViewController*>(nav->topViewController());
    if (!c.opens) {
      EXPECT_EQ(nav->viewControllers().size(), depth);
      EXPECT_EQ(map, nullptr);
      continue;
    }
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->isViewMode());
    EXPECT_DOUBLE_EQ(map->location().latitude, c.latitude);
    EXPECT_DOUBLE_EQ(map->location().longitude, c.longitude);
    // Popped without animation, so the chat is on top again when the next case taps its bubble.
    nav->popViewController(false);
    ui_.settle();
  }
}

// The tick box of share mode does not cover a left-hand avatar, and the
// delete controls of editing do not push a right-hand avatar off the row, in
// both orientations.
TEST_F(ChatShareTest, TickBoxesAndDeleteControlsLeaveTheAvatarsVisible) {
  auto in = addMessage(kParty, "Are we still on for Friday?", 60);
  auto out = addMessage(kParty, "Yes, see you there.", 30, HistoryEventStatus_Outgoing);
  auto& chat = open(kParty);
  auto avatarIn = [&](chat::BaloonCell* cell) {
    // The avatar and the tick box may sit in different parent views, so both frames are converted
    // to the table's coordinates before they are compared.
    auto* a = cell->avatarImageView();
    return a->superview()->convertRect(a->frame(), chat.tableView);
  };
  for (ui::Orientation o : {ui::Orientation::Portrait, ui::Orientation::LandscapeLeft}) {
    SCOPED_TRACE(int(o));
    ui_.rotate(o);
    ui_.settle();
    chat.enableShareMode(true);
    ui_.settle();
    auto* left = bubbleOf(chat, tagOf(chat, in));
    ASSERT_NE(left, nullptr);
    auto* box = left->viewWithTag(601);
    ASSERT_NE(box, nullptr);
    // A hidden box would make the comparison of edges meaningless, so its visibility is a
    // precondition.
    ASSERT_FALSE(box->isHidden());
    // The avatar's left edge must lie at or beyond the box's right edge. Touching is allowed,
    // overlapping is not.
    EXPECT_GE(avatarIn(left).x(), box->superview()->convertRect(box->frame(), chat.tableView).maxX());
    // Share mode ends before editing starts, so the delete controls are measured without tick
    // boxes in the rows.
    chat.enableShareMode(false);
    ui_.settle();

    // The same call switches editing on and off. The second one below restores the table for the
    // next orientation.
    chat.onBarBtnEditOrDoneClick();
    ui_.settle();
    auto* right = bubbleOf(chat, tagOf(chat, out));
    ASSERT_NE(right, nullptr);
    EXPECT_LE(avatarIn(right).maxX(), chat.tableView->bounds().width());
    chat.onBarBtnEditOrDoneClick();
    ui_.settle();
  }
}

TEST_F(ChatShareTest, WhiteboardInvitationJoinsOnlyWithAllItsFields) {
  auto& chat = open(kParty);
  auto* nav = chat.navigationController();
  ASSERT_NE(nav, nullptr);
  struct Case {
    const char* text;
    bool joins;
  };
  // An invitation reads server,port,group,password. The first text lacks the password, the second
  // has a word for its port, and the last is complete and must open the board.
  for (const Case& c : {Case{"10.0.0.5,5570,grp7", false}, Case{"10.0.0.5,port,grp7,pw", false},
                        Case{"10.0.0.5,5570,grp7,pw", true}}) {
    SCOPED_TRACE(c.text);
    auto e = NgnHistoryEvent::createSMSEventWithStatus(
        HistoryEventStatus_Incoming, kParty,
        NgnSMS::initWithString("<?xml version=\"1.0\"?><conference value=\"" + std::string(c.text) + "\" />"));
    e->setSeen(true);
    ASSERT_TRUE(history_->addEvent(e));
    ui_.settle();
    auto* bubble = bubbleOf(chat, tagOf(chat, e));
    ASSERT_NE(bubble, nullptr);
    // The disclosure button is expected on incomplete invitations too. They are refused at the tap
    // and not by leaving the button out.
    auto* disclosure = dynamic_cast<ui::Button*>(bubble->accessoryView().get());
    ASSERT_NE(disclosure, nullptr);
    const size_t depth = nav->viewControllers().size();
    ASSERT_TRUE(ui_.tap(disclosure));
    // One second passes before the check, so a board that opens with a delay would be noticed in
    // the refused cases as well.
    ui_.advance(1.0);
    auto* board = dynamic_cast<WhiteBoardViewController*>(nav->topViewController());
    EXPECT_EQ(board != nullptr, c.joins);
    if (!board) {
      EXPECT_EQ(nav->viewControllers().size(), depth);
      continue;
    }
    // The fields are checked one by one to show that each comma-separated part reaches its own
    // property, with the port as a number.
    EXPECT_EQ(board->server(), "10.0.0.5");
    EXPECT_EQ(board->port(), 5570);
    EXPECT_EQ(board->group(), "grp7");
    EXPECT_EQ(board->groupPass(), "pw");
    EXPECT_TRUE(board->isPartner());
    EXPECT_TRUE(board->isFromMessage());
    nav->popViewController(false);
    ui_.settle();
  }
}

TEST_F(ChatShareTest, VideoBubbleOpensAPlayerOnlyForAFileThatExists) {
  auto e = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, kParty,
                                                     NgnSMS::videoSMS("http://127.0.0.1:9/m/clip.mp4"));
  e->setSeen(true);
  ASSERT_TRUE(history_->addEvent(e));
  auto file = *e->getLocalMediaFile();
  std::filesystem::create_directories(file.parent_path());
  // The bytes are no real movie. That suffices here, because opening the player depends on the
  // file being there, and it forces the bubble to do without a decoded picture.
  std::ofstream(file, std::ios::binary) << "movie bytes";
  ui_.settle();
  auto& chat = open(kParty);
  auto* bubble = bubbleOf(chat, tagOf(chat, e));
  ASSERT_NE(bubble, nullptr);
  // No picture of it decodes, yet the bubble looks like a video: a frame
  // of a screen's shape with the play icon over it.
  ASSERT_NE(bubble->imageView(), nullptr);
  ASSERT_NE(bubble->imageView()->image(), nullptr);
  EXPECT_GE(bubble->imageView()->frame().width(), 100);
  EXPECT_GE(bubble->imageView()->frame().height(), 60);
  bool playIcon = false;
  // The icon is searched among the direct subviews, and a button without a normal image is
  // skipped. The result is accumulated, so a later button cannot undo a match.
  for (const auto& v : bubble->imageView()->subviews())
    if (auto* b = dynamic_cast<ui::Button*>(v.get()); b && b->imageForState(ui::ControlState::Normal))
      playIcon = playIcon || b->imageForState(ui::ControlState::Normal)->name().find("video_start") != std::string::npos;
  EXPECT_TRUE(playIcon) << bubble->imageView()->dump();
  bubble->playMovie();
  ui_.advance(1.0);
  // Kept past the pop, to see it stop.
  auto viewer = std::dynamic_pointer_cast<ChatVideoViewController>(chat.navigationController()->viewControllers().back());
  ASSERT_NE(viewer, nullptr);
  EXPECT_NE(viewer->moviePlayerView(), nullptr);
  EXPECT_TRUE(viewer->isPlaying());
  EXPECT_EQ(viewer->videoURL(), file.string());
  chat.navigationController()->popViewController(false);
  ui_.settle();
  // Leaving the screen must stop playback. The viewer is still alive only because the test holds a
  // shared pointer to it.
  EXPECT_FALSE(viewer->isPlaying());

  // Built directly, without a bubble. A path with no file behind it gives a viewer without a
  // player view.
  auto missing = ChatVideoViewController::initWithNSURL("/nowhere/clip.mp4");
  EXPECT_EQ(missing->moviePlayerView(), nullptr);
}

TEST_F(ChatShareTest, AVideoBubblesMoviePlaysChangingPictures) {
  auto e = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, kParty,
                                                     NgnSMS::videoSMS("http://127.0.0.1:9/m/moving.mp4"));
  e->setSeen(true);
  ASSERT_TRUE(history_->addEvent(e));
  auto file = *e->getLocalMediaFile();
  std::filesystem::create_directories(file.parent_path());
  // A movie that really decodes is needed here, unlike in the test before, because the pictures
  // themselves are compared.
  ASSERT_TRUE(platform::video::writeTestMovie(file, 20, 0.1));
  ui_.settle();
  auto& chat = open(kParty);
  auto* bubble = bubbleOf(chat, tagOf(chat, e));
  ASSERT_NE(bubble, nullptr);
  bubble->playMovie();
  ui_.advance(0.5);
  auto viewer = std::dynamic_pointer_cast<ChatVideoViewController>(chat.navigationController()->viewControllers().back());
  ASSERT_NE(viewer, nullptr);
  auto* player = viewer->moviePlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->playbackState(), platform::video::MoviePlayerController::PlaybackState::Playing);
  auto shown = [&] {
    // Returns a copy of the pixels, so a later picture cannot change what was noted. No picture
    // gives an empty vector.
    auto p = player->pictureView()->currentPicture();
    return p ? p->bgra : std::vector<uint8_t>{};
  };
  const auto earlier = shown();
  const uint64_t count = player->picturesShown();
  // Empty pixels must be ruled out first, or the later check for a change would pass merely
  // because the first picture appeared.
  ASSERT_FALSE(earlier.empty());
  ui_.advance(0.6);
  EXPECT_GE(player->picturesShown(), count + 4);
  // The counter alone would also rise if the same picture were drawn again and again, so the
  // pixels must differ too.
  EXPECT_NE(shown(), earlier);
  EXPECT_TRUE(ui_.isOnScreen(player->view()));
  // Paused with its own button, it stands still.
  ASSERT_TRUE(ui_.tap(player->playButton()));
  EXPECT_EQ(player->playbackState(), platform::video::MoviePlayerController::PlaybackState::Paused);
  const auto paused = shown();
  // The clock runs for as long as it did before the first picture was noted. With playback paused,
  // the pixels have to stay the same.
  ui_.advance(0.5);
  EXPECT_EQ(shown(), paused);
  chat.navigationController()->popViewController(false);
  ui_.settle();
}

TEST_F(ChatShareTest, AvatarOpensTheSendersContactCard) {
  // This test uses a numeric party instead of the shared one, so the card's id can be matched with
  // the sender's.
  auto e = addMessage("0912", "hi", 10);
  auto& chat = open("0912");
  auto* bubble = bubbleOf(chat, tagOf(chat, e));
  ASSERT_NE(bubble, nullptr);
  auto* nav = chat.navigationController();
  ASSERT_TRUE(ui_.tap(bubble->avatarImageView()));
  ui_.advance(1.0);
  auto* card = dynamic_cast<ContactDetailsController*>(nav->topViewController());
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->contact(), nullptr);
  EXPECT_EQ(card->contact()->zevriId().value_or(""), "0912");
}

// Share mode with a tick, the bubble menu, the table's delete mode, and the
// picture viewer with its action list, in both orientations.
TEST_F(ChatShareTest, ScreensInBothOrientations) {
  addMessage(kParty, "Are we still on for Friday?", 120);
  // Larger than the default 24 by 16, so that the picture can be made out in the screenshots. The
  // empty sender keeps the one the event was created with.
  auto pic = addPicture(kParty, HistoryEventStatus_Incoming, {}, {400, 300});
  addMessage(kParty, "Yes, see you there.", 5, HistoryEventStatus_Outgoing);
  auto& chat = open(kParty);
  // Stores a screenshot under the test's own directory and copies it out when the environment
  // variable names a folder, which must already exist. A failed ASSERT in here leaves only this
  // lambda, and the test goes on.
  auto keep = [&](const std::string& name) {
    const auto png = env_.root() / (name + ".png");
    ASSERT_TRUE(ui_.screenshot(png));
    if (const char* dir = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(dir) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  };
  for (auto [orientation, suffix] : {std::pair{ui::Orientation::LandscapeLeft, "landscape"},
                                     std::pair{ui::Orientation::Portrait, "portrait"}}) {
    SCOPED_TRACE(suffix);
    ui_.rotate(orientation);
    ui_.settle();
    // The picture is the second of three messages, so this is row 1 and its tag is 2.
    const int picRow = tagOf(chat, pic) - 1;

    chat.enableShareMode(true);
    ui_.settle();
    auto* ticked = dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, picRow}));
    ASSERT_NE(ticked, nullptr);
    auto* box = ticked->viewWithTag(chat::BaloonCell::kCheckBoxTag);
    ASSERT_NE(box, nullptr);
    // The box itself is tapped here, where other tests call addCheckOject. The cell's mark and the
    // chat's list of ticks are then both checked, as either could change without the other.
    ASSERT_TRUE(ui_.tap(box));
    ui_.settle();
    EXPECT_TRUE(ticked->isCheckBoxChecked());
    EXPECT_TRUE(chat.isCheckAtIndex(picRow + 1));
    keep(std::string("share-mode-") + suffix);
    chat.enableShareMode(false);
    ui_.settle();

    // Fetched again, because leaving share mode may have rebuilt the row.
    auto* bubble = dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, picRow}));
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(ui_.longPress(bubble, 0.8));
    ui_.settle();
    EXPECT_EQ(ui::MenuController::shared().itemTitles(),
              (std::vector<std::string>{"Save", "Forward", "Share", "Delete"}));
    keep(std::string("bubble-menu-") + suffix);
    // The menu is shared and would otherwise stay up in the screenshots that follow.
    ui::MenuController::shared().setMenuVisible(false);

    // Kept so that leaving delete mode can be shown to bring back the same items, not merely to
    // remove "Done".
    const auto items = chat.navigationItem().rightBarButtonItems();
    chat.onBarBtnEditOrDoneClick();
    ui_.settle();
    EXPECT_TRUE(chat.tableView->isEditing());
    ASSERT_NE(chat.navigationItem().rightBarButtonItem(), nullptr);
    EXPECT_EQ(chat.navigationItem().rightBarButtonItem()->title(), "Done");
    keep(std::string("delete-mode-") + suffix);
    chat.onBarBtnEditOrDoneClick();
    ui_.settle();
    EXPECT_FALSE(chat.tableView->isEditing());
    EXPECT_EQ(chat.navigationItem().rightBarButtonItems(), items);

    bubble = dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, picRow}));
    ASSERT_NE(bubble, nullptr);
    bubble->playImage();
    ui_.settle();
    keep(std::string("media-viewer-") + suffix);
    auto* viewer = dynamic_cast<ChatImageViewController*>(
        chat.navigationController() ? chat.navigationController()->topViewController() : nullptr);
    ASSERT_NE(viewer, nullptr);
    viewer->showActionBar();
    ui_.settle();
    keep(std::string("action-list-") + suffix);
    // Turning the device closes the list and shows the picture again at its minimum zoom.
    viewer->handleDoubleTap({12, 8});
    ui_.advance(0.5);
    // Turns to the orientation this round does not test. The next round sets its own at the start,
    // so the order of the rounds does not matter.
    ui_.rotate(orientation == ui::Orientation::Portrait ? ui::Orientation::LandscapeLeft : ui::Orientation::Portrait);
    ui_.settle();
    EXPECT_TRUE(ui_.popovers().empty());
    EXPECT_DOUBLE_EQ(viewer->scrollView()->zoomScale(), 1.0);
    chat.navigationController()->popViewController(false);
    ui_.settle();
  }
}

}  // namespace
