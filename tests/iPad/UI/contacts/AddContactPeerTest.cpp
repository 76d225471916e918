// A friend request end to end: the client registers as alice with
// kamailio, whose registration answer names the operator stand-in as the
// web server; the add form adds 1002 there and the friend request reaches
// 1002, a binding stack of ours registered with the same kamailio, as a
// SIP MESSAGE of "application/cmd+xml".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/contacts/AddContactViewController.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "messaging/NgnFriendService.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/iPad/UI/calls/CallPagesNavigation.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/PlatformTestEnv.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using platform::test::PlatformTestEnv;
using stacktest::RecordedEvent;

class AddContactPeerTest : public ::testing::Test {
 protected:
  // No shell here: the card's calls are placed as the shell places them.
  AddContactPeerTest() { navigation::ScreenNavigation::install(&navigation_); }
  // The installed pointer refers to a member, which is destroyed once this body has run, so it is
  // cleared here first.
  ~AddContactPeerTest() override { navigation::ScreenNavigation::install(nullptr); }

  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    // The accounts are the directory the search finds people in: "User 01001", "User 1002" and
    // "User 01003". The SIP logins are set apart from these, in the kamailio options below.
    for (const char* id : {"01001", "1002", "01003"}) {
      standin::Account a;
      a.id = id;
      a.accountName = id;
      a.password = "secret";
      a.name = std::string("User ") + id;
      standin_.addAccount(a);
    }
    stacktest::KamailioOptions options;
    options.users = "alice:secret 1002:secret 01003:secret";
    options.registerReply = "X-Web: " + standin_.hostPort() + "\r\nX-ID: 1001";
    std::string error;
    kamailio_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_NE(kamailio_, nullptr) << error;

    NgnEngine::Options engineOptions;
    engineOptions.documents = env_.home() / "Documents";
    std::filesystem::create_directories(engineOptions.documents);
    engine_ = NgnEngine::resetInstance(engineOptions);
    engine_->start();
    auto* config = engine_->getConfigurationService();
    // The identity, realm, proxy and port are all set before registerIdentity() below. The port is
    // read from the running kamailio, not fixed.
    config->setStringWithKey(NETWORK_REALM, "127.0.0.1");
    config->setStringWithKey(IDENTITY_IMPI, "alice");
    config->setStringWithKey(IDENTITY_PASSWORD, "secret");
    config->setStringWithKey(NETWORK_PCSCF_HOST_2, "127.0.0.1");
    config->setIntWithKey(NETWORK_PCSCF_PORT, kamailio_->port());
    config->setStringWithKey(NETWORK_TRANSPORT, "udp");
    config->setBoolWithKey(NATT_USE_STUN, false);
    // Added before registering, so that an early answer is not missed. Only REGISTRATION_OK raises
    // the flag; on a refusal the wait below runs into its ten seconds and prints kamailio's log.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
          if (auto e = n.objectAs<NgnRegistrationEventArgs>(); e && e->eventType() == REGISTRATION_OK)
            registered_ = true;
        });
    sip_ = engine_->getSipService();
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(env_.runUntil([this] { return registered_; }, platform::seconds(10))) << kamailio_->log();

    registerPeer(friend_, "1002");

    // A bare controller at the bottom of the stack: a test knows that a form has left when this
    // one is on top again.
    root_ = std::make_shared<platform::ui::ViewController>();
    nav_ = std::make_shared<platform::ui::NavigationController>(root_);
    window_ = std::make_shared<platform::ui::Window>();
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    ui_.settle();
  }

  void TearDown() override {
    if (window_) window_->setRootViewController(nullptr);
    window_.reset();
    nav_.reset();
    platform::dispatch::drainGlobal();
    env_.runUntilIdle();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (sip_) sip_->stop();
    // In the tests that never register a colleague, both pointers are null and resetting them does
    // nothing.
    releasePeer(colleague_);
    releasePeer(friend_);
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
    kamailio_.reset();
    standin_.stop();
  }

  struct Peer {
    // The stack is given this recorder's address, so the recorder is declared first and is
    // destroyed after the stack, and a Peer must not move once registered.
    stacktest::EventRecorder recorder;
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<RegistrationSession> registration;
  };

  // A phone of ours registered with kamailio as `user`, taking messages.
  void registerPeer(Peer& peer, const std::string& user) {
    peer.stack = std::make_unique<SipStack>(&peer.recorder, "sip:127.0.0.1", user.c_str(),
                                            ("sip:" + user + "@127.0.0.1").c_str());
    peer.stack->setPassword("secret");
    peer.stack->setProxyCSCF("127.0.0.1", kamailio_->port(), "udp", "ipv4");
    ASSERT_TRUE(peer.stack->start());
    peer.recorder.setOnIncoming([](SipSession* s, const RecordedEvent& ev) {
      // The cast holds only for events of kind "messaging", so the kind is checked first. An
      // invite is not accepted here: a call to this phone just rings.
      if (ev.kind == "messaging") static_cast<MessagingSession*>(s)->accept();
    });
    peer.registration = std::make_unique<RegistrationSession>(peer.stack.get());
    ASSERT_TRUE(peer.registration->register_());
    // Kamailio can route to this user only once it has the binding, so the peer counts as ready
    // when its registration dialog is connected.
    ASSERT_TRUE(peer.recorder.waitFor(
        [](const RecordedEvent& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
  }
  void releasePeer(Peer& peer) {
    peer.recorder.clearTaken();
    // The registration was built on a raw pointer to the stack, so it goes before the stack does.
    peer.registration.reset();
    peer.stack.reset();
  }

  // Real time, because the registrations, messages and calls here travel over UDP to kamailio and
  // back.
  PlatformTestEnv env_{PlatformTestEnv::MainClock::Real};
  platform::ui::testing::UiHarness ui_;
  standin::OperatorStandin standin_;
  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  NgnEngine* engine_ = nullptr;
  NgnSipService* sip_ = nullptr;
  bool registered_ = false;
  Peer friend_;
  Peer colleague_;
  CallPagesNavigation navigation_;
  std::shared_ptr<platform::ui::ViewController> root_;
  std::shared_ptr<platform::ui::NavigationController> nav_;
  std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(AddContactPeerTest, TheFriendRequestReachesTheNewContact) {
  auto form = std::make_shared<AddUser>();
  form->setUserId("1002");
  nav_->pushViewController(form, false);
  ui_.settle();
  ASSERT_TRUE(ui_.tap(form->DoneButton.get()));
  // An event without a body does not count, as the checks below read the command out of the body.
  auto request = friend_.recorder.waitFor([](const RecordedEvent& e) {
    return e.kind == "messaging" && e.status == 0 && !e.body.empty();
  });
  ASSERT_TRUE(request) << kamailio_->log();
  EXPECT_EQ(request->headers["Content-Type"], "application/cmd+xml");
  EXPECT_NE(request->body.find("invite"), std::string::npos) << request->body;
  // The command names alice by 01001, her id with the operator, not by her SIP login. Kamailio's
  // answer gave that id as 1001.
  EXPECT_NE(request->body.find("01001"), std::string::npos) << "from alice: " << request->body;
  // The web server's last request is read only after the form has gone, so the add has been made
  // by then.
  ASSERT_TRUE(env_.runUntil([&] { return nav_->topViewController() == root_.get(); }, platform::seconds(10)))
      << "the form leaves after the add";
  auto last = standin_.lastRequest("/service/syncx.php");
  EXPECT_EQ(last.field("x"), "3050");
  EXPECT_EQ(last.field("user_id"), "01001");
  EXPECT_EQ(last.field("contact"), "1002");
  // The add must also be known on the client's side, not just at the web server.
  EXPECT_TRUE(engine_->getFriendService()->isMyFriendByUri("1002"));
}

// A colleague found in the directory is called from their card, all through
// the screens: the name typed into the search bar, the row tapped, the
// card's "Audio call" tapped; the call rings the colleague's phone (01003,
// registered with the same kamailio).
TEST_F(AddContactPeerTest, AColleagueFoundInTheDirectoryIsCalledFromTheirCard) {
  // Registered before the call is placed, so that kamailio has a phone to pass the INVITE to.
  registerPeer(colleague_, "01003");
  auto search = std::make_shared<AddContactViewController>();
  nav_->pushViewController(search, false);
  ui_.settle();
  ASSERT_TRUE(ui_.typeText(search->mySearch.get(), "User 01003"));
  ASSERT_TRUE(ui_.pressReturn(search->mySearch.get()));
  ASSERT_TRUE(env_.runUntil([&] { return !ui_.tableRows(search->myTableView.get()).empty(); }, platform::seconds(10)))
      << ui_.dump();
  // All three accounts' names begin with "User ", so a single row shows that the whole typed name
  // was matched.
  EXPECT_EQ(ui_.tableRows(search->myTableView.get()).size(), 1u);
  ASSERT_TRUE(ui_.tapRow(search->myTableView.get(), {0, 0}));
  ui_.settle();
  ASSERT_NE(dynamic_cast<ContactDetailsController*>(nav_->topViewController()), nullptr) << ui_.dump();
  EXPECT_TRUE(ui_.findLabel("User 01003")) << ui_.dump();
  ASSERT_TRUE(ui_.tapButton("Audio call"));
  auto invite = colleague_.recorder.waitFor([](const RecordedEvent& e) { return e.kind == "invite"; });
  ASSERT_TRUE(invite) << kamailio_->log();
  // The call carries the SIP login alice, unlike the friend request, whose body carries 01001.
  EXPECT_NE(invite->headers["From"].find("alice"), std::string::npos) << invite->headers["From"];
  // The call was never answered, so it is ended here, while the engine and both phones are still
  // up.
  NgnAVSession::hangupAll();
}

// The tablet turned while a colleague's card found in the directory is open:
// the card still shows the colleague with its call button in view in both
// orientations, and back in the directory the search and its result are as
// the user left them.
TEST_F(AddContactPeerTest, TurningWithADirectoryCardOpenKeepsTheCardAndTheSearch) {
  // No colleague's phone is registered: the card needs just the directory, and no call is placed.
  auto search = std::make_shared<AddContactViewController>();
  nav_->pushViewController(search, false);
  ui_.settle();
  ASSERT_TRUE(ui_.typeText(search->mySearch.get(), "User 01003"));
  ASSERT_TRUE(ui_.pressReturn(search->mySearch.get()));
  ASSERT_TRUE(env_.runUntil([&] { return !ui_.tableRows(search->myTableView.get()).empty(); }, platform::seconds(10)))
      << ui_.dump();
  // Kept from before the card opens, to compare row by row at the end.
  const auto found = ui_.tableRows(search->myTableView.get());
  ASSERT_TRUE(ui_.tapRow(search->myTableView.get(), {0, 0}));
  ui_.settle();
  auto* card = dynamic_cast<ContactDetailsController*>(nav_->topViewController());
  ASSERT_NE(card, nullptr) << ui_.dump();

  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "landscape"},
                                   std::pair{platform::ui::Orientation::Portrait, "portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    // The pointer is compared, so a new card showing the same colleague would fail: turning has to
    // keep the very same controller.
    EXPECT_EQ(nav_->topViewController(), card);
    auto* label = ui_.findLabel("User 01003");
    ASSERT_TRUE(label) << ui_.dump();
    EXPECT_TRUE(ui_.isOnScreen(label));
    auto* call = ui_.findButton("Audio call");
    ASSERT_TRUE(call) << ui_.dump();
    EXPECT_TRUE(ui_.isOnScreen(call));
    std::filesystem::path png = env_.root() / (std::string("directory-card-") + name + ".png");
    ASSERT_TRUE(ui_.screenshot(png));
    // Without the variable the pictures stay in the test's own directory. With it they are copied,
    // as directory-card-landscape.png for example, into a folder that must already exist,
    // replacing those of an earlier run.
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  nav_->popViewController(false);
  ui_.settle();
  EXPECT_EQ(nav_->topViewController(), search.get());
  EXPECT_EQ(search->mySearch->text(), "User 01003");
  // The same rows in the same order as before the card was opened, after two turns and the way
  // back.
  EXPECT_EQ(ui_.tableRows(search->myTableView.get()), found);
}

}  // namespace
