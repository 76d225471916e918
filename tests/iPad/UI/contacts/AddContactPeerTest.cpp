// A friend request end to end: the client registers as alice with
// kamailio, whose registration answer names the operator stand-in as the
// web server; the add form adds 1002 there and the friend request reaches
// 1002, a binding stack of ours registered with the same kamailio, as a
// SIP MESSAGE of "application/cmd+xml".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "messaging/NgnFriendService.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/PlatformTestEnv.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using platform::test::PlatformTestEnv;
using stacktest::RecordedEvent;

class AddContactPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    for (const char* id : {"01001", "1002"}) {
      standin::Account a;
      a.id = id;
      a.accountName = id;
      a.password = "secret";
      a.name = std::string("User ") + id;
      standin_.addAccount(a);
    }
    stacktest::KamailioOptions options;
    options.users = "alice:secret 1002:secret";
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
    config->setStringWithKey(NETWORK_REALM, "127.0.0.1");
    config->setStringWithKey(IDENTITY_IMPI, "alice");
    config->setStringWithKey(IDENTITY_PASSWORD, "secret");
    config->setStringWithKey(NETWORK_PCSCF_HOST_2, "127.0.0.1");
    config->setIntWithKey(NETWORK_PCSCF_PORT, kamailio_->port());
    config->setStringWithKey(NETWORK_TRANSPORT, "udp");
    config->setBoolWithKey(NATT_USE_STUN, false);
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
          if (auto e = n.objectAs<NgnRegistrationEventArgs>(); e && e->eventType() == REGISTRATION_OK)
            registered_ = true;
        });
    sip_ = engine_->getSipService();
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(env_.runUntil([this] { return registered_; }, platform::seconds(10))) << kamailio_->log();

    friend_.stack = std::make_unique<SipStack>(&friend_.recorder, "sip:127.0.0.1", "1002", "sip:1002@127.0.0.1");
    friend_.stack->setPassword("secret");
    friend_.stack->setProxyCSCF("127.0.0.1", kamailio_->port(), "udp", "ipv4");
    ASSERT_TRUE(friend_.stack->start());
    friend_.recorder.setOnIncoming([](SipSession* s, const RecordedEvent& ev) {
      if (ev.kind == "messaging") static_cast<MessagingSession*>(s)->accept();
    });
    friend_.registration = std::make_unique<RegistrationSession>(friend_.stack.get());
    ASSERT_TRUE(friend_.registration->register_());
    ASSERT_TRUE(friend_.recorder.waitFor(
        [](const RecordedEvent& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));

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
    friend_.recorder.clearTaken();
    friend_.registration.reset();
    friend_.stack.reset();
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
    kamailio_.reset();
    standin_.stop();
  }

  struct Peer {
    stacktest::EventRecorder recorder;
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<RegistrationSession> registration;
  };

  PlatformTestEnv env_{PlatformTestEnv::MainClock::Real};
  platform::ui::testing::UiHarness ui_;
  standin::OperatorStandin standin_;
  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  NgnEngine* engine_ = nullptr;
  NgnSipService* sip_ = nullptr;
  bool registered_ = false;
  Peer friend_;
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
  auto request = friend_.recorder.waitFor([](const RecordedEvent& e) {
    return e.kind == "messaging" && e.status == 0 && !e.body.empty();
  });
  ASSERT_TRUE(request) << kamailio_->log();
  EXPECT_EQ(request->headers["Content-Type"], "application/cmd+xml");
  EXPECT_NE(request->body.find("invite"), std::string::npos) << request->body;
  EXPECT_NE(request->body.find("01001"), std::string::npos) << "from alice: " << request->body;
  ASSERT_TRUE(env_.runUntil([&] { return nav_->topViewController() == root_.get(); }, platform::seconds(10)))
      << "the form leaves after the add";
  auto last = standin_.lastRequest("/service/syncx.php");
  EXPECT_EQ(last.field("x"), "3050");
  EXPECT_EQ(last.field("user_id"), "01001");
  EXPECT_EQ(last.field("contact"), "1002");
  EXPECT_TRUE(engine_->getFriendService()->isMyFriendByUri("1002"));
}

}  // namespace
