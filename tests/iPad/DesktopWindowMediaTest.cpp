// The client's window on a desktop of its own (tests/support/DesktopSession.h:
// a session bus with a notification server, XDG folders whose browser
// writes down what it is handed), against the peers tools/run-peers starts,
// driven as a person drives it (tests/journeys/support/Person.h: the window's
// list of what it shows, clicks through the X server):
//  - Settings, "Check Version...", "Update Now": the browser gets the
//    download page the service's version check named;
//  - a QR code with a web address, shown to the camera (a YUV4MPEG2 file
//    in place of one), is read by the scanner; the page's screen hands the
//    address to the browser and says so;
//  - a video report and a chat video play changing pictures, and hold
//    still while paused.
// Pictures and the clients' output stay in build/<preset>/journeys/<test>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/qr/QRCode.h"
#include "platform/ui/Image.h"
#include "platform/video/MovieAsset.h"
#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace journey {
namespace {

using displaytest::Pixels;
using displaytest::XServer;
using testsupport::DesktopSession;

// A camera's picture file: `text` as a QR code in the middle of a white
// 640x480 picture, two pictures long (the camera plays it over and over).
void writeQrCamera(const std::string& path, const std::string& text) {
  constexpr int kWidth = 640, kHeight = 480, kSide = 360;
  platform::ui::ImagePtr code = platform::qr::writeQRCode(text, kSide);
  ASSERT_TRUE(code);
  std::vector<uint8_t> luma(size_t(kWidth) * kHeight, 235);
  const int left = (kWidth - code->pixelWidth()) / 2, top = (kHeight - code->pixelHeight()) / 2;
  for (int y = 0; y < code->pixelHeight(); ++y)
    for (int x = 0; x < code->pixelWidth(); ++x)
      if (code->pixel(x, y).r < 0.5) luma[size_t(top + y) * kWidth + size_t(left + x)] = 16;
  const std::string chroma(size_t(kWidth / 2) * (kHeight / 2) * 2, char(128));
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F10:1 Ip A1:1 C420jpeg\n";
  for (int frame = 0; frame < 2; ++frame) {
    out << "FRAME\n";
    out.write(reinterpret_cast<const char*>(luma.data()), std::streamsize(luma.size()));
    out << chroma;
  }
}

// How many pixels of the area `v` differ between two pictures of the window.
size_t changedIn(const Pixels& a, const Pixels& b, const Shown& v) {
  if (a.width != b.width || a.height != b.height) return size_t(v.width) * size_t(v.height);
  size_t n = 0;
  for (int y = std::max(0, v.y); y < std::min(a.height, v.y + v.height); ++y)
    for (int x = std::max(0, v.x); x < std::min(a.width, v.x + v.width); ++x) n += a.at(x, y) != b.at(x, y);
  return n;
}

// The movie player in the window plays: its picture changes from one
// window picture to the next, and holds still once paused.
void expectPlays(Person& p, const std::string& what) {
  Shown video = p.waitFor(Match::kindOf("VideoView").evenCovered(), 30s);
  Shown pause = p.waitFor(Match::button("Pause"), 20s);
  // The controls are whole, not under the tab bar.
  if (auto bar = p.screen().find(Match::kindOf("TabBar").evenCovered())) {
    EXPECT_LE(pause.y + pause.height, bar->y) << what << ": " << pause.line << " under " << bar->line;
  }
  Pixels first = p.picture(what + "-playing");
  EXPECT_GT(coloursIn(first, video.x, video.y, video.width, video.height), 2u) << what << ": no picture";
  Pixels later;
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        later = p.pixels();
        return changedIn(first, later, video) > 200;
      },
      5s, 100ms))
      << what << ": the movie's pictures do not change";
  p.picture(what + "-playing-later");

  p.tap(Match::button("Pause"));
  p.waitFor(Match::button("Play"));
  Pixels paused = p.picture(what + "-paused");
  EXPECT_FALSE(testsupport::waitFor([&] { return changedIn(paused, p.pixels(), video) > 0; }, 1500ms, 100ms))
      << what << ": the picture moves on while paused";
}

class DesktopWindowMediaTest : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // dunst needs an X server of its own before the person's comes up.
    std::string why;
    notifications_ = XServer::start(&why);
    if (!notifications_) GTEST_SKIP() << why;
    desktop_ = DesktopSession::start(work() + "/desktop", &why);
    if (!desktop_) GTEST_SKIP() << why;
  }

  void TearDown() override {
    people_.clear();
    desktop_.reset();
    notifications_.reset();
    Journey::TearDown();
  }

  // Alice at her client, on this desktop's bus, filming `camera` if given.
  Person& alice(const std::string& camera = {}, std::vector<std::string> environment = {}) {
    Person::Options options;
    options.user = "alice";
    options.environment = std::move(environment);
    options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")));
    if (!camera.empty()) options.environment.push_back("ITULVEX_CAMERA=y4m:" + camera);
    return person("alice", std::move(options));
  }

  bool handed(const std::string& address) {
    return testsupport::waitFor(
        [&] {
          for (const auto& a : desktop_->handedAddresses())
            if (a == address) return true;
          return false;
        },
        20s, 50ms);
  }
  std::string handedList() const {
    std::string all;
    for (const auto& a : desktop_->handedAddresses()) all += a + "\n";
    return all;
  }

  std::unique_ptr<XServer> notifications_;
  std::unique_ptr<DesktopSession> desktop_;
};

TEST_F(DesktopWindowMediaTest, UpdateNowOpensTheDownloadPageTheVersionCheckNamed) {
  // What the service answers: a newer version and its page.
  const std::string reply = testsupport::commandOutput("curl -s 'http://" + peers().value("ITULVEX_PEERS_WEB") +
                                                       "/service/checkversion.php?Client=test'");
  const size_t at = reply.find("DownloadUrl=");
  ASSERT_NE(at, std::string::npos) << reply;
  const std::string page = reply.substr(at + 12, reply.find_first_of("\r\n", at) - at - 12);
  ASSERT_FALSE(page.empty()) << reply;

  // The installation's resources name the operator's web server (the
  // version check asks that one, whoever signs in).
  const std::string resources = work() + "/resources";
  std::filesystem::create_directories(resources);
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ITULVEX_SOURCE_DIR) + "/resources"))
    std::filesystem::create_symlink(entry.path(), resources + "/" + entry.path().filename().string());
  std::ofstream(resources + "/DefaultSetting.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>NETWORK_WEBSERVER</key><string>http://" << peers().value("ITULVEX_PEERS_WEB") << "</string>"
      << "<key>NETWORK_REALM</key><string>sip.vantrelmore.com</string>"
      << "<key>NETWORK_PCSCF_PORT</key><integer>5088</integer>"
      << "<key>NETWORK_TRANSPORT</key><string>tcp</string>"
      << "<key>NATT_STUN_SERVER</key><string>stun.vantrelmore.com</string></dict></plist>\n";

  Person& p = alice({}, {"ITULVEX_RESOURCES=" + resources});
  p.tapTab("Settings");
  p.tap(Match::label("Check Version..."));
  Shown alert = p.waitFor(Match::kindOf("AlertView"), 30s);
  EXPECT_TRUE(alert.has("The new version: ")) << alert.line;
  p.picture("update-offered");
  p.tap(Match::button("Update Now").within(alert));
  EXPECT_TRUE(handed(page)) << "the browser got:\n" << handedList() << "want " << page;
  p.waitGone(Match::kindOf("AlertView"));
  p.picture("update-handed-over");
}

TEST_F(DesktopWindowMediaTest, TheCameraShowsAQrCodeWhosePageGoesToTheBrowser) {
  // The page, on a web server of its own.
  const std::string site = work() + "/site";
  std::filesystem::create_directories(site);
  std::ofstream(site + "/harbour.html") << "<html><title>Harbour</title><body>Boats at noon</body></html>";
  const uint16_t port = stacktest::freeLoopbackPort();
  auto web = stacktest::ProcessPeer::start(
      {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", site, std::to_string(port)},
      work() + "/web.log");
  ASSERT_TRUE(web);
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/harbour.html";
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return testsupport::commandOutput("curl -s " + address).find("Boats") != std::string::npos; }, 30s, 50ms))
      << "the page's web server answers (python starts slowly on a busy machine)";
  writeQrCamera(work() + "/camera.y4m", address);

  Person& p = alice(work() + "/camera.y4m");
  p.tapTab("Contacts");
  p.tap(Match::button("+"));
  p.tap(Match::label("Scan QR Code"));
  // The scanner reads the code and the page's screen takes its place.
  Shown view = p.waitFor(Match{"WebView", "url=\"" + address + "\""}, 30s);
  EXPECT_TRUE(handed(address)) << "the browser got:\n" << handedList();
  // The view says where the page went, above its address.
  p.waitGone(Match::containing("Loading..."));
  Pixels shown = p.picture("page-handed-over");
  EXPECT_GT(coloursIn(shown, view.x, view.y, view.width, view.height), 4u) << "the page's screen is blank";
  // The screen fetched the page too.
  EXPECT_TRUE(testsupport::waitFor([&] { return web->log().find("GET /harbour.html") != std::string::npos; }, 10s,
                                   50ms))
      << web->log();
}

TEST_F(DesktopWindowMediaTest, AVideoReportPlaysItsPictures) {
  // A report recorded earlier, waiting in the reports' folder: ten seconds
  // of bars that move along.
  const std::string folder = work() + "/alice/Documents/app/video";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(platform::video::writeTestMovie(folder + "/12-01-2026-93000.mov", 100, 0.1, 320, 240));

  Person& p = alice();
  p.tapTab("Video Reports");
  p.tap(Match::containing("12-01-2026-93000"), 30s);
  expectPlays(p, "report");

  // Turned, the shorter window still keeps the player's controls above the tab bar.
  p.rotate();
  Shown play = p.waitFor(Match::button("Play"), 20s);
  p.picture("report-landscape");
  if (auto bar = p.screen().find(Match::kindOf("TabBar").evenCovered())) {
    EXPECT_LE(play.y + play.height, bar->y) << play.line << " under " << bar->line;
  }
}

TEST_F(DesktopWindowMediaTest, AChatVideoPlaysItsPictures) {
  // A movie in the user's pictures folder, sent in a chat.
  const std::string pictures = work() + "/pictures";
  std::filesystem::create_directories(pictures);
  ASSERT_TRUE(platform::video::writeTestMovie(pictures + "/harbour.mov", 100, 0.1, 320, 240));

  Person& p = alice({}, {"XDG_PICTURES_DIR=" + pictures});
  openChat(p, "Bob Baker");
  p.tap(Match::button("+"));
  p.tap(Match{"Button", "image=\"chat_video.png\""});
  p.tap(Match::button("Choose Existing"));
  p.tap(Match{"Button", "label=\"harbour.mov\""});
  Shown size = p.waitFor(Match::kindOf("AlertView"), 30s);
  p.tap(Match::button("Yes").within(size));
  p.tap(Match{"Button", "image=\"video_start_48.png\""}.evenCovered(), 60s);
  expectPlays(p, "chat-video");
}

}  // namespace
}  // namespace journey
