// The shell on its main screen with alice (01001) signed in, the web
// service client pointed at an operator stand-in on loopback that knows
// alice, bob, carol, dave and erin, alice's personal contacts kept by the
// friend service, presences set by the test, and the SIP messages the
// message manager sends recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/contacts/BuddyListContact.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnPresenceService.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Dispatch.h"
#include "platform/ui/TabBar.h"
#include "tests/iPad/UI/app/ShellFixture.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace contactstest {

constexpr char kMe[] = "01001";

class ContactsTest : public shelltest::ShellTest {
 protected:
  ContactsTest() { fakeWeb_ = false; }

  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{
             {kMe, "Alice"}, {"01002", "Bob"}, {"01003", "Carol"}, {"01004", "Dave"}, {"01005", "Erin"}}) {
      standin::Account a;
      a.id = id;
      a.accountName = name == "Alice" ? "alice" : name;
      a.password = "pw";
      a.name = name;
      standin_.addAccount(a);
    }
    ShellTest::SetUp();
    NgnWebServiceEnvironment env;
    env.ownId = [] { return std::string(kMe); };
    env.passwordDigest = [] { return standin::md5Hex("pw"); };
    std::string xWeb = standin_.hostPort();
    env.webUrl = [xWeb](const std::string& path) {
      return NgnWebAddress::xWebUrl(xWeb, "127.0.0.1", "http://unused.invalid", path);
    };
    env.whiteboardHost = [xWeb] { return xWeb; };
    NgnWebServiceUtils::setEnvironment(env);
    engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, std::string(kMe));
    engine_->setZevriIDValue(std::string(kMe));
    launch();
    showMainScreen();
    iTulvexMessageManager::setSipSender([this](const std::string& to, const std::string& text, const std::string& type) {
      std::lock_guard<std::mutex> lock(mutex_);
      sipSent_.push_back(to + " " + type + " " + text);
      return true;
    });
  }

  void TearDown() override {
    iTulvexMessageManager::setSipSender(nullptr);
    settleAll();
    ShellTest::TearDown();
    NgnWebServiceUtils::resetEnvironment();
    standin_.stop();
  }

  // Draws the screen into <test folder>/<name>.png (copied to
  // $ITULVEX_UI_PICTURES when set, to look at); returns the picture.
  platform::ui::ImagePtr picture(const std::string& name) {
    const std::filesystem::path png = env_.root() / (name + ".png");
    auto shot = ui_.screenshot(png);
    EXPECT_TRUE(std::filesystem::exists(png)) << png;
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    return shot;
  }

  // Runs the main loop and the global queue until both are idle.
  void settleAll() {
    for (int i = 0; i < 4; ++i) {
      ui_.settle();
      platform::dispatch::drainGlobal();
    }
    ui_.settle();
  }

  NgnFriendService& friends() { return *engine_->getFriendService(); }
  NgnPresenceService& presence() { return *engine_->getPresenceService(); }

  void addFriend(const std::string& id, const std::string& name, const std::string& group) {
    friends().AddContact(id, name, name, std::string(), std::string(), group);
  }
  void setStatus(const std::string& id, NgnPresenceStatus status) {
    presence().setPresence(NgnFriendPresence::initWithEntity("sip:" + id + "@127.0.0.1", status, ""));
  }

  // The contacts tab's buddy list, shown.
  BuddyListContact& buddyList() {
    auto* tabs = shell_->tabBarController().get();
    if (tabs->selectedIndex() != 1) {
      // Choosing the chosen tab again would pop its navigation to the root.
      ui_.selectTab(tabs, 1);
      settleAll();
    }
    auto* list = dynamic_cast<BuddyListContact*>(shell_->contactsViewController().get());
    EXPECT_TRUE(list);
    return *list;
  }

  std::vector<std::string> sipSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sipSent_;
  }

  standin::OperatorStandin standin_;
  std::mutex mutex_;
  std::vector<std::string> sipSent_;
};

}  // namespace contactstest
