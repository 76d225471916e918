// One HTTP exchange on a thread of its own (libcurl underneath).
//
// Two uses:
//  - synchronous: `sendSynchronousRequest` blocks the calling thread until the
//    exchange has ended and hands back the body, the response and the error;
//  - with a delegate: `connectionWithRequest` starts the exchange and returns at
//    once; the delegate's operations run on the connection's own thread.
//
// Threads: `start`, `cancel`, `waitForFinsh` and the getters may be called from
// any thread. The delegate is called only on the connection thread, never after
// the exchange has ended (finished, failed or cancelled). The connection thread
// holds a reference to the connection until it ends, so a caller may drop its
// own reference right after `start`.
//
// Unlike the tablet's loader this one verifies TLS certificates (system store,
// or the CA file of the request / the process default) and bounds every
// exchange with a connect time-out, an inactivity time-out and an overall
// deadline, so neither a stuck server nor one that trickles its answer a byte
// at a time blocks a caller for long. A stopping engine or an ending process
// cancels every exchange in flight at once (`cancelAllAndRefuse`). Only http
// and https are spoken, for the request and for every redirect: a URL of any
// other scheme fails before libcurl sees it. A request that carries the
// user's credentials, or a body, is held to its scheme, host and port: a
// redirect elsewhere fails the exchange (it would hand them to that host). A
// reply body larger than the request's `maxBodyBytes` fails the exchange as
// soon as it passes that size, so memory stays bounded.
// Ownership: shared; the caller's reference and the connection thread's own
// keep it alive until the exchange has ended and the caller has let go. The
// request, response and error records are values. The delegate is borrowed: it
// must outlive the exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Bytes travel in std::string (binary-safe).
using NgnBytes = std::string;

struct NgnURLRequest {
  std::string url;
  std::string method = "GET";
  // Sent in this order; a header named here replaces libcurl's own.
  std::vector<std::pair<std::string, std::string>> headers;
  NgnBytes body;
  // Longest wait for the TCP/TLS connection.
  std::chrono::milliseconds connectTimeout{0};  // 0: process default
  // Longest time without a byte moving either way once connected.
  std::chrono::milliseconds idleTimeout{0};  // 0: process default
  // Longest time for the whole exchange, however steadily bytes move.
  std::chrono::milliseconds deadline{0};  // 0: process default
  // CA bundle (PEM file) to trust instead of the process default.
  std::string caFile;
  // Largest reply body accepted (what a screen can show); a longer one fails
  // with kDataLengthExceedsMaximum. 0: no limit, for delegates that bound
  // what they keep themselves (downloads to a file).
  int64_t maxBodyBytes = kMaxBodyInMemory;
  // False for a fetch held to the server it names: a redirect is then the
  // reply (a 3xx, no success) instead of a request elsewhere.
  bool followRedirects = true;
  // The URL, a header or the body holds the user's id with a password or its
  // digest (or a token): redirects are followed only within the same scheme,
  // host and port; one elsewhere fails with kRedirectRefused. A request with
  // a body is held so too, whatever this says.
  bool carriesCredentials = false;

  static constexpr int64_t kMaxBodyInMemory = 32 * 1024 * 1024;

  void setValue(std::string name, std::string value);  // add or replace a header
};

struct NgnURLResponse {
  long statusCode = 0;
  std::string url;  // final URL after redirects
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t expectedContentLength = -1;  // -1 when unknown

  // Header value by case-insensitive name; empty when absent.
  std::string valueForHeader(std::string_view name) const;
  bool isSuccess() const { return statusCode >= 200 && statusCode < 300; }
};

// Error codes follow the tablet platform's URL error numbers so logs read alike.
struct NgnURLError {
  enum Code : int {
    kUnknown = -1,
    kCancelled = -999,
    kBadURL = -1000,
    kTimedOut = -1001,
    kBadServerResponse = -1011,
    kUnsupportedURL = -1002,
    kDataLengthExceedsMaximum = -1103,
    kCannotFindHost = -1003,
    kCannotConnectToHost = -1004,
    kNetworkConnectionLost = -1005,
    kServerCertificateUntrusted = -1202,
    kSecureConnectionFailed = -1200,
    kRedirectRefused = -1007,  // the platform's "redirect to elsewhere" slot
  };
  int code = kUnknown;
  std::string description;
};

class NgnURLConnection;

// Every operation is optional (empty by default) and runs on the connection
// thread. The delegate is not owned and must outlive the exchange.
class NgnURLConnectionDelegate {
 public:
  virtual ~NgnURLConnectionDelegate() = default;
  virtual void didReceiveResponse(NgnURLConnection&, const NgnURLResponse&) {}
  virtual void didReceiveData(NgnURLConnection&, std::string_view) {}
  virtual void didSendBodyData(NgnURLConnection&, int64_t /*bytesWritten*/, int64_t /*totalBytesWritten*/,
                               int64_t /*totalBytesExpected*/) {}
  virtual void connectionDidFinishLoading(NgnURLConnection&) {}
  virtual void didFailWithError(NgnURLConnection&, const NgnURLError&) {}
};

class NgnURLConnection : public std::enable_shared_from_this<NgnURLConnection> {
 public:
  // Creates an idle connection; nothing is sent before `start`.
  static std::shared_ptr<NgnURLConnection> initWithRequest(NgnURLRequest request, NgnURLConnectionDelegate* delegate);
  // Creates, starts and returns a connection without waiting.
  static std::shared_ptr<NgnURLConnection> connectionWithRequest(NgnURLRequest request,
                                                                 NgnURLConnectionDelegate* delegate,
                                                                 bool noKeepData = false);

  // Sends the request and blocks until the exchange ended. Returns the body
  // (empty bytes for an empty body) whatever the HTTP status, or nullopt on a
  // transport failure; `response` and `error` (either may be null) receive
  // what is known.
  static std::optional<NgnBytes> sendSynchronousRequest(const NgnURLRequest& request, NgnURLResponse* response,
                                                        NgnURLError* error);

  // Process-wide defaults for requests that leave them unset.
  static void setDefaultTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds idle);
  static void setDefaultDeadline(std::chrono::milliseconds deadline);
  static void setDefaultCAFile(std::string path);
  static constexpr std::chrono::milliseconds kDefaultDeadline{60000};
  // The deadline of an exchange that moves a file (an attachment or a report
  // part up, an attachment down).
  static constexpr std::chrono::milliseconds kFileTransferDeadline{15 * 60 * 1000};

  // Cancels every exchange in flight (their callers are released with
  // kCancelled at once, without waiting here) and makes every exchange
  // started afterwards fail at once the same way, until endRefusal has been
  // called as often as this. For a stopping engine and an ending process,
  // whose waits must not depend on what the network does. Any thread, also
  // a signal-handling one (not a signal handler itself).
  static void cancelAllAndRefuse();
  static void endRefusal();
  // How many exchanges run now (tests).
  static size_t runningCount();

  // True for an http or https URL (scheme compared case-insensitively), the
  // only ones this connection fetches.
  static bool isWebURL(std::string_view url);

  ~NgnURLConnection();
  NgnURLConnection(const NgnURLConnection&) = delete;
  NgnURLConnection& operator=(const NgnURLConnection&) = delete;

  // Starts the exchange on its own thread. A second call does nothing.
  void start();
  // Ends a running exchange: releases a waiting caller with failure; no
  // delegate operation arrives afterwards. Does nothing once finished.
  void cancel();
  // Blocks until the connection thread has ended (returns at once for a
  // connection never started); true only when the exchange finished loading.
  // Not from the connection's own delegate operations (it would wait for
  // itself).
  bool waitForFinsh();

  void setNoKeepData(bool v) { noKeepData_ = v; }  // before start
  bool noKeepData() const { return noKeepData_; }
  bool cancelled() const { return cancelled_.load(); }
  bool finished() const { return finished_.load(); }
  // Valid after the exchange ended (or from the delegate's operations).
  NgnURLResponse response() const;
  NgnBytes data() const;
  std::optional<NgnURLError> error() const;
  const NgnURLRequest& request() const { return request_; }

 private:
  NgnURLConnection(NgnURLRequest request, NgnURLConnectionDelegate* delegate);
  struct Transfer;
  void thread(std::shared_ptr<NgnURLConnection> self);
  void run();
  void requestCancel();
  void finishWith(bool success, std::optional<NgnURLError> error);

  const NgnURLRequest request_;
  NgnURLConnectionDelegate* const delegate_;
  bool noKeepData_ = false;

  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> success_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> cancelRequested_{false};
  std::atomic<std::thread::id> threadId_{};

  mutable std::mutex mutex_;  // guards the fields below and the wake-up handle
  std::condition_variable condition_;
  bool threadEnded_ = false;
  void* multi_ = nullptr;  // the running CURLM, for wake-ups on cancel
  NgnURLResponse response_;
  NgnBytes data_;
  std::optional<NgnURLError> error_;
};
