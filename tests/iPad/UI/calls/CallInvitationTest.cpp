// What a call page asks of the web services: invitations into a meeting
// call and the call's whiteboard and document groups, against a local HTTP
// server standing for the operator's service and the group service. The
// calls are made on a stack that is never started.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "iPad/UI/app/shared/PeoplePicker.h"
#include "iPad/UI/contacts/BuddyListContact.h"
#include "iPad/UI/contacts/SelectionCells.h"
#include "messaging/NgnFriendService.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Navigation.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/PDFExampleViewController.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/addressbook/Person.h"
#include "stack/binding/SipCallback.h"
#include "tests/iPad/UI/calls/CallPagesNavigation.h"
#include "tests/iPad/UI/app/ShellFixture.h"
#include "tests/support/LocalHttpServer.h"

namespace {

using platform::ui::ProgressOverlay;

// Both the meeting details and the invitations are posted to this one path; the handler tells them
// apart by the x field at the start of the body.
constexpr char kServicePath[] = "/service/syncx.php";

// Reads one field of a form body. Putting "&" before both the body and the name lets the first
// field match and keeps "id" from matching inside "meeting_id". For "x=780&meeting_id=4711" the
// key "&meeting_id=" is found at 6, the value starts at 18 and runs to the end.
std::string field(const std::string& body, const std::string& name) {
  std::string key = "&" + name + "=";
  std::string text = "&" + body;
  auto at = text.find(key);
  // A missing field and an empty one both come back as an empty string.
  if (at == std::string::npos) return {};
  at += key.size();
  const std::string& body_ = text;
  // Without a further "&" the length is huge and substr stops at the end of the text. The true
  // turns a bare "+" into a blank, so a plus sign survives only if the sender escaped it.
  return httplib::detail::decode_url(body_.substr(at, body_.find('&', at) - at), true);
}

// Each test opens a call page with page(), acts on it, and then checks what reached the local
// server (requests_, groupRequests_) and what was handed to the SIP sender (sent_). The replies
// are strings that a test sets before the step that needs them.
class CallInvitationTest : public shelltest::ShellTest {
 protected:
  CallPagesNavigation navigation_;
  void SetUp() override {
    ShellTest::SetUp();
    // The navigation is installed as a plain pointer to a member, so TearDown has to take it out
    // again before the fixture goes.
    navigation::ScreenNavigation::install(&navigation_);
    // Handlers run on the server's own threads, so everything they share with the test is touched
    // under mutex_. The routes are set up before the server starts.
    http_.server().Post(kServicePath, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // The meeting page asks for its meeting's details: no invitation.
      if (req.body.rfind("x=760&", 0) == 0) {
        // Returning before the push keeps this request out of requests_; otherwise the tests that
        // expect exactly one invitation would count it too.
        res.set_content(R"({"code":1,"meeting":{"topic":"Budget","participants":[]}})", "application/json");
        return;
      }
      requests_.push_back(req.body);
      // The reply is read when the request arrives, so a test can change reply_ between two
      // invitations.
      res.set_content(reply_, "application/json");
    });
    std::string groups = NgnWebServiceUtils::kGroupServicePath;
    // Answered but not recorded: groupRequests_ holds only what was posted to
    // requestGroupForMCUClient.php.
    http_.server().Post(groups + "requestGroupMCU.php",
                        [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    http_.server().Post(groups + "requestGroupForMCUClient.php",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          std::lock_guard lock(mutex_);
                          groupRequests_.push_back(req.body);
                          res.set_content(groupReply_, "text/plain");
                        });
    // If the server does not start, GoogleTest skips the test body but still runs TearDown, which
    // therefore has to cope with a null call_.
    ASSERT_TRUE(http_.start());
    NgnWebServiceEnvironment environment;
    environment.ownId = [] { return std::string("4242"); };
    environment.passwordDigest = [] { return std::string("digest"); };
    environment.webUrl = [this](const std::string& path) { return http_.url(path); };
    environment.whiteboardHost = [this] { return http_.url("").substr(std::string("http://").size()); };
    NgnWebServiceUtils::setEnvironment(environment);
    // Takes the place of real SIP sending: it notes the recipient and the text, ignores the third
    // argument and reports success.
    iTulvexMessageManager::setSipSender([this](const std::string& to, const std::string& text, const std::string&) {
      std::lock_guard lock(mutex_);
      sent_.push_back({to, text});
      return true;
    });
    // The stack is given the address of callback_, which is declared before stack_ and call_ and
    // so is destroyed after both.
    stack_ = NgnSipStack::initWithSipCallback(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  }
  void TearDown() override {
    // The sender and the environment hold lambdas that capture this fixture, so they are removed
    // first, before anything they use is taken down.
    iTulvexMessageManager::setSipSender(nullptr);
    NgnWebServiceUtils::resetEnvironment();
    // The pages are hidden and the fades run out before the manager is reset, since the windows
    // hold their pages until then.
    for (auto& [id, p] : ConferencePageViewManager::shareInstance().sessionConferenceViews()) p->hide();
    ui_.advance(1.0);  // the fades end and the windows let go of their pages
    ConferencePageViewManager::shareInstance().reset();
    // Only the latest call is known here. A test that opens several pages has to end the earlier
    // calls itself, as the board invitation test does in its loop.
    if (call_) call_->keepAlive(false);
    call_.reset();
    ProgressOverlay::reset();
    http_.stop();
    ShellTest::TearDown();
    navigation::ScreenNavigation::install(nullptr);
  }

  // The shown page of a call to `party` ("number#meeting" for a meeting).
  CallPage* page(const std::string& party, bool video) {
    // Replaces call_, so the fixture follows one call at a time.
    call_ = video ? NgnAVSession::makeAudioVideoCallWithRemoteParty(party, stack_)
                  : NgnAVSession::makeAudioCallWithRemoteParty(party, stack_);
    // The page belongs to the conference view, which the manager hands out for this call. The
    // pointer returned below is borrowed and must not be used after TearDown resets the manager.
    auto conference = ConferencePageViewManager::conferencePageView(call_);
    conference->show();
    ui_.settle();
    CallPage* callPage = conference->callPage();
    callPage->remotePartyName = "sip:bob@127.0.0.1";
    return callPage;
  }
  std::vector<std::string> requests() {
    // Returns a copy made under the lock, so a caller can index it while the server goes on
    // adding. Don't call it with mutex_ already held: the mutex is not recursive and the thread
    // would block itself.
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // A meeting's video page in call, its toolbar (the Invite button) shown.
  CallPage* inMeeting() {
    // The middle part, 4711, is the meeting id that the invitations are expected to carry.
    CallPage* shown = page("mcu#4711#alice", true);
    // Both states are set before updateViewAndState, so that the refresh finds the call connected;
    // the second that follows gives the toolbar time to appear.
    call_->setState(INVITE_STATE_INCALL);
    call_->setConnectionState(CONN_STATE_CONNECTED);
    shown->updateViewAndState();
    ui_.advance(1.0);
    return shown;
  }
  // The picker's row of the person named `name`.
  std::optional<platform::ui::IndexPath> rowNamed(BuddyListContact& list, const std::string& name) {
    auto* t = list.buddyTableForPrivateContact.get();
    // Goes through the sections in order and returns the first match. A row whose cell is null or
    // not a SubCell is passed over.
    for (int sec = 0; sec < t->numberOfSections(); ++sec)
      for (int r = 0; r < t->numberOfRows(sec); ++r)
        if (auto* cell = dynamic_cast<SubCell*>(t->cellForRow({sec, r})); cell && cell->itemText->text() == name)
          return platform::ui::IndexPath{sec, r};
    return std::nullopt;
  }
  void picture(const std::string& name) {
    // The picture goes into the test's own folder. If ITULVEX_UI_PICTURES names a folder it is
    // copied there too, replacing an older one; that folder has to exist, or copy_file throws.
    auto png = env_.root() / (name + ".png");
    ASSERT_TRUE(ui_.screenshot(png));
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // Gives up after 10 seconds and returns false, so callers wrap it in ASSERT_TRUE where the next
  // step depends on it. The condition takes any lock it needs itself.
  bool waitFor(const std::function<bool()>& done) { return env_.runUntil(done, platform::seconds(10)); }
  bool waitOverlay(ProgressOverlay::Kind kind) {
    // An overlay left from an earlier step satisfies this at once, so dismiss it before waiting
    // for the same kind again.
    return waitFor([&] { return ProgressOverlay::kind() == kind; });
  }

  // Declared first and therefore destroyed after the mutex and the lists its handlers use. That is
  // why TearDown stops the server explicitly instead of leaving it to the destructor.
  testsupport::LocalHttpServer http_;
  std::mutex mutex_;
  std::string reply_ = R"({"code":1})";
  std::string groupReply_;
  std::vector<std::string> requests_, groupRequests_;
  // Recipient and text of each message, in the order sent.
  std::vector<std::pair<std::string, std::string>> sent_;
  SipCallback callback_;
  std::shared_ptr<NgnSipStack> stack_;
  std::shared_ptr<NgnAVSession> call_;
};

TEST_F(CallInvitationTest, ATypedNumberGoesWithoutBlanksAndLeadingPlus) {
  CallPage* video = page("mcu#4711#alice", true);
  // Blanks and the line break go from both ends, then the leading plus: " +4412 \n" becomes "4412"
  // and is sent as "sip:4412".
  video->invitePSTN(" +4412 \n");
  ASSERT_TRUE(waitOverlay(ProgressOverlay::Kind::Success));
  EXPECT_EQ(ui_.overlayStatus(), "Invite successfully, please wait for him/her to join the conference!");
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(field(requests()[0], "x"), "780");
  EXPECT_EQ(field(requests()[0], "meeting_id"), "4711");
  EXPECT_EQ(field(requests()[0], "invitee"), "sip:4412");

  // Clears the first success, which would otherwise end the next wait before the second request is
  // made.
  ProgressOverlay::dismiss();
  video->invitePSTN("+44+12");
  ASSERT_TRUE(waitOverlay(ProgressOverlay::Kind::Success));
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(field(requests()[1], "invitee"), "sip:44+12") << "only the leading plus goes";

  // Once the blanks and the plus are gone nothing is left, so the error appears without asking the
  // server.
  video->invitePSTN("  + ");
  ui_.settle();
  EXPECT_EQ(ui_.overlayKind(), ProgressOverlay::Kind::Error) << "an empty number is refused";
  // Background work is finished before counting, so that a request still in the queue could not
  // slip past the check.
  platform::dispatch::drainGlobal();
  EXPECT_EQ(requests().size(), 2u) << "and not sent";
}

TEST_F(CallInvitationTest, AMixedListMakesOneListRequestThenSingleOnes) {
  CallPage* video = page("mcu#4711#alice", true);
  // Three forms of invitee: a contact that is a platform user, a bare user id, and a person from
  // the address book with a phone number.
  auto user = NgnContact::initWithZEVRIUser(std::string("u1"), std::string("u1"), std::string("Uma"), {}, {});
  platform::addressbook::PersonRecord record;
  record.formattedName = "Pat";
  record.phones = {{"CELL", "+44 20 7946 0000"}};
  auto person = NgnContact::initWithABRecordRef(std::make_shared<platform::addressbook::Person>("card", 0, record));
  video->inviteContacts({user, std::string("u2"), person});
  ASSERT_TRUE(waitFor([&] { return requests().size() == 2; }));
  // The list is made of pairs, each id followed by 0, so two users give four comma-separated
  // parts.
  EXPECT_EQ(field(requests()[0], "invitee"), user->zevriId().value_or("") + ",0,u2,0")
      << "the platform users in one request: " << requests()[0];
  EXPECT_EQ(field(requests()[1], "invitee_type"), "2") << "then the phone contact";
  // "+44 20 7946 0000" is expected as its digits alone, 442079460000. The search leaves open what
  // stands around them.
  EXPECT_NE(field(requests()[1], "invitee").find("442079460000"), std::string::npos) << requests()[1];

  // A refusal reads differently for a list and for one person.
  reply_ = R"({"code":0,"err":6090})";
  // One person, but passed as a list: the wording depends on the method called, not on how many
  // are invited.
  video->inviteContacts({std::string("u3")});
  ASSERT_TRUE(waitFor([&] { return !ui_.alerts().empty(); }));
  EXPECT_EQ(ui_.topAlert()->message(),
            "Error happened when you invite the participant to this conference, please try later!");
  // The first alert has to go before the next invitation; the wait below only asks whether there
  // is an alert and would accept the old one.
  ui_.topAlert()->dismissWithClickedButtonIndex(0, false);
  video->inviteContact(user);
  ASSERT_TRUE(waitFor([&] { return !ui_.alerts().empty(); }));
  EXPECT_EQ(ui_.topAlert()->message(),
            "You can not invite the participant because we cannot push to server now, please try  later!");
}

TEST_F(CallInvitationTest, TheNumberPromptInvitesWhatWasTyped) {
  CallPage* video = page("mcu#4711#alice", true);
  // Takes the way a person would: the sheet, the prompt, typing, Invite. The typed "+4412" has to
  // end up as "sip:4412", just as when invitePSTN is called directly.
  video->showInviteSheet();
  ASSERT_TRUE(ui_.tapSheetButton("Invite Normal Phone"));
  auto* prompt = ui_.topAlert();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->tag(), CallPage::kNumberPromptTag);
  ASSERT_TRUE(ui_.typeText(prompt->textFieldAtIndex(0), "+4412"));
  ASSERT_TRUE(ui_.tapAlertButton("Invite"));
  ASSERT_TRUE(waitFor([&] { return requests().size() == 1; }));
  EXPECT_EQ(field(requests()[0], "invitee"), "sip:4412");
}

// The Invite button of a meeting's video page, "Invite Zevri/Tulvex Users":
// the contact picker with tick boxes; Done invites the ticked people in
// one request and closes the picker; Back closes it inviting no one.
TEST_F(CallInvitationTest, TheInviteButtonsUsersPickerInvitesTheTickedPeople) {
  // The friends are added before the picker opens. Bob is never ticked; he is there to show that
  // only ticked people are invited.
  auto& friends = *engine_->getFriendService();
  friends.AddContact("01002", "bob", "Bob", "", "", "");
  friends.AddContact("01003", "carol", "Carol", "", "", "");
  auto* video = dynamic_cast<VideoCallViewController*>(inMeeting());
  ASSERT_TRUE(video);
  // Opens the picker and waits until Carol's row is listed. It is used twice, because Done and
  // Back each close the picker.
  auto openPicker = [&]() -> BuddyListContact* {
    // The toolbar hides a while after the last touch; a tap on the video
    // brings it back.
    if (video->viewToolbar->isHidden()) {
      platform::ui::Rect screen = platform::ui::Screen::bounds();
      ui_.tapAt({screen.midX(), screen.midY()});
      ui_.advance(1.0);
    }
    // ASSERT cannot be used in a lambda that returns a value. The comma records the failure first
    // and then returns null, which the caller asserts on.
    if (!ui_.tap(video->buttonToolBarInvite.get())) return ADD_FAILURE() << "no Invite button", nullptr;
    if (!ui_.tapSheetButton("Invite Zevri/Tulvex Users")) return ADD_FAILURE() << "no Invite sheet", nullptr;
    ui_.advance(1.0);
    auto* picker = dynamic_cast<BuddyListContact*>(video->presentedViewController());
    if (!picker) return ADD_FAILURE() << "no picker", nullptr;
    // The list is gathered on a pool and shown after a short delay.
    env_.runUntil(
        [&] {
          // Each round moves the UI time on by the list's coalescing delay, so that a reload
          // waiting for it comes due. The result of the wait is not used here; the test checks for
          // the row itself.
          ui_.advance(BuddyListContact::kCoalesceSeconds);
          return rowNamed(*picker, "Carol").has_value();
        },
        platform::seconds(10));
    return picker;
  };
  auto* picker = openPicker();
  ASSERT_TRUE(picker) << ui_.dump();
  EXPECT_FALSE(picker->isSingle()) << "tick boxes on the rows";
  // Checked first because the next line dereferences the optional.
  ASSERT_TRUE(rowNamed(*picker, "Carol"));
  ASSERT_TRUE(ui_.tapRow(picker->buddyTableForPrivateContact.get(), *rowNamed(*picker, "Carol")));
  ui_.settle();
  ASSERT_EQ(picker->checkedContacts.size(), 1u);
  ASSERT_TRUE(ui_.isOnScreen(picker->doneBtn.get()));
  // The screen is left in landscape after the loop, so tapping Done and opening the picker again
  // both happen in that orientation.
  for (auto [o, name] : {std::pair{platform::ui::Orientation::Portrait, "invite-users-portrait"},
                         std::pair{platform::ui::Orientation::LandscapeLeft, "invite-users-landscape"}}) {
    ui_.rotate(o);
    ui_.settle();
    EXPECT_TRUE(ui_.isOnScreen(picker->doneBtn.get())) << name;
    picture(name);
  }
  ASSERT_TRUE(ui_.tap(picker->doneBtn.get()));
  ASSERT_TRUE(waitFor([&] { return requests().size() == 1; }));
  // Carol's id with its 0, and nothing for Bob.
  EXPECT_EQ(field(requests()[0], "invitee"), "01003,0") << requests()[0];
  ui_.advance(1.0);
  EXPECT_FALSE(video->presentedViewController()) << "Done closes the picker";
  ASSERT_TRUE(waitOverlay(ProgressOverlay::Kind::Success));
  ProgressOverlay::dismiss();

  // The earlier pointer belongs to a picker that has been closed, so it is replaced and not used
  // again.
  picker = openPicker();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(ui_.tap(picker->backBtn.get()));
  ui_.advance(1.0);
  EXPECT_FALSE(video->presentedViewController());
  // Lets any background request finish first; the count staying at 1 then shows that Back sent
  // none.
  platform::dispatch::drainGlobal();
  EXPECT_EQ(requests().size(), 1u) << "Back invites no one";
}

// "Invite Normal Phone in Contacts": the address book's people; a person
// of two numbers is asked which, the number prompt comes filled in, and
// Invite sends it as a phone invitation.
TEST_F(CallInvitationTest, TheInviteButtonsAddressBookPickerInvitesTheChosenNumber) {
  auto book = env_.root() / "book";
  std::filesystem::create_directories(book);
  // One card with two numbers, so that the page has to ask which one is meant. The lines end in
  // CRLF, as the vCard format requires.
  std::ofstream(book / "pat.vcf") << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Pine;Pat;;;\r\nFN:Pat Pine\r\n"
                                     "TEL;TYPE=CELL:+44 555 0101\r\nTEL;TYPE=WORK:+44 555 0202\r\nEND:VCARD\r\n";
  platform::addressbook::AddressBook::setFolder(book);
  auto* video = dynamic_cast<VideoCallViewController*>(inMeeting());
  ASSERT_TRUE(video);
  ASSERT_TRUE(ui_.tap(video->buttonToolBarInvite.get()));
  ASSERT_TRUE(ui_.tapSheetButton("Invite Normal Phone in Contacts"));
  ui_.advance(1.0);
  // This picker is presented by the conference view, whereas the users' picker is presented by the
  // video page itself; looking for it on the page would find nothing.
  auto* conference = video->conferenceView();
  ASSERT_TRUE(conference);
  auto* picker = dynamic_cast<PeoplePickerNavigationController*>(conference->presentedViewController());
  ASSERT_TRUE(picker) << ui_.dump();
  ASSERT_EQ(picker->names(), std::vector<std::string>{"Pat Pine"});
  for (auto [o, name] : {std::pair{platform::ui::Orientation::Portrait, "invite-address-book-portrait"},
                         std::pair{platform::ui::Orientation::LandscapeLeft, "invite-address-book-landscape"}}) {
    ui_.rotate(o);
    ui_.settle();
    picture(name);
  }
  ASSERT_TRUE(ui_.tapRow(picker->tableView(), {0, 0}));
  ui_.advance(1.0);
  EXPECT_FALSE(conference->presentedViewController()) << "the picker goes";
  ASSERT_TRUE(ui_.topSheet());
  EXPECT_EQ(ui_.topSheet()->title(), "Invite to conference");
  ASSERT_EQ(ui_.topSheet()->buttonTitles().size(), 3u);
  // Index 1 is the second number, the one ending in 0202, so a page that just took the person's
  // first number would fail the check below.
  ASSERT_TRUE(ui_.tapSheetButton(ui_.topSheet()->buttonTitles()[1]));
  auto* prompt = ui_.topAlert();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->tag(), CallPage::kNumberPromptTag);
  // Only the digits at the end are looked for, which leaves room for a country code in front.
  EXPECT_NE(prompt->textFieldAtIndex(0)->text().find("5550202"), std::string::npos)
      << prompt->textFieldAtIndex(0)->text();
  // Nothing is typed: the number sent is the one the prompt was filled with.
  ASSERT_TRUE(ui_.tapAlertButton("Invite"));
  ASSERT_TRUE(waitFor([&] { return requests().size() == 1; }));
  EXPECT_EQ(field(requests()[0], "invitee"), "sip:445550202") << requests()[0];
  // The folder was set on the class and not on an object of this test, so it is put back for the
  // tests that follow.
  platform::addressbook::AddressBook::reset();
}

TEST_F(CallInvitationTest, AFourItemGroupOpensTheWhiteboardAndInvitesThePeer) {
  // The values are chosen to be awkward: a port with a fraction, and markup characters in the
  // group and its password.
  groupReply_ = R"({"Host":"wb.local","Port":"8080.9","group":"g<1>","groupPassword":"p&\"1"})";
  CallPage* audio = page("bob", false);
  // A call to "bob" has no meeting id, so the conference id set here is what the group request has
  // to carry.
  call_->setConf_id(std::string("conf-7"));
  // The second true makes the page send the peer an invitation. With false, as in the later tests
  // of a member's invitation, the board opens and nothing is sent.
  audio->showWhiteboardView(true, true);
  // The message goes out after the group reply has come in, so once it is seen the request has
  // been made and the board can be checked.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex_);
    return !sent_.empty();
  }));
  auto board = audio->whiteBoadController;
  ASSERT_TRUE(board);
  EXPECT_EQ(board->port(), 8080) << "the fraction is dropped";
  // The reply names no extra host. In the message below, that empty last place shows as the comma
  // before the closing quote.
  EXPECT_EQ(board->exHost(), "");
  EXPECT_TRUE(board->isFromCall());
  EXPECT_EQ(audio->presentedViewController(), board.get());
  EXPECT_EQ(field(groupRequests_.at(0), "meeting_id"), "conf-7") << "the conference id without meeting";
  EXPECT_EQ(sent_[0].first.rfind("sip:bob@", 0), 0u) << sent_[0].first;
  // The values are escaped for XML: g<1> becomes g&lt;1&gt; and p&"1 becomes p&amp;&quot;1.
  // Unescaped, the quote would end the attribute early.
  EXPECT_EQ(sent_[0].second,
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n <conference value=\"wb.local,8080,g&lt;1&gt;,"
            "p&amp;&quot;1,\" id=\"conf-7\" />");

  audio->showWhiteboardView(true, true);
  ui_.settle();
  EXPECT_EQ(sent_.size(), 1u) << "on screen already: nothing";

  // Opened again in the same call: no request, and an empty id.
  audio->dismissViewController(false);
  ui_.settle();
  // The group from the first opening is used again. No server reply is needed, so settling is
  // enough and the message is there without a wait.
  audio->showWhiteboardView(true, true);
  ui_.settle();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(groupRequests_.size(), 1u);
  EXPECT_NE(sent_[1].second.find("id=\"\""), std::string::npos) << sent_[1].second;

  // The document editor of the same call asks for its own group.
  audio->showDocumentFileManagerView(true, true);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex_);
    return sent_.size() == 3;
  }));
  // The editor gets the group name as the server gave it; only the text of the message is escaped.
  // That message uses a different element from the board's and has no trailing comma.
  EXPECT_EQ(audio->DocumentFileManagerView->groupname(), "g<1>");
  EXPECT_NE(sent_[2].second.find("<conference_mo_open value=\"wb.local,8080,g&lt;1&gt;,p&amp;&quot;1\" id=\"conf-7\""),
            std::string::npos)
      << sent_[2].second;
}

// The board opened, closed and opened again from the page's button. A
// meeting's invitation names the meeting every time: the MCU hands it to all
// members, and one without the id would be kept there as a chat message
// from the MCU. Between two people the audio page's second one has no id.
TEST_F(CallInvitationTest, AMeetingsBoardInvitationNamesTheMeetingEveryTime) {
  groupReply_ = R"({"Host":"wb.local","Port":"8080","group":"g5","groupPassword":"p5"})";
  reply_ = R"({"code":1,"mcu_id":118})";  // the meeting's MCU
  // Each case gives the id expected in the first and in the second invitation of the same call.
  const struct {
    const char* name;
    const char* party;
    bool video;
    const char* firstId;
    const char* secondId;
  } cases[] = {{"audio call between two", "bob", false, "conf-2", ""},
               {"audio meeting", "mcu#4711#alice", false, "4711", "4711"},
               {"video meeting", "mcu#4711#alice", true, "4711", "4711"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      sent_.clear();
    }
    CallPage* shown = page(c.party, c.video);
    // Set in the meetings as well, where the id sent still has to be 4711 and not this one.
    call_->setConf_id(std::string("conf-2"));
    call_->setState(INVITE_STATE_INCALL);
    call_->setConnectionState(CONN_STATE_CONNECTED);
    shown->updateViewAndState();
    ui_.advance(1.0);
    // The page is either an audio or a video page, so one of the two casts gives null and the
    // other supplies the button.
    platform::ui::Button* boardButton = nullptr;
    if (auto* audio = dynamic_cast<AudioCallViewController*>(shown)) boardButton = audio->buttonWB.get();
    if (auto* video = dynamic_cast<VideoCallViewController*>(shown)) boardButton = video->buttonToolBarWhiteBoard.get();
    ASSERT_TRUE(boardButton);
    for (const char* id : {c.firstId, c.secondId}) {
      // Taken before the tap, so the wait below ends when exactly one more message has gone out.
      const size_t before = sent_.size();
      ASSERT_TRUE(ui_.tap(boardButton)) << ui_.dump();
      ASSERT_TRUE(waitFor([&] {
        ui_.settle();
        std::lock_guard lock(mutex_);
        return sent_.size() == before + 1;
      }));
      // The quotes are part of what is searched for, so the empty id matches only id="" and not a
      // message that carries some other id.
      EXPECT_NE(sent_.back().second.find(std::string("id=\"") + id + "\""), std::string::npos)
          << sent_.back().second;
      // The person leaves the board for the call again.
      shown->dismissViewController(false);
      ui_.advance(1.0);
    }
    shown->closeView();  // the call ends: its board goes with it
    ui_.advance(1.0);
    // The next case's page() replaces call_, and TearDown ends only the last call, so each one is
    // ended here.
    call_->keepAlive(false);
  }
}

TEST_F(CallInvitationTest, NoGroupMeansAnAlertAndNothingSent) {
  // Host and port are there but group and password are missing, so there is nothing to join.
  groupReply_ = R"({"Host":"wb.local","Port":"8080"})";
  CallPage* video = page("bob", true);
  call_->setConf_id(std::string("conf-8"));
  video->showWhiteboardView(true, true);
  ASSERT_TRUE(waitFor([&] { return !ui_.alerts().empty(); }));
  // The server was asked once; it is the incomplete answer that leads to the alert, with no second
  // attempt.
  EXPECT_EQ(groupRequests_.size(), 1u);
  EXPECT_EQ(ui_.topAlert()->message(), "Can't connect white board server! Please try later...");
  EXPECT_FALSE(video->presentedViewController());
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(sent_.empty());
}

// A member's board or documents invitation (one who joined late opening
// them, say) leaves a presentation the person follows on screen: nothing is
// asked or shown over it. With the viewer closed, the next one opens.
TEST_F(CallInvitationTest, AMembersInvitationLeavesAPresentationOnScreen) {
  groupReply_ = R"({"Host":"wb.local","Port":"8080","group":"g1","groupPassword":"p1"})";
  CallPage* shown = page("bob", false);
  call_->setConf_id(std::string("conf-9"));
  // The viewer is shown inside a navigation controller, so the page's presented controller is the
  // navigation controller. Whether the viewer is on screen is told by its view having a window.
  auto viewer = PDFExampleViewController::initWithDocument("");
  auto nav = std::make_shared<platform::ui::NavigationController>(viewer);
  shown->presentViewController(nav, false);
  ui_.settle();
  ASSERT_TRUE(viewer->isViewLoaded() && viewer->view()->window());

  // False as the second argument stands for an invitation that came from a member.
  shown->showWhiteboardView(true, false);
  shown->showDocumentFileManagerView(true, false);
  // There is no event to wait for when nothing should happen, so the UI is given a second in which
  // a wrong request or screen could appear.
  ui_.advance(1.0);
  ui_.settle();
  EXPECT_EQ(shown->presentedViewController(), nav.get()) << "the viewer stays";
  EXPECT_TRUE(viewer->view()->window());
  EXPECT_TRUE(groupRequests_.empty()) << "nothing asked for meanwhile";

  // The viewer closed, a member's invitation opens the board.
  shown->dismissViewController(false);
  ui_.settle();
  ASSERT_FALSE(viewer->view()->window());
  // The same call as before; the only difference is that the viewer is gone, so it was the viewer
  // that held the board back.
  shown->showWhiteboardView(true, false);
  ASSERT_TRUE(waitFor([&] {
    ui_.settle();
    return shown->whiteBoadController && shown->presentedViewController() == shown->whiteBoadController.get();
  }));
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(sent_.empty()) << "a member's invitation is not sent back";
}

// Between two people (no X-Conference: the conference id is the call's own
// Call-ID) the other one left the presentation for the board or the
// documents: the invitation takes the viewer's place, also over the
// documents the viewer was opened on.
TEST_F(CallInvitationTest, BetweenTwoPeopleAnInvitationTakesThePresentationsPlace) {
  groupReply_ = R"({"Host":"wb.local","Port":"8080","group":"g2","groupPassword":"p2"})";
  CallPage* shown = page("bob", false);
  // Only the Call-ID is set and no conference id, and the page then reports the Call-ID as its id.
  // This is what sets this call apart from the conference in the test before.
  call_->setCall_id(std::string("a1b2c3@127.0.0.1"));
  ASSERT_EQ(shown->callId(), "a1b2c3@127.0.0.1");
  struct Case {
    const char* name;
    bool board;
    bool overDocuments;
  };
  for (const Case& c : {Case{"board over the viewer", true, false}, Case{"documents over the viewer", false, false},
                        Case{"board over the documents and their viewer", true, true}}) {
    SCOPED_TRACE(c.name);
    // The controller that presents the viewer: the page itself, or in the last case the documents,
    // which gives a chain of page, documents and viewer.
    platform::ui::ViewController* under = shown;
    if (c.overDocuments) {
      shown->showDocumentFileManagerView(true, false);
      ASSERT_TRUE(waitFor([&] {
        ui_.settle();
        return shown->DocumentFileManagerView && shown->DocumentFileManagerView->view()->window();
      }));
      ui_.advance(1.0);
      under = shown->DocumentFileManagerView.get();
    }
    auto viewer = PDFExampleViewController::initWithDocument("");
    auto nav = std::make_shared<platform::ui::NavigationController>(viewer);
    under->presentViewController(nav, false);
    ui_.settle();
    ASSERT_TRUE(viewer->isViewLoaded() && viewer->view()->window());

    if (c.board)
      shown->showWhiteboardView(true, false);
    else
      shown->showDocumentFileManagerView(true, false);
    // Looked up afresh at every use, because the controller may only come into being during the
    // wait.
    auto asked = [&]() -> platform::ui::ViewController* {
      if (c.board) return shown->whiteBoadController.get();
      return shown->DocumentFileManagerView.get();
    };
    EXPECT_TRUE(waitFor([&] {
      ui_.advance(0.5);
      // A controller kept from an earlier case would also be non-null, so it must be the one
      // presented and in a window, and the viewer must have left its own.
      return asked() && shown->presentedViewController() == asked() && asked()->view()->window() &&
             !viewer->view()->window();
    })) << ui_.dump();
    // Asks for the controller again before using it: the expectation above does not stop the test,
    // so it may still be null.
    EXPECT_FALSE(asked() && asked()->presentedViewController()) << "nothing stays over it";
    {
      // The block releases the lock before the UI runs again; the sender takes the same mutex.
      std::lock_guard lock(mutex_);
      EXPECT_TRUE(sent_.empty()) << "the other one's invitation is not sent back";
    }
    // Back to the call for the next case.
    shown->dismissViewController(false);
    // Dismissing from the page and letting the animation end leaves it bare, which is checked
    // because the next case presents on it again.
    ui_.advance(1.0);
    ASSERT_FALSE(shown->presentedViewController());
  }
}

}  // namespace
