/*
 * Runs HTTP and HTTPS exchanges over libcurl, one detached thread per started connection, and
 * reports to an optional delegate on that thread. start() launches thread(), which registers the
 * connection in a process-wide set unless new exchanges are being refused, then calls run(). There
 * a multi handle is driven in a loop, while the callbacks in Transfer collect headers and body,
 * keep the idle clock and apply the size and redirect rules. Other threads stop an exchange
 * through a flag and a wakeup, and read response, data and error under the connection's mutex.
 * Waiters are released by threadEnded_, which is set after the last delegate call.
 */
#include "engine/services/impl/NgnURLConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Guards the three durations below and gCAFile. run() copies them once as an exchange begins, so a
// change affects only exchanges that begin later.
std::mutex gDefaultsMutex;
std::chrono::milliseconds gConnectTimeout{15000};
std::chrono::milliseconds gIdleTimeout{30000};
std::chrono::milliseconds gDeadline = NgnURLConnection::kDefaultDeadline;
// Connection threads are detached and may still run while the process
// exits: what they read or write lives on until then, never destroyed.
std::string& gCAFile = *new std::string;

// The exchanges whose thread runs, and how many holders refuse new ones.
std::mutex gRunningMutex;
// Raw pointers are enough here: thread() holds a shared_ptr to its connection until after it has
// erased the entry.
std::set<NgnURLConnection*>& gRunning = *new std::set<NgnURLConnection*>;
// A count rather than a flag, so that overlapping holders can each refuse and release; exchanges
// start again only when it is back to 0.
int gRefusals = 0;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The casts to unsigned char matter: std::tolower has undefined behaviour for a negative char,
// which bytes above 0x7F can be.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Line ends are removed only at the back, because a header line arrives from libcurl with its
// CRLF: " text/html\r\n" becomes "text/html". A string of blanks gives "".
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Folds libcurl's result codes into the few codes callers tell apart; codes not listed, such as
// too many redirects, become kUnknown. The description is libcurl's general text, followed by the
// error buffer's detail when there is one.
NgnURLError errorFromCurl(CURLcode rc, const char* detail) {
  NgnURLError e;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      e.code = NgnURLError::kCannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      e.code = NgnURLError::kCannotConnectToHost;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      e.code = NgnURLError::kTimedOut;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      e.code = NgnURLError::kServerCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
      e.code = NgnURLError::kSecureConnectionFailed;
      break;
    case CURLE_URL_MALFORMAT:
      e.code = NgnURLError::kBadURL;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:  // also a redirect to a scheme we do not speak
      e.code = NgnURLError::kUnsupportedURL;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      e.code = NgnURLError::kNetworkConnectionLost;
      break;
    default:
      e.code = NgnURLError::kUnknown;
  }
  e.description = curl_easy_strerror(rc);
  if (detail && *detail) e.description += std::string(": ") + detail;
  return e;
}

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "scheme://host:port" of an absolute URL, the port always written (the
// scheme's own when the URL names none); empty when it does not parse.
std::string originOf(const std::string& url) {
  CURLU* u = curl_url();
  std::string origin;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  // The calls run in order and stop at the first failure, so scheme and host are both set whenever
  // the body runs. Pointers not reached stay null, which curl_free accepts.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    origin = lowerCase(scheme) + "://" + lowerCase(host) + ":" + (port ? port : "");
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

// `location` (absolute or relative) read against `base`; empty when either
// does not parse.
std::string resolveAgainst(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::string out;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
  }
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

}  // namespace

// Replaces the first header whose name matches in any case, keeping its position and original
// spelling; otherwise appends a new one.
void NgnURLRequest::setValue(std::string name, std::string value) {
  for (auto& h : headers) {
    if (equalsIgnoreCase(h.first, name)) {
      h.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

// Looks only at the text before the first "://"; the rest of the URL is not checked here and is
// left for libcurl to parse.
bool NgnURLConnection::isWebURL(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, colon);
  return equalsIgnoreCase(scheme, "http") || equalsIgnoreCase(scheme, "https");
}

// The first match wins when a header is repeated. A missing header and one with an empty value
// both give "".
std::string NgnURLResponse::valueForHeader(std::string_view name) const {
  for (const auto& h : headers)
    if (equalsIgnoreCase(h.first, name)) return h.second;
  return {};
}

// The per-exchange state that lives only on the connection thread.
struct NgnURLConnection::Transfer {
  // A plain pointer suffices, since the Transfer is a local of run() and the thread keeps the
  // connection alive for that long.
  NgnURLConnection* owner = nullptr;
  CURL* easy = nullptr;
  bool responseReported = false;
  std::vector<std::pair<std::string, std::string>> headers;
  // Running totals from the last progress call; onProgress compares against them to tell whether
  // bytes have moved since.
  curl_off_t lastUploaded = 0;
  curl_off_t lastDownloaded = 0;
  int64_t bodyBytes = 0;
  int64_t announced = -1;  // Content-Length of the final response
  bool tooLarge = false;
  long status = 0;               // of the response whose headers are being read
  std::string refusedRedirect;   // "from -> to" origins of a redirect not followed
  Clock::time_point lastActivity = Clock::now();
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  // Checked before each delegate call made from a transfer. Once a cancel is requested, or a
  // delegate operation has called cancel(), nothing more is forwarded.
  bool mayForward() const { return owner->delegate_ && !owner->cancelRequested_.load() && !owner->finished_.load(); }

  // Reports the final response once, before its first body byte or at the end.
  void reportResponse() {
    if (responseReported) return;
    responseReported = true;
    NgnURLResponse r;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.statusCode);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) r.url = url;
    // Stays -1 when the server announces no length, so the size check in onData then rests on the
    // bytes counted.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
      r.expectedContentLength = length;
    announced = r.expectedContentLength;
    r.headers = headers;
    {
      // The lock is released before the delegate is called, because the delegate may call
      // response(), which takes the same mutex.
      std::lock_guard<std::mutex> lock(owner->mutex_);
      owner->response_ = r;
    }
    if (mayForward()) owner->delegate_->didReceiveResponse(*owner, r);
  }

  // libcurl calls this once per header line. Returning anything but the full byte count makes it
  // abort the transfer with an error.
  static size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(buffer, size * count);
    t->lastActivity = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
      t->headers.clear();  // a new response (after 1xx or a redirect)
      auto blank = line.find(' ');
      // Takes the three characters after the first blank: "HTTP/1.1 302 Found" gives 302. The
      // status must be known here because the Location check below runs before the response is
      // complete.
      t->status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      if (t->status >= 300 && t->status < 400 && equalsIgnoreCase(t->headers.back().first, "Location") &&
          !t->redirectAllowed(t->headers.back().second))
        return 0;  // aborts the transfer before libcurl follows it
    }
    return size * count;
  }

  // Whether libcurl may follow a redirect to `location`: always for a
  // request that holds nothing of the user's, else only to the same scheme,
  // host and port.
  bool redirectAllowed(const std::string& location) {
    const NgnURLRequest& r = owner->request_;
    // With followRedirects off, true does not cause a redirect: libcurl is told not to follow, so
    // the 3xx response is delivered as the final one instead of failing the exchange.
    if (!r.followRedirects || (!r.carriesCredentials && r.body.empty())) return true;
    char* current = nullptr;
    // The effective URL is that of the current hop, so in a chain of redirects each step is
    // compared with the one before it, and a relative location resolves correctly.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    const std::string base = current ? current : r.url;
    const std::string from = originOf(base);
    const std::string to = originOf(resolveAgainst(base, location));
    // The test for empty is needed because two addresses that both fail to parse would otherwise
    // compare as the same origin.
    if (!from.empty() && from == to) return true;
    refusedRedirect = from + " -> " + (to.empty() ? std::string("an unreadable address") : to);
    return false;
  }

  static size_t onData(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->owner->cancelRequested_.load()) return 0;  // aborts the transfer
    t->lastActivity = Clock::now();
    // Must come before the limit check, since it fills in `announced`, and before the data
    // callback, so that the delegate sees the response first.
    t->reportResponse();
    std::string_view chunk(buffer, size * count);
    // Refused before it is kept or handed on: an announced length above the
    // limit ends the exchange at its first byte.
    const int64_t limit = t->owner->request_.maxBodyBytes;
    // The chunk that crosses the limit is dropped whole: with a limit of 1000 and 900 bytes
    // received, a chunk of 200 makes 1100 and ends the exchange. A limit of 0 or less means no
    // limit.
    t->bodyBytes += static_cast<int64_t>(chunk.size());
    if (limit > 0 && (t->bodyBytes > limit || t->announced > limit)) {
      t->tooLarge = true;
      return 0;
    }
    if (!t->owner->noKeepData_) {
      std::lock_guard<std::mutex> lock(t->owner->mutex_);
      t->owner->data_.append(chunk);
    }
    if (t->mayForward()) t->owner->delegate_->didReceiveData(*t->owner, chunk);
    return size * count;
  }

  // A non-zero return makes libcurl abort. This callback also keeps the idle clock going during a
  // long upload, when no headers or data arrive.
  static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->owner->cancelRequested_.load()) return 1;
    if (dlnow != t->lastDownloaded) {
      t->lastDownloaded = dlnow;
      t->lastActivity = Clock::now();
    }
    if (ulnow != t->lastUploaded) {
      // libcurl reports totals, while the delegate gets both the step and the total: going from
      // 4096 to 10240 passes 6144 and 10240.
      curl_off_t now = ulnow - t->lastUploaded;
      t->lastUploaded = ulnow;
      t->lastActivity = Clock::now();
      if (t->mayForward())
        t->owner->delegate_->didSendBodyData(*t->owner, now, ulnow,
                                             static_cast<int64_t>(t->owner->request_.body.size()));
    }
    return 0;
  }
};

std::shared_ptr<NgnURLConnection> NgnURLConnection::initWithRequest(NgnURLRequest request,
                                                                    NgnURLConnectionDelegate* delegate) {
  globalInit();
  return std::shared_ptr<NgnURLConnection>(new NgnURLConnection(std::move(request), delegate));
}

std::shared_ptr<NgnURLConnection> NgnURLConnection::connectionWithRequest(NgnURLRequest request,
                                                                          NgnURLConnectionDelegate* delegate,
                                                                          bool noKeepData) {
  auto c = initWithRequest(std::move(request), delegate);
  // Has to be set before start(), because the connection thread reads the flag without a lock.
  c->setNoKeepData(noKeepData);
  c->start();
  return c;
}

NgnURLConnection::NgnURLConnection(NgnURLRequest request, NgnURLConnectionDelegate* delegate)
    : request_(std::move(request)), delegate_(delegate) {}

NgnURLConnection::~NgnURLConnection() = default;

void NgnURLConnection::setDefaultTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds idle) {
  std::lock_guard<std::mutex> lock(gDefaultsMutex);
  gConnectTimeout = connect;
  gIdleTimeout = idle;
}

void NgnURLConnection::setDefaultDeadline(std::chrono::milliseconds deadline) {
  std::lock_guard<std::mutex> lock(gDefaultsMutex);
  gDeadline = deadline;
}

void NgnURLConnection::setDefaultCAFile(std::string path) {
  std::lock_guard<std::mutex> lock(gDefaultsMutex);
  gCAFile = std::move(path);
}

// One-shot: the exchange on started_ lets a single caller launch the thread, and further calls do
// nothing. The thread receives its own shared_ptr, so the caller may drop the connection while it
// runs.
void NgnURLConnection::start() {
  if (finished_.load() || started_.exchange(true)) return;
  std::thread(&NgnURLConnection::thread, this, shared_from_this()).detach();
}

// Only asks, and does not wait. The flag is set first, so a cancel that arrives before multi_ is
// published is still seen by the loop in run(). The mutex keeps the multi handle from being
// destroyed between the test and the wakeup.
void NgnURLConnection::requestCancel() {
  cancelRequested_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Returns without waiting for the threads to end; runningCount() shows how many remain.
// gRunningMutex is held while requestCancel() takes the connection's mutex_, so code holding
// mutex_ must not take gRunningMutex.
void NgnURLConnection::cancelAllAndRefuse() {
  std::lock_guard<std::mutex> lock(gRunningMutex);
  ++gRefusals;
  // A registered connection's thread holds it until it has left the set.
  for (NgnURLConnection* c : gRunning) c->requestCancel();
  if (!gRunning.empty())
    platform::log::linef("NgnURLConnection: stopping: %zu exchange(s) in flight cancelled", gRunning.size());
}

// Pairs with one call of cancelAllAndRefuse(). A surplus call leaves the count at 0.
void NgnURLConnection::endRefusal() {
  std::lock_guard<std::mutex> lock(gRunningMutex);
  if (gRefusals > 0) --gRefusals;
}

size_t NgnURLConnection::runningCount() {
  std::lock_guard<std::mutex> lock(gRunningMutex);
  return gRunning.size();
}

void NgnURLConnection::cancel() {
  if (finished_.load()) return;
  requestCancel();
  // Claiming started_ here also makes a later start() do nothing, and setting threadEnded_ lets
  // waitForFinsh() return although no thread ever ran.
  if (!started_.exchange(true)) {
    // Never started: there is no thread to stop.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threadEnded_ = true;
      error_ = NgnURLError{NgnURLError::kCancelled, "cancelled"};
    }
    cancelled_ = true;
    success_ = false;
    finished_ = true;
    condition_.notify_all();
  } else if (threadId_.load() == std::this_thread::get_id()) {
    // Called from a delegate operation: the thread stops once it returns.
    cancelled_ = true;
    // Waiting here would block forever, as threadEnded_ is set by this same thread further up the
    // stack. Setting finished_ instead makes mayForward() false for the rest of the exchange.
    success_ = false;
    finished_ = true;
  } else {
    // The thread marks the connection cancelled, unless it had already
    // finished on its own.
    std::unique_lock<std::mutex> lock(mutex_);
    // Once this returns, the connection thread makes no more delegate calls, so the delegate can
    // then be destroyed.
    condition_.wait(lock, [this] { return threadEnded_; });
  }
}

bool NgnURLConnection::waitForFinsh() {
  // A connection that was never started returns at once instead of blocking. Do not call this from
  // a delegate operation: the thread would be waiting for its own end.
  if (!started_.load()) return success_.load();
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return threadEnded_; });
  return success_.load();
}

NgnURLResponse NgnURLConnection::response() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

// Returns a copy, so it can be called during a transfer and then gives the bytes received so far.
// With noKeepData_ set the body is not collected.
NgnBytes NgnURLConnection::data() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

std::optional<NgnURLError> NgnURLConnection::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

// Called after the delegate has been told, since finished_ silences mayForward(). It wakes no
// waiter; thread() does that later.
void NgnURLConnection::finishWith(bool success, std::optional<NgnURLError> error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error) error_ = error;
  }
  success_ = success;
  finished_ = true;
}

void NgnURLConnection::thread(std::shared_ptr<NgnURLConnection> self) {
  (void)self;  // held until this thread ends
  // Recorded before any delegate call, so that cancel() can recognise a call coming from this
  // thread.
  threadId_ = std::this_thread::get_id();
  bool refused = false;
  {
    // Testing the count and registering under one lock leaves no gap: cancelAllAndRefuse() either
    // finds this connection in the set and cancels it, or has raised the count before the test.
    std::lock_guard<std::mutex> lock(gRunningMutex);
    if (gRefusals > 0)
      refused = true;
    else
      gRunning.insert(this);
  }
  if (refused) {
    NgnURLError err{NgnURLError::kCancelled, "not started: the client is stopping"};
    if (delegate_ && !cancelRequested_.load()) delegate_->didFailWithError(*this, err);
    finishWith(false, err);
  } else {
    run();
    std::lock_guard<std::mutex> lock(gRunningMutex);
    // Leaves the set before threadEnded_ is set, so whoever has waited for this connection no
    // longer finds it in runningCount().
    gRunning.erase(this);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threadEnded_ = true;
  }
  // Notifying after the unlock is fine because `self` still keeps the condition variable alive.
  condition_.notify_all();
  // `self` goes out of scope here; the connection may end with this thread.
}

void NgnURLConnection::run() {
  std::chrono::milliseconds connectTimeout = request_.connectTimeout;
  std::chrono::milliseconds idleTimeout = request_.idleTimeout;
  std::chrono::milliseconds deadline = request_.deadline;
  std::string caFile = request_.caFile;
  {
    std::lock_guard<std::mutex> lock(gDefaultsMutex);
    // A request value of zero or less means "use the default".
    if (connectTimeout.count() <= 0) connectTimeout = gConnectTimeout;
    if (idleTimeout.count() <= 0) idleTimeout = gIdleTimeout;
    if (deadline.count() <= 0) deadline = gDeadline;
    if (caFile.empty()) caFile = gCAFile;
  }

  if (!isWebURL(request_.url)) {
    std::string scheme = request_.url.substr(0, std::min<size_t>(request_.url.find(':'), 16));
    platform::log::line("NgnURLConnection: refusing a URL of scheme \"" + scheme + "\" (http and https only)");
    NgnURLError err{NgnURLError::kUnsupportedURL, "unsupported URL scheme (http and https only)"};
    if (delegate_ && !cancelRequested_.load()) delegate_->didFailWithError(*this, err);
    finishWith(false, err);
    return;
  }

  Transfer t;
  t.owner = this;
  t.easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  bool hasExpect = false;
  for (const auto& [name, value] : request_.headers) {
    // libcurl reads "Name:" with nothing after it as an order to remove that header; the form
    // "Name;" sends it with an empty value. The bare "Expect:" below uses the first meaning.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
    if (equalsIgnoreCase(name, "Expect")) hasExpect = true;
  }
  // The servers this talks to do not all handle "100-continue".
  if (!hasExpect) headers = curl_slist_append(headers, "Expect:");

  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe with many threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request_.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Without this libcurl never calls the progress function, and idle detection during uploads
  // would be lost.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // A GET with a body takes the other branch: it is set up as a POST, and CUSTOMREQUEST then
  // restores the method name.
  if (equalsIgnoreCase(request_.method, "GET") && request_.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (equalsIgnoreCase(request_.method, "HEAD")) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      // libcurl does not copy the body, so request_.body must stay unchanged until the handle is
      // cleaned up. The explicit size allows zero bytes inside it.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    }
    if (!equalsIgnoreCase(request_.method, "POST") && !equalsIgnoreCase(request_.method, "HEAD"))
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  }

  curl_multi_add_handle(multi, e);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = multi;
  }

  std::optional<CURLcode> result;
  bool timedOut = false, pastDeadline = false;
  const Clock::time_point started = Clock::now();
  t.lastActivity = started;
  // Leaves with a result, a cancel or one of the two timeouts, which is why *result can be read
  // below once the others are ruled out.
  while (!result && !cancelRequested_.load()) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (result || cancelRequested_.load()) break;
    const Clock::time_point now = Clock::now();
    // The idle limit restarts whenever bytes move, so a server sending one byte every few seconds
    // could hold the exchange open; the deadline, counted from the start, ends that.
    if (now - t.lastActivity > idleTimeout) {
      timedOut = true;
      break;
    }
    if (now - started > deadline) {
      pastDeadline = true;
      break;
    }
    // Sleeps until a socket is ready, requestCancel() wakes it or 200 ms pass, so the time limits
    // are checked at least about that often.
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Withdrawn under the lock before the handle is destroyed below, so that requestCancel()
    // cannot wake a dead handle.
    multi_ = nullptr;
  }

  // Tested first, so a cancel wins even over a transfer that has just completed, and the delegate
  // hears nothing.
  if (cancelRequested_.load()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = NgnURLError{NgnURLError::kCancelled, "cancelled"};
    }
    cancelled_ = true;
    success_ = false;
    finished_ = true;
  } else if (timedOut || pastDeadline) {
    NgnURLError err{NgnURLError::kTimedOut,
                    timedOut ? "no data moved for " + std::to_string(idleTimeout.count()) + " ms"
                             : "not done within " + std::to_string(deadline.count()) + " ms"};
    if (pastDeadline) platform::log::line("NgnURLConnection: " + err.description + "; exchange ended");
    if (t.mayForward()) delegate_->didFailWithError(*this, err);
    finishWith(false, err);
  } else if (*result == CURLE_OK) {
    // Covers replies without a body, for which onData never ran. CURLE_OK includes statuses such
    // as 404 or 500: success means a completed exchange, and the caller must check statusCode.
    t.reportResponse();
    success_ = true;
    if (t.mayForward()) delegate_->connectionDidFinishLoading(*this);
    finishWith(true, std::nullopt);
  } else if (!t.refusedRedirect.empty()) {
    // onHeader and onData abort by returning 0, which libcurl reports as a general write error.
    // This case and the next must therefore come before the general one to give the real reason.
    NgnURLError err{NgnURLError::kRedirectRefused,
                    "redirect not followed (" + t.refusedRedirect + "): the request carries the user's credentials"};
    platform::log::line("NgnURLConnection: " + err.description);
    if (t.mayForward()) delegate_->didFailWithError(*this, err);
    finishWith(false, err);
  } else if (t.tooLarge) {
    NgnURLError err{NgnURLError::kDataLengthExceedsMaximum,
                    "reply longer than " + std::to_string(request_.maxBodyBytes) + " bytes"};
    platform::log::line("NgnURLConnection: " + err.description + "; exchange ended");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The bytes kept before the limit was crossed are dropped, so data() does not return a
      // truncated reply.
      data_.clear();
      data_.shrink_to_fit();
    }
    if (t.mayForward()) delegate_->didFailWithError(*this, err);
    finishWith(false, err);
  } else {
    NgnURLError err = errorFromCurl(*result, t.errorBuffer);
    if (t.mayForward()) delegate_->didFailWithError(*this, err);
    finishWith(false, err);
  }

  // The order matters: the easy handle leaves the multi handle before either is destroyed, and the
  // header list is freed last because libcurl uses it without copying.
  curl_multi_remove_handle(multi, e);
  curl_easy_cleanup(e);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
}

// Blocks the calling thread until the exchange ends. `response` is filled in on failure too, as
// far as one was received, while `error` is only set when nullopt is returned.
std::optional<NgnBytes> NgnURLConnection::sendSynchronousRequest(const NgnURLRequest& request, NgnURLResponse* response,
                                                                 NgnURLError* error) {
  if (response) *response = NgnURLResponse{};
  if (error) *error = NgnURLError{};
  auto c = initWithRequest(request, nullptr);
  c->start();
  bool ok = c->waitForFinsh();
  if (response) *response = c->response();
  if (ok) return c->data();
  if (error) {
    if (auto e = c->error()) *error = *e;
  }
  return std::nullopt;
}
