// Runs baresip as the far end of call tests: a user registered with the
// test's kamailio, answering by itself or not, with its console on a UDP
// port for commands ("/dial", "/hangup", ...). It can send a sine tone
// and record what it receives (the sndfile module writes one WAV file per
// stream and direction into recordDir()). Header-only; used from the
// test's main thread.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/WaitFor.h"

namespace stacktest {

// Waits on baresip's log read the whole file each time: look now and then.
inline constexpr std::chrono::milliseconds kLogPollInterval{50};

// Sends a line to a baresip console listening on loopback `port` and
// returns what it answers within `replyMs` (it answers to the sending socket).
inline std::string consoleCommand(uint16_t port, const std::string& line, int replyMs) {
  std::string text = line + "\n";
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::string reply;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(replyMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

struct BaresipOptions {
  std::string user = "bob";
  std::string password = "secret";
  bool autoAnswer = true;
  int toneHz = 0;       // > 0: sends a sine of this frequency (ausine)
  bool record = false;  // keeps what it receives in recordDir()
  int lifetimeSeconds = 60;
  std::string transport = "udp";         // towards kamailio: "udp" or "tcp"
  std::string sipAddress = "127.0.0.1";  // listened on, and where its registrar is
  std::string registrarAddress;          // where its registrar is, when elsewhere ("[fd00::1]")
  std::string netInterface;              // the interface its media uses (empty: baresip's choice)
  bool video = false;  // offers and answers video: a moving test pattern (fakevideo) through H.264
  std::string extraConfig;  // more configuration lines ("module\topus.so\n", say)
};

class BaresipPeer {
 public:
  static bool installed() { return system("command -v baresip >/dev/null 2>&1") == 0; }

  // Starts baresip in `dir` registered at 127.0.0.1:`proxyPort`; null with
  // `error` set when it does not register within 15 s.
  static std::unique_ptr<BaresipPeer> start(const std::string& dir, uint16_t proxyPort, const BaresipOptions& options,
                                            std::string* error) {
    // baresip also binds the port after its SIP port (TLS); when another
    // process holds that one, it is tried again on other ports.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::string why;
      auto peer = startOnce(dir, proxyPort, options, &why);
      if (peer) return peer;
      if (error) *error = why;
      if (why.find("Address already in use") == std::string::npos) break;
    }
    return nullptr;
  }

 private:
  static std::unique_ptr<BaresipPeer> startOnce(const std::string& dir, uint16_t proxyPort,
                                                const BaresipOptions& options, std::string* error) {
    std::unique_ptr<BaresipPeer> peer(new BaresipPeer());
    peer->dir_ = dir;
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(peer->recordDir());
    peer->sipPort_ = freeLoopbackPort();
    // Not the port after the SIP port: baresip takes that one for TLS.
    do {
      peer->consolePort_ = freeLoopbackPort();
    } while (peer->consolePort_ == peer->sipPort_ + 1 || peer->consolePort_ == peer->sipPort_);
    std::ofstream config(dir + "/config");
    config << "sip_listen\t" << options.sipAddress << ":" << peer->sipPort_ << "\n"
           << "module_path\t/usr/lib/baresip/modules\n"
           << "module\tcons.so\nmodule\tg711.so\n"
           << "module_app\taccount.so\nmodule_app\tcontact.so\nmodule_app\tmenu.so\n"
           << "cons_listen\t127.0.0.1:" << peer->consolePort_ << "\n"
           << "rtp_timeout\t0\n";
    if (!options.netInterface.empty()) config << "net_interface\t" << options.netInterface << "\n";
    if (options.video) {
      config << "module\tavcodec.so\nmodule\tfakevideo.so\n"
             << "video_source\tfakevideo,nil\nvideo_display\tfakevideo,nil\n"
             << "video_size\t320x240\nvideo_bitrate\t500000\nvideo_fps\t15\n"
             << "avcodec_h264enc\tlibx264\navcodec_h264dec\th264\n";
    }
    config << options.extraConfig;
    if (options.toneHz > 0) {
      // ausine makes 48 kHz stereo only; baresip resamples for the codec.
      config << "module\tausine.so\naudio_source\tausine," << options.toneHz << "\n"
             << "ausrc_srate\t48000\nausrc_channels\t2\n";
    } else {
      config << "audio_source\tnone\n";
    }
    if (options.record) {
      // The decoder's filter chain runs only with a player: the bridge
      // plays into nothing at the real-time rate.
      config << "module\tsndfile.so\nsnd_path\t" << peer->recordDir() << "\n"
             << "module\taubridge.so\naudio_player\taubridge,itulvex\n";
    } else {
      config << "audio_player\tnone\n";
    }
    config.close();
    std::ofstream(dir + "/accounts") << "<sip:" << options.user << "@127.0.0.1>;auth_pass=" << options.password
                                     << (options.autoAnswer ? ";answermode=auto" : ";answermode=manual")
                                     << ";outbound=\"sip:"
                                     << (options.registrarAddress.empty() ? options.sipAddress : options.registrarAddress)
                                     << ":" << proxyPort
                                     << (options.transport == "udp" ? "" : ";transport=" + options.transport)
                                     << "\";regint=60\n";
    std::ofstream(dir + "/contacts") << "\"Alice\" <sip:alice@127.0.0.1>\n";
    // A failed attempt's log would be read before the new process empties
    // it, and its "Address already in use" would end this attempt at once.
    std::error_code ignored;
    std::filesystem::remove(dir + "/log", ignored);
    peer->process_ = ProcessPeer::start({"baresip", "-f", dir}, dir + "/log", options.lifetimeSeconds);
    if (!peer->process_) {
      if (error) *error = "baresip could not be started";
      return nullptr;
    }
    testsupport::waitFor(
        [&] {
          return peer->count("200 OK") > 0 || peer->count("Address already in use") > 0 || !peer->process_->running();
        },
        std::chrono::seconds(15), kLogPollInterval);
    if (peer->count("200 OK") == 0) {
      if (error) *error = "baresip did not register:\n" + peer->log();
      return nullptr;
    }
    return peer;
  }

 public:
  std::string log() const { return process_ ? process_->log() : std::string(); }
  const std::string& dir() const { return dir_; }
  std::string recordDir() const { return dir_ + "/records"; }
  uint16_t sipPort() const { return sipPort_; }

  // Occurrences of `text` in the log.
  size_t count(const std::string& text) const {
    std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }
  // Waits until the log holds `text` at least `times` times.
  bool waitForText(const std::string& text, int timeoutMs, size_t times = 1) const {
    return testsupport::waitFor([&] { return count(text) >= times; }, std::chrono::milliseconds(timeoutMs),
                                kLogPollInterval);
  }
  // A console command and what the console answers within `replyMs`, e.g.
  // "/video_debug".
  std::string query(const std::string& line, int replyMs) const { return consoleCommand(consolePort_, line, replyMs); }
  // A console command, e.g. "/dial sip:alice@127.0.0.1".
  void command(const std::string& line) const { consoleCommand(consolePort_, line, 0); }
  // The WAV files recorded so far whose names contain `part` ("dec": what
  // baresip received and decoded).
  std::vector<std::filesystem::path> records(const std::string& part) const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(recordDir(), ec)) {
      if (entry.path().filename().string().find(part) != std::string::npos) out.push_back(entry.path());
    }
    return out;
  }

 private:
  BaresipPeer() = default;
  std::string dir_;
  uint16_t sipPort_ = 0;
  uint16_t consolePort_ = 0;
  std::unique_ptr<ProcessPeer> process_;
};

}  // namespace stacktest
