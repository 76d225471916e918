// The report server's answer to a video part, as raw bytes on the wire: a
// loopback server takes the part's request and answers with the input,
// then closes. Whatever the bytes, the uploader hears exactly one result,
// a status it could have read (0 for none, else 100 to 999), within its
// time-outs, and is idle again afterwards.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "iPad/UI/reports/VideoManagerUtil.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "tests/support/LoopbackSocket.h"

namespace {

using namespace std::chrono_literals;

void fail(const char* what) {
  std::fprintf(stderr, "report upload reply: %s\n", what);
  std::abort();
}

struct Results : UploadProcessDelegate {
  std::vector<int> statuses;
  void uploadedPercent(float) override {}
  void uploadResult(int status, const std::string&) override { statuses.push_back(status); }
};

// One listening socket on loopback for the whole run.
int listener(uint16_t* port) {
  int fd = testsupport::bindLoopback(SOCK_STREAM, port);
  if (fd < 0 || ::listen(fd, 4) != 0) fail("no loopback socket");
  return fd;
}

// Takes one connection, reads the request up to its announced body (or
// until the client goes quiet), answers `reply` and closes.
void answerOnce(int server, std::string reply) {
  pollfd p{server, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return;
  int fd = ::accept(server, nullptr, nullptr);
  if (fd < 0) return;
  std::string request;
  char buf[16384];
  size_t want = std::string::npos;
  while (request.size() < want) {
    pollfd r{fd, POLLIN, 0};
    if (::poll(&r, 1, 1000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, size_t(n));
    if (want == std::string::npos) {
      size_t head = request.find("\r\n\r\n");
      size_t length = request.find("Content-Length: ");
      if (head != std::string::npos && length != std::string::npos)
        want = head + 4 + std::strtoul(request.c_str() + length + 16, nullptr, 10);
    }
  }
  size_t sent = 0;
  while (sent < reply.size()) {
    ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint16_t port = 0;
  static const int server = [] {
    platform::log::setSink([](std::string_view) {});
    auto loop = std::make_shared<platform::RunLoop>();
    loop->bindToCurrentThread();
    platform::RunLoop::setMain(loop);
    return listener(&port);
  }();
  Results results;
  auto uploader = std::make_shared<VideoManagerUtil>(nullptr);
  uploader->setUploadDelegate(&results);
  uploader->setUploadTimeouts(1000ms, 1000ms);
  std::thread peer(answerOnce, server, std::string(reinterpret_cast<const char*>(data), size));
  ReportPartFields fields;
  fields.userId = "042";
  fields.fileIndex = "1";
  fields.fileNum = "1";
  uploader->uploadVideo({{std::string(1024, 'v'), fields}}, "http://127.0.0.1:" + std::to_string(port));
  const bool answered = platform::RunLoop::main().runUntil([&] { return !results.statuses.empty(); }, 10s);
  peer.join();
  if (!answered) fail("no result within the time-outs");
  // Anything still on its way comes in now.
  platform::RunLoop::main().runUntil([] { return false; }, 20ms);
  if (results.statuses.size() != 1) fail("not exactly one result");
  const int status = results.statuses.front();
  if (status != 0 && (status < 100 || status > 999)) fail("a status no reply can hold");
  if (uploader->isUploading()) fail("still uploading after its result");
  uploader->setUploadDelegate(nullptr);
  return 0;
}
