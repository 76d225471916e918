// The client's window on a desktop of its own (a private X server, session
// bus, notification server and XDG folders, tests/support/DesktopSession.h),
// signed in as 01001 against kamailio and the operator stand-in, as a
// person meets it:
//  - the window is hidden (in the background) when a chat message from
//    01002 arrives: a desktop notification is raised on the bus, the
//    window's title carries the badge and its urgency hint is set; taking
//    the notification's action brings the window back with the badge
//    cleared;
//  - a second `itulvex tulvex:...` hands its address to the running client
//    and ends at once;
//  - a meeting that starts now with 01001 among its participants is pushed
//    by the stand-in to the client, which shows the meeting pop-up over the
//    window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/ui/display/XServer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/stack/support/RegistrarUser.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using displaytest::Pixels;
using displaytest::XServer;
using testsupport::ChildProgram;
using testsupport::DesktopSession;

constexpr char kUser[] = "01001";
constexpr char kPeer[] = "01002";
constexpr char kPassword[] = "secret";
constexpr char kMessage[] = "Lunch at noon?";
constexpr auto kStartBound = 90s;
constexpr auto kEventBound = 30s;

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v kamailio >/dev/null 2>&1") != 0) GTEST_SKIP() << "kamailio is not installed";
    if (!XServer::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    std::string why;
    server_ = XServer::start(&why);
    if (!server_) GTEST_SKIP() << why;
    char pattern[] = "/tmp/itulvex-desktop-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    desktop_ = DesktopSession::start(dir_, &why);
    if (!desktop_) GTEST_SKIP() << why;

    webPort_ = stacktest::freeLoopbackPort();
    standin_ =
        stacktest::ProcessPeer::start({OPERATOR_STANDIN, "--host", "127.0.0.1", "--port", std::to_string(webPort_),
                                       "--account", std::string(kUser) + ":" + kUser + ":" + kPassword + ":127.0.0.1",
                                       "--account", std::string(kPeer) + ":" + kPeer + ":" + kPassword + ":127.0.0.1"},
                                      dir_ + "/standin.log");
    ASSERT_NE(standin_, nullptr);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return standin_->log().find("listening") != std::string::npos; }, 10s, 20ms));
    stacktest::KamailioOptions options;
    options.users = std::string(kUser) + ":" + kPassword + " " + kPeer + ":" + kPassword;
    options.registerReply = "X-Web: 127.0.0.1:" + std::to_string(webPort_) + "\r\nX-ID: " + kUser +
                            "\r\nX-Tag: sws=127.0.0.1;ptt=127.0.0.1;servers=127.0.0.1";
    registrar_ = stacktest::KamailioPeer::start(options, &why);
    ASSERT_NE(registrar_, nullptr) << why;

    client_ = std::make_unique<ChildProgram>(
        std::vector<std::string>{ITULVEX_BINARY, "--window", "--home", dir_ + "/home", "--realm",
                                 "127.0.0.1:" + std::to_string(registrar_->port()), "--user", kUser, "--password",
                                 kPassword, "--transport", "udp", "--picture", dir_ + "/main.png"},
        dir_ + "/client.log");
    ASSERT_TRUE(testsupport::waitFor([&] { return client_->said("main window drawn into"); }, kStartBound, 50ms))
        << describe();
    ASSERT_TRUE(testsupport::waitFor([&] { return (window_ = server_->findWindow("iTulvex", &width_, &height_)) != 0; },
                                     kEventBound, 20ms))
        << describe();
  }

  void TearDown() override {
    if (client_) client_->terminate(20s);
    client_.reset();
    registrar_.reset();
    standin_.reset();
    desktop_.reset();
    server_.reset();
    if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }

  std::string describe() const {
    return "client:\n" + (client_ ? client_->log() : "") + "\nlog:\n" +
           testsupport::readFile(dir_ + "/home/itulvex.log").substr(0, 20000);
  }

  std::string xprop(const std::string& property) {
    return testsupport::commandOutput("xprop -display " + server_->display() + " -id " + std::to_string(window_) + " " +
                                      property);
  }
  bool mapped() { return xprop("WM_STATE").find("Normal") != std::string::npos || viewable(); }
  bool viewable() {
    return testsupport::commandOutput("xwininfo -display " + server_->display() + " -id " + std::to_string(window_))
               .find("IsViewable") != std::string::npos;
  }

  // A chat message from 01002 as a SIP MESSAGE through the registrar, sent
  // as 01002 (answering the registrar's challenge with his password).
  void sendMessage(const std::string& text) {
    std::string request =
        std::string("MESSAGE sip:") + kUser + "@127.0.0.1 SIP/2.0\r\n" +
        "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-desktop-" + std::to_string(getpid()) +
        ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:" + kPeer + "@127.0.0.1>;tag=desk\r\nTo: <sip:" + kUser +
        "@127.0.0.1>\r\nCall-ID: desktop-" + std::to_string(getpid()) +
        "@127.0.0.1\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
        "\r\n\r\n" + text;
    ASSERT_EQ(stacktest::sendAsUser(registrar_->port(), request, kPeer, kPassword, std::chrono::seconds(10)), 200)
        << registrar_->log();
  }

  std::unique_ptr<XServer> server_;
  std::unique_ptr<DesktopSession> desktop_;
  std::unique_ptr<stacktest::ProcessPeer> standin_;
  std::unique_ptr<stacktest::KamailioPeer> registrar_;
  std::unique_ptr<ChildProgram> client_;
  std::string dir_;
  uint16_t webPort_ = 0;
  unsigned long window_ = 0;
  int width_ = 0, height_ = 0;
};

TEST_F(DesktopWindowTest, MessageInTheBackgroundRaisesANotificationWhoseActionBringsTheChatBack) {
  // Hidden: the application is in the background.
  ASSERT_TRUE(server_->xdotool({"windowunmap", "--sync", std::to_string(window_)}));
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        return testsupport::readFile(dir_ + "/home/itulvex.log").find("background time remaining") != std::string::npos;
      },
      kEventBound, 50ms))
      << describe();

  sendMessage(kMessage);
  const std::string body = std::string(kPeer) + ": " + kMessage;
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        for (const auto& call : desktop_->notifyCalls())
          if (call.find(body) != std::string::npos) return true;
        return false;
      },
      kEventBound, 50ms))
      << "no notification on the bus; " << describe();
  EXPECT_TRUE(testsupport::waitFor([&] { return xprop("WM_NAME").find("\"iTulvex (1)\"") != std::string::npos; },
                                   kEventBound, 50ms))
      << xprop("WM_NAME");
  EXPECT_NE(xprop("WM_HINTS").find("rgency"), std::string::npos) << xprop("WM_HINTS");
  // One for the message: its preview, the same text, is not shown twice.
  EXPECT_EQ(desktop_->notifyCalls().size(), 1u);
  ASSERT_TRUE(testsupport::waitFor([&] { return desktop_->displayedCount() == 1; }, kEventBound, 50ms));

  // The person clicks it.
  ASSERT_TRUE(desktop_->takeAction(0));
  ASSERT_TRUE(testsupport::waitFor([&] { return viewable(); }, kEventBound, 50ms)) << "the window stayed hidden";
  EXPECT_TRUE(testsupport::waitFor([&] { return xprop("WM_NAME").find("\"iTulvex\"") != std::string::npos; },
                                   kEventBound, 50ms))
      << "the badge stayed: " << xprop("WM_NAME");
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return testsupport::readFile(dir_ + "/home/itulvex.log")
                   .find("the chat with " + std::string(kPeer) + " opened") != std::string::npos;
      },
      kEventBound, 50ms))
      << describe();
}

TEST_F(DesktopWindowTest, ALaterStartHandsItsLinkOverAndAMeetingPushShowsThePopUp) {
  ChildProgram second({ITULVEX_BINARY, "--home", dir_ + "/other-home", "tulvex:/call?id=01003"}, dir_ + "/second.log");
  EXPECT_EQ(second.wait(20s), 0) << second.log();
  EXPECT_TRUE(second.said("handed tulvex:/call?id=01003 to the client already running")) << second.log();
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return testsupport::readFile(dir_ + "/home/itulvex.log").find("handleOpenURL1: tulvex:/call?id=01003") !=
               std::string::npos;
      },
      kEventBound, 50ms))
      << describe();

  // The desktop opening a link: the entry a person installs (here in the
  // session's private data folder), Debian's xdg-open without a desktop
  // environment, the program it starts handing the link over.
  const std::string bin = std::filesystem::path(ITULVEX_BINARY).parent_path().string();
  std::string installed = testsupport::commandOutput(std::string("'") + ITULVEX_SOURCE_DIR +
                                                     "/tools/install-desktop-entry' '" + bin + "' 2>&1; echo \"exit $?\"");
  ASSERT_NE(installed.find("exit 0"), std::string::npos) << installed;
  std::string opened = testsupport::commandOutput("xdg-open 'tulvex:/call?id=01002' 2>&1; echo \"exit $?\"");
  EXPECT_NE(opened.find("exit 0"), std::string::npos) << opened;
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return testsupport::readFile(dir_ + "/home/itulvex.log").find("handleOpenURL1: tulvex:/call?id=01002") !=
               std::string::npos;
      },
      kEventBound, 50ms))
      << opened << "\n" << describe();

  // 01002 makes a meeting that starts now with 01001: the stand-in pushes it.
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        return client_->said("listening for pushes") ||
               testsupport::readFile(dir_ + "/home/itulvex.log").find("listening for pushes") != std::string::npos;
      },
      kEventBound, 50ms));
  std::this_thread::sleep_for(1s);  // not a check: the stream's request reaches the stand-in
  std::string reply =
      testsupport::commandOutput("curl -s -d 'x=190&act=create&topic=Standup&chairman_zevriid=" + std::string(kPeer) +
                                 "&duration=30&start_now=1&zevriid_list=" + kUser +
                                 "' http://127.0.0.1:" + std::to_string(webPort_) + "/service/syncx.php");
  ASSERT_NE(reply.find("meeting_id"), std::string::npos) << reply;
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return testsupport::readFile(dir_ + "/home/itulvex.log").find("didReceiveRemoteNotification") !=
               std::string::npos;
      },
      kEventBound, 50ms))
      << describe();
  const std::string meeting = reply.substr(reply.find("meeting_id") + 13, 4);
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        return testsupport::readFile(dir_ + "/home/itulvex.log").find("the meeting pop-up shows meeting " + meeting) !=
               std::string::npos;
      },
      kEventBound, 50ms))
      << reply << "\n"
      << describe();
}

}  // namespace
