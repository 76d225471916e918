// A video call (audio and video) between our stack and baresip, both
// registered with kamailio on loopback. baresip answers by itself, sends
// the moving test pattern of its fakevideo source through its avcodec
// H.264 encoder (libx264 from Debian's ffmpeg) and decodes what we send
// with libavcodec. Both directions must carry decoded pictures: ours are
// counted and checked for size and content, baresip's are shown by its
// snapshot of the received stream (a PNG) and its video statistics; after a
// gap in its stream our key-frame request (SIP INFO) brings baresip's
// pictures back, and our hold pauses them. We call baresip (H.264, VP8,
// H.264 with both profiles offered), and baresip calls us with its own offer.
#include <gtest/gtest.h>
#include <png.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "stack-extensions/media/MediaSwitches.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/media/video/VideoSession.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits on baresip's log read the whole file each time: look now and then.
constexpr std::chrono::milliseconds kLogPollInterval{50};
// Picture size baresip's source sends (its "video_size").
constexpr int kPeerWidth = 320, kPeerHeight = 240;
// Picture size we send.
constexpr int kOwnWidth = 352, kOwnHeight = 288;

class BaresipVideoPeer {
 public:
  // Starts baresip as bob in `dir`, registered at 127.0.0.1:`proxyPort`
  // with H.264 (avcodec) and a test-pattern camera; null and `error` when it
  // does not register within 15 s. baresip also binds the port after its SIP
  // port, so a port taken meanwhile is retried on others.
  static std::unique_ptr<BaresipVideoPeer> start(const std::string& dir, uint16_t proxyPort, std::string* error) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::unique_ptr<BaresipVideoPeer> peer(new BaresipVideoPeer(dir));
      if (peer->run(proxyPort, error)) return peer;
      if (error->find("Address already in use") == std::string::npos) break;
    }
    return nullptr;
  }

  std::string log() const { return process_ ? process_->log() : std::string(); }
  size_t count(const std::string& text) const {
    std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }
  bool waitForText(const std::string& text, int timeoutMs, size_t times = 1) const {
    return testsupport::waitFor([&] { return count(text) >= times; }, std::chrono::milliseconds(timeoutMs),
                                kLogPollInterval);
  }
  // A console command, e.g. "/dial sip:alice@127.0.0.1"; returns what the
  // console answers within `replyMs` (it answers to the sending socket).
  std::string command(const std::string& line, int replyMs = 0) const {
    return stacktest::consoleCommand(consolePort_, line, replyMs);
  }
  const std::string& dir() const { return dir_; }

 private:
  explicit BaresipVideoPeer(std::string dir) : dir_(std::move(dir)) {}

  bool run(uint16_t proxyPort, std::string* error) {
    std::filesystem::create_directories(dir_);
    // A failed attempt's log must not speak for this one.
    std::filesystem::remove(dir_ + "/log");
    uint16_t sipPort = stacktest::freeLoopbackPort();
    do {
      consolePort_ = stacktest::freeLoopbackPort();
    } while (consolePort_ == sipPort + 1 || consolePort_ == sipPort);
    std::ofstream(dir_ + "/config") << "sip_listen\t127.0.0.1:" << sipPort << "\n"
                                    << "module_path\t/usr/lib/baresip/modules\n"
                                    << "module\tcons.so\nmodule\tg711.so\n"
                                    << "module\tavcodec.so\nmodule\tvp8.so\nmodule\tfakevideo.so\n"
                                    << "module_app\taccount.so\nmodule_app\tcontact.so\nmodule_app\tmenu.so\n"
                                    << "module_app\tsnapshot.so\n"
                                    << "cons_listen\t127.0.0.1:" << consolePort_ << "\n"
                                    << "audio_player\tnone\naudio_source\tnone\n"
                                    << "video_source\tfakevideo,nil\nvideo_display\tfakevideo,nil\n"
                                    << "video_size\t" << kPeerWidth << "x" << kPeerHeight << "\n"
                                    << "video_bitrate\t500000\nvideo_fps\t15\n"
                                    << "avcodec_h264enc\tlibx264\navcodec_h264dec\th264\n"
                                    << "rtp_timeout\t0\n";
    std::ofstream(dir_ + "/accounts")
        << "<sip:bob@127.0.0.1>;auth_pass=secret;answermode=auto;outbound=\"sip:127.0.0.1:" << proxyPort
        << "\";regint=60\n";
    std::ofstream(dir_ + "/contacts") << "\"Alice\" <sip:alice@127.0.0.1>\n";
    process_ = stacktest::ProcessPeer::start({"baresip", "-f", dir_}, dir_ + "/log", 60);
    if (!process_) {
      *error = "baresip could not be started";
      return false;
    }
    bool registered = testsupport::waitFor(
        [&] { return count("200 OK") > 0 || count("Address already in use") > 0 || !process_->running(); },
        std::chrono::milliseconds(15000), kLogPollInterval);
    if (!registered || count("200 OK") == 0) {
      *error = "baresip did not register:\n" + log();
      return false;
    }
    return true;
  }

  std::string dir_;
  uint16_t consolePort_ = 0;
  std::unique_ptr<stacktest::ProcessPeer> process_;
};

// A moving test card: colour bars whose phase follows `n`, with a
// gradient below, so every picture differs from the last.
media::VideoFrame testCard(int width, int height, int n) {
  media::VideoFrame f = media::VideoFrame::make(media::PixelFormat::kI420, width, height);
  uint8_t* y = f.plane(0);
  uint8_t* u = f.plane(1);
  uint8_t* v = f.plane(2);
  int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      int bar = ((c + n * 4) / (width / 8)) % 8;
      y[r * width + c] = static_cast<uint8_t>(r < height * 2 / 3 ? 40 + bar * 25 : 16 + (c * 219) / width);
    }
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      int bar = ((2 * c + n * 4) / (width / 8)) % 8;
      u[r * cw + c] = static_cast<uint8_t>(64 + bar * 16);
      v[r * cw + c] = static_cast<uint8_t>(192 - bar * 16);
    }
  return f;
}

double lumaDeviation(const media::VideoFrame& f) {
  const uint8_t* y = f.plane(0);
  size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
  double sum = 0, sq = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += y[i];
    sq += static_cast<double>(y[i]) * y[i];
  }
  double mean = sum / static_cast<double>(n);
  return std::sqrt(sq / static_cast<double>(n) - mean * mean);
}

struct Png {
  int width = 0, height = 0;
  double deviation = 0;  // of the green channel
};

// Reads a PNG file; nullopt when it is not one.
std::optional<Png> readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  Png out{static_cast<int>(image.width), static_cast<int>(image.height), 0};
  double sum = 0, sq = 0;
  size_t n = pixels.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    double g = pixels[i * 3 + 1];
    sum += g;
    sq += g * g;
  }
  double mean = sum / static_cast<double>(n);
  out.deviation = std::sqrt(sq / static_cast<double>(n) - mean * mean);
  return out;
}

// What baresip's "/video_debug" says about our stream: the display's size
// and picture count, and its RTCP view of our source (packets we said in our
// sender reports we sent, packets it received, lost).
struct PeerVideoStats {
  int width = 0, height = 0, frames = 0;
  long sentReported = -1, received = -1, lost = -1;
};
PeerVideoStats peerVideoStats(const std::string& stats) {
  PeerVideoStats d;
  auto lineAt = [&](const char* key) {
    size_t at = stats.find(key);
    return at == std::string::npos ? std::string() : stats.substr(at, stats.find('\n', at) - at);
  };
  char name[64] = {};
  unsigned long long frames = 0;
  if (std::sscanf(lineAt("vidisp:").c_str(), "vidisp: %63s %d x %d frames=%llu", name, &d.width, &d.height, &frames) ==
      4)
    d.frames = static_cast<int>(frames);
  std::sscanf(lineAt("psent=").c_str(), "psent=%ld rcvd=%ld", &d.sentReported, &d.received);
  std::string member = lineAt("lost=");
  if (!member.empty()) std::sscanf(member.c_str(), "lost=%ld", &d.lost);
  return d;
}

// Runs both cameras on a connected call until each side has decoded and
// shown 15 pictures of the other, and checks what was decoded.
void exchangePictures(InviteSession& call, BaresipVideoPeer& bob, int callNumber, const char* codec, int payloadType) {
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_TRUE(mgr);
  media::VideoSession* video = mgr->videoSession();
  ASSERT_TRUE(video);
  ASSERT_TRUE(testsupport::waitFor([&] { return video->started(); }, std::chrono::milliseconds(5000)));
  ASSERT_TRUE(video->sendCodec());
  EXPECT_STREQ(video->sendCodec()->name, codec);
  if (payloadType >= 0) {
    EXPECT_EQ(video->sendPayloadType(), payloadType);
  }

  std::mutex mutex;
  media::VideoFrame last;
  std::atomic<int> pictures{0};
  video->setFrameHandler([&](const media::VideoFrame& picture) {
    std::lock_guard<std::mutex> lock(mutex);
    last = picture;
    pictures++;
  });

  // Our camera: the moving test card at 15 pictures a second.
  std::atomic<bool> stopCamera{false};
  std::thread camera([&] {
    for (int n = 0; !stopCamera; ++n) {
      video->sendFrame(testCard(kOwnWidth, kOwnHeight, n));
      std::this_thread::sleep_for(std::chrono::milliseconds(66));
    }
  });

  // baresip's pictures reach us decoded; baresip shows ours.
  bool received = testsupport::waitFor([&] { return pictures >= 15; }, std::chrono::milliseconds(20000));
  PeerVideoStats display;
  bool shown = testsupport::waitFor(
      [&] {
        display = peerVideoStats(bob.command("/video_debug", 300));
        return display.frames >= 15 && display.sentReported > 0;
      },
      std::chrono::milliseconds(20000));
  // Its snapshot of the received stream shows our test card.
  std::string snapshot = bob.dir() + "/received-" + std::to_string(callNumber);
  bob.command("/snapshot_recv " + snapshot);
  bool snapshotTaken = bob.waitForText("png: wrote", 10000, static_cast<size_t>(callNumber));

  // We miss a stretch of baresip's stream (its encoder makes a key frame
  // only every several seconds): our decoder asks for a key frame, baresip
  // makes one and the pictures come back well before its next own one.
  uint64_t asked = video->keyFramesAsked();
  video->setDirection(true, false);
  uint64_t before = video->rtpStats().packetsReceived;
  bool missed = testsupport::waitFor([&] { return video->rtpStats().packetsReceived >= before + 10; },
                                     std::chrono::milliseconds(10000));
  int shownBefore = pictures;
  video->setDirection(true, true);
  bool recovered = testsupport::waitFor([&] { return pictures >= shownBefore + 5; }, std::chrono::milliseconds(5000));

  stopCamera = true;
  camera.join();
  video->setFrameHandler(nullptr);
  EXPECT_TRUE(missed);
  EXPECT_TRUE(recovered) << pictures - shownBefore << " pictures after the gap\n" << bob.log();
  EXPECT_GT(video->keyFramesAsked(), asked);

  EXPECT_TRUE(received) << pictures << " pictures\n" << bob.log();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(last.width, kPeerWidth);
    EXPECT_EQ(last.height, kPeerHeight);
    // fakevideo draws coloured bands, not a flat (or black) picture.
    if (last.width > 0) {
      EXPECT_GT(lumaDeviation(last), 10.0);
    }
  }
  EXPECT_TRUE(shown) << display.frames << " pictures shown\n" << bob.log();
  EXPECT_EQ(display.width, kOwnWidth);
  EXPECT_EQ(display.height, kOwnHeight);
  // Our RTCP sender reports reach baresip and match what it receives.
  EXPECT_GT(display.sentReported, 0);
  EXPECT_GE(display.received, display.sentReported * 95 / 100);
  EXPECT_GE(display.lost, 0);
  EXPECT_LE(display.lost, display.received / 20);  // loopback: next to nothing lost
  EXPECT_TRUE(snapshotTaken) << bob.log();
  auto png = readPng(snapshot);
  ASSERT_TRUE(png) << snapshot;
  EXPECT_EQ(png->width, kOwnWidth);
  EXPECT_EQ(png->height, kOwnHeight);
  EXPECT_GT(png->deviation, 10.0);
}

// Our hold (sendonly) makes baresip stop sending video; after the resume its
// pictures come back.
void holdPausesThePeersPictures(CallSession& call, stacktest::EventRecorder& recorder) {
  media::VideoSession* video = call.getMediaMgr()->videoSession();
  ASSERT_TRUE(video);
  std::atomic<int> pictures{0};
  video->setFrameHandler([&](const media::VideoFrame&) { pictures++; });
  size_t holds = recorder.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_m_local_hold_ok; });
  ASSERT_TRUE(call.hold());
  bool held = testsupport::waitFor(
      [&] {
        return recorder.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_m_local_hold_ok; }) >
               holds;
      },
      std::chrono::milliseconds(10000));
  // Quiet: nothing arrives for 400 ms.
  uint64_t last = video->rtpStats().packetsReceived;
  bool quiet = testsupport::waitFor(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        uint64_t now = video->rtpStats().packetsReceived;
        bool same = now == last;
        last = now;
        return same;
      },
      std::chrono::milliseconds(10000));
  size_t resumes = recorder.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_m_local_resume_ok; });
  EXPECT_TRUE(call.resume());
  bool resumed = testsupport::waitFor(
      [&] {
        return recorder.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_m_local_resume_ok; }) >
               resumes;
      },
      std::chrono::milliseconds(10000));
  int before = pictures;
  bool back = testsupport::waitFor([&] { return pictures >= before + 5; }, std::chrono::milliseconds(10000));
  video->setFrameHandler(nullptr);
  EXPECT_TRUE(held);
  EXPECT_TRUE(quiet);
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(back) << pictures - before << " pictures after the resume";
}

TEST(BaresipVideoCallTest, PicturesAreDecodedInBothDirections) {
  if (system("command -v baresip >/dev/null 2>&1") != 0) GTEST_SKIP() << "baresip is not installed";
  if (!std::filesystem::exists("/usr/lib/baresip/modules/avcodec.so"))
    GTEST_SKIP() << "baresip's avcodec module is not installed";
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start({}, &error);
  ASSERT_TRUE(kamailio) << error;
  auto bob = BaresipVideoPeer::start(kamailio->dir() + "/baresip", kamailio->port(), &error);
  ASSERT_TRUE(bob) << error;

  stacktest::EventRecorder recorder;
  recorder.setOnIncoming([](SipSession*, const stacktest::RecordedEvent&) {});
  SipStack alice(&recorder, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  alice.setPassword("secret");
  alice.setProxyCSCF("127.0.0.1", kamailio->port(), "udp", "ipv4");
  alice.setLocalIP("127.0.0.1");
  ASSERT_TRUE(alice.start());
  RegistrationSession registration(&alice);
  ASSERT_TRUE(registration.register_());
  ASSERT_TRUE(
      recorder.waitFor([](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));

  // PCMU and one video codec, so that codec is what both sides use. We
  // call baresip, and baresip calls us (its offer numbers the payload types).
  struct Case {
    const char* codec;
    int64_t mask;
    bool outgoing;
    int payloadType;  // ours when we offer; baresip numbers H.264 in mode 1 97
  };
  int callNumber = 0;
  for (Case c : {Case{"H264", 0x40 | 0x100000, true, 104}, Case{"VP8", 0x40 | 0x4000000, true, 125},
                 // Both profiles offered: baresip answers our main-profile
                 // type with a baseline description and sends on 104.
                 Case{"H264", 0x40 | 0x100000 | 0x200000, true, 105}, Case{"H264", 0x40 | 0x100000, false, 97}}) {
    SCOPED_TRACE(std::string(c.codec) + (c.outgoing ? " out" : " in"));
    ++callNumber;
    media::tdav_set_codecs(c.mask);
    std::unique_ptr<CallSession> outgoing;
    CallSession* call = nullptr;
    if (c.outgoing) {
      outgoing = std::make_unique<CallSession>(&alice);
      ASSERT_TRUE(outgoing->callAudioVideo("sip:bob@127.0.0.1"));
      call = outgoing.get();
    } else {
      size_t before = recorder.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; });
      bob->command("/dial sip:alice@127.0.0.1");
      ASSERT_TRUE(testsupport::waitFor(
          [&] {
            return recorder.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }) >
                   before;
          },
          std::chrono::milliseconds(10000)))
          << bob->log();
      call = static_cast<CallSession*>(recorder.taken(before));
      ASSERT_TRUE(call);
      ASSERT_TRUE(call->accept());
    }
    unsigned id = call->getId();
    auto connected = recorder.waitFor(
        [&](const auto& e) {
          return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == id;
        },
        15000);
    ASSERT_TRUE(connected) << bob->log();
    exchangePictures(*call, *bob, callNumber, c.codec, c.payloadType);
    if (callNumber == 1) holdPausesThePeersPictures(*call, recorder);

    ASSERT_TRUE(call->hangup());
    ASSERT_TRUE(recorder.waitFor([&](const auto& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == id;
    }));
    ASSERT_TRUE(bob->waitForText("session closed", 5000, static_cast<size_t>(callNumber))) << bob->log();
  }
  recorder.clearTaken();
  alice.stop();
}

}  // namespace
