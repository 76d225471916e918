/*
 * Serves HTTP or HTTPS and plays the operator's web services for tests, keeping the requests it
 * gets for inspection. A request passes from serve, which builds its record, to handle(), which
 * looks for a canned reply for the path and then for the built-in service, and back to serve,
 * which sends the answer whole or in slow pieces. The setters may be called while the server runs:
 * they and the request threads share mutex_, and hangReleased_ wakes held requests. stop() has to
 * set stopping_ before it joins, or waiting threads would not end.
 */
#include "tools/operator-standin/OperatorStandin.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace standin {

namespace {

const char kSyncx[] = "/service/syncx.php";
const char kSyncData[] = "/Vizero_Dovaradavu/service/syncdata.php";
const char kDataSync[] = "/Vizero_Dovaradavu/service/datasync.php";
const char kOAuth[] = "/oauth/x.php";
const char kUpload[] = "/m2/x.php";
const char kMedia[] = "/m/";
const char kCheckVersion[] = "/service/checkversion.php";
const char kGroupService[] = "/Vizero_Dovaradavu/service/";
// Request header under which the pre-routing handler keeps the multipart type it hides; serve puts
// the value back under Content-Type and leaves this header out of the record.
const char kOriginalType[] = "X-Standin-Original-Content-Type";
// Longest a hung request is held (a test that forgets to release it still ends).
constexpr auto kMaxHang = std::chrono::seconds(60);

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Reply json(const Json& j) { return Reply{200, j.dump(), "application/json"}; }

}  // namespace

// Finds the part by its name and filename with only a semicolon between them, and takes the bytes
// from the blank line after its headers up to the last blank line that two dashes follow. The file
// therefore has to be the last part. On false both outputs are left as they were; an empty file
// gives true.
bool multipartFile(const std::string& body, const std::string& part, std::string* name, std::string* bytes) {
  const std::string marker = "name=\"" + part + "\";filename=\"";
  auto at = body.find(marker);
  if (at == std::string::npos) return false;
  auto nameEnd = body.find('"', at + marker.size());
  auto start = body.find("\r\n\r\n", at);
  auto end = body.rfind("\r\n\r\n--");
  if (nameEnd == std::string::npos || start == std::string::npos || end == std::string::npos || end < start + 4)
    return false;
  *name = body.substr(at + marker.size(), nameEnd - at - marker.size());
  *bytes = body.substr(start + 4, end - start - 4);
  return true;
}

// Names compare without regard to case; the first match wins, and a missing header gives an empty
// string.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return {};
}

std::string RecordedRequest::field(const std::string& name) const {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// http points to a plain server or to an SSLServer, which derives from it, so the code after
// start() need not tell them apart.
struct OperatorStandin::Server {
  std::unique_ptr<httplib::Server> http;
};

OperatorStandin::OperatorStandin() { installDefaultOperations(); }

OperatorStandin::~OperatorStandin() { stop(); }

// Binds on the calling thread, so the port is known before this returns, then starts one thread
// for the server and one that calls tellOfMeetingsBegun() about every second. False when already
// started, when the certificate or key cannot be used, or when the port cannot be bound.
bool OperatorStandin::start(const Options& options) {
  if (server_) return false;
  auto server = std::make_unique<Server>();
  if (!options.certFile.empty()) {
    auto ssl = std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
    if (!ssl->is_valid()) return false;
    server->http = std::move(ssl);
    tls_ = true;
  } else {
    server->http = std::make_unique<httplib::Server>();
    tls_ = false;
  }
  auto serve = [this](const httplib::Request& req, httplib::Response& res, std::string body) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    std::string originalType = req.get_header_value(kOriginalType);
    for (const auto& [k, v] : req.headers) {
      if (k == kOriginalType) continue;
      r.headers.emplace_back(k, lower(k) == "content-type" && !originalType.empty() ? originalType : v);
    }
    r.body = std::move(body);
    // Query fields go in first and body fields overwrite them: "?x=1" with a form body of "x=2"
    // records x as "2". Bodies of other types stay in r.body alone.
    r.form = parseForm(r.query);
    if (r.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      for (auto& [k, v] : parseForm(r.body)) r.form[k] = v;
    if (r.path == "/push/listen.php" && r.method == "POST") {
      listenForPushes(r, &res);
      return;
    }
    Headers extra;
    Reply reply = handle(r, &extra);
    res.status = reply.status;
    if (auto length = mediaLength(r.path)) res.set_header("X-Content-Length", *length);
    for (const auto& [name, value] : extra) res.set_header(name, value);
    // A copy is taken under the lock because setPathSlow() may change the map while the answer is
    // being sent. A first of 0 means the path is not slow.
    std::pair<size_t, std::chrono::milliseconds> slow{0, {}};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = slowPaths_.find(r.path); it != slowPaths_.end()) slow = it->second;
    }
    if (slow.first == 0 || reply.body.empty()) {
      res.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    // Slow: a piece per turn with a pause before each but the first; stop()
    // ends the pause and the answer.
    auto answer = std::make_shared<std::string>(std::move(reply.body));
    // The provider is called after this handler has returned, so it shares ownership of the text.
    // A body of 10 bytes with pieces of 4 goes out as 4, 4 and 2, each call starting at the offset
    // reached.
    res.set_content_provider(answer->size(), reply.contentType.c_str(),
                             [this, answer, slow](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 std::unique_lock<std::mutex> lock(mutex_);
                                 if (hangReleased_.wait_for(lock, slow.second, [&] { return stopping_; })) return false;
                               }
                               return sink.write(answer->data() + offset, std::min(length, slow.first));
                             });
  };
  // The library would parse multipart bodies itself and drop the raw bytes,
  // which the stand-in records as sent: hide the type until the body is read.
  server->http->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Request&>(req).headers;  // a mutable request underneath
    auto it = headers.find("Content-Type");
    if (it != headers.end() && lower(it->second).rfind("multipart/", 0) == 0) {
      headers.emplace(kOriginalType, it->second);
      it->second = "application/octet-stream";
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server->http->Get(R"(/.*)", [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, {}); });
  server->http->Post(
      R"(/.*)", [serve](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        reader([&](const char* data, size_t n) {
          body.append(data, n);
          return true;
        });
        serve(req, res, std::move(body));
      });
  host_ = options.host;
  // With port 0 the library picks a free port and returns it; bind_to_port() only says whether it
  // worked, so the requested number is used.
  int port = options.port == 0 ? server->http->bind_to_any_port(options.host)
                               : (server->http->bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0) return false;
  port_ = port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  httplib::Server* http = server->http.get();
  server_ = std::move(server);
  thread_ = std::thread([http] { http->listen_after_bind(); });
  beginnings_ = std::thread([this] {
    // wait_for() gives the lock back while it waits and holds it again when it returns, so
    // tellOfMeetingsBegun() runs with mutex_ held.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!hangReleased_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; })) tellOfMeetingsBegun();
  });
  // Gives the server 500 turns of 2 ms, one second, to start listening, so that a test can connect
  // as soon as this returns true.
  for (int i = 0; i < 500 && !http->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return http->is_running();
}

// The flag is set under the mutex, so a thread that is just about to wait cannot miss it. Held
// requests are woken before the joins, because the server's thread ends only after its workers
// have finished. server_ is reset last, when neither thread uses it any more.
void OperatorStandin::stop() {
  if (!server_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  hangReleased_.notify_all();
  pushed_.notify_all();
  server_->http->stop();
  if (thread_.joinable()) thread_.join();
  if (beginnings_.joinable()) beginnings_.join();
  server_.reset();
}

std::string OperatorStandin::baseUrl() const { return std::string(tls_ ? "https://" : "http://") + hostPort(); }

std::string OperatorStandin::hostPort() const { return host_ + ":" + std::to_string(port_); }

// An operation runs inside handleSyncx() with mutex_ held, so it must not call methods that lock
// it, such as account() or setOperation(): one thread cannot lock a std::mutex twice.
void OperatorStandin::setOperation(const std::string& x, Operation operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  operations_[x] = std::move(operation);
}

// The text is parsed once, here, so malformed JSON throws in the caller and not while a request is
// served.
void OperatorStandin::setReply(const std::string& x, const std::string& text) {
  Json fixed = Json::parse(text);
  setOperation(x, [fixed](const RecordedRequest&, OperatorStandin&) { return fixed; });
}

void OperatorStandin::setPathReply(const std::string& path, std::optional<Reply> reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reply)
    pathReplies_[path] = *reply;
  else
    pathReplies_.erase(path);
}

void OperatorStandin::setMediaFile(const std::string& name, std::string bytes, bool announceLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  mediaFiles_[name] = {std::move(bytes), announceLength};
}

// kMedia is "/m/", 3 characters without the terminating zero, so "/m/a.jpg" looks up "a.jpg". An
// unknown file gives nothing, and so does one stored without announceLength.
std::optional<std::string> OperatorStandin::mediaLength(const std::string& path) const {
  if (path.rfind(kMedia, 0) != 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = mediaFiles_.find(path.substr(sizeof(kMedia) - 1));
  if (it == mediaFiles_.end() || !it->second.second) return std::nullopt;
  return std::to_string(it->second.first.size());
}

// The notification makes a held request look at its path again: with hang false it goes on, with
// true it waits on.
void OperatorStandin::setPathHang(const std::string& path, bool hang) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hungPaths_[path] = hang;
  }
  hangReleased_.notify_all();
}

void OperatorStandin::setPathSlow(const std::string& path, size_t bytes, std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes == 0)
    slowPaths_.erase(path);
  else
    slowPaths_[path] = {bytes, pause};
}

void OperatorStandin::setPathHeaders(const std::string& path, Headers headers) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (headers.empty())
    pathHeaders_.erase(path);
  else
    pathHeaders_[path] = std::move(headers);
}

std::vector<UploadedFile> OperatorStandin::uploadedFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

std::vector<RecordedRequest> OperatorStandin::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> OperatorStandin::requestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

RecordedRequest OperatorStandin::lastRequest(const std::string& path) const {
  auto all = requestsTo(path);
  return all.empty() ? RecordedRequest{} : all.back();
}

void OperatorStandin::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void OperatorStandin::addAccount(const Account& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_[account.id] = account;
}

void OperatorStandin::setPersonalContacts(const std::string& userId, PersonalContacts groups) {
  std::lock_guard<std::mutex> lock(mutex_);
  contacts_[userId] = std::move(groups);
}

OperatorStandin::PersonalContacts OperatorStandin::personalContacts(const std::string& userId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = contacts_.find(userId);
  return it == contacts_.end() ? PersonalContacts{} : it->second;
}

std::optional<Account> OperatorStandin::account(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accounts_.find(id);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

// handleOAuth() derives its key from the code that is set when the login arrives, so a change
// after the picture was fetched leaves that login with the wrong key.
void OperatorStandin::setVerifyCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  verifyCode_ = code;
}

std::string OperatorStandin::verifyCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return verifyCode_;
}

void OperatorStandin::addMeeting(const Meeting& meeting) {
  std::lock_guard<std::mutex> lock(mutex_);
  meetings_[meeting.id] = meeting;
}

void OperatorStandin::setMcuId(long mcuId) {
  std::lock_guard<std::mutex> lock(mutex_);
  mcuId_ = mcuId;
}

void OperatorStandin::setNextMeetingId(long id) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextMeetingId_ = id;
}

void OperatorStandin::setClock(std::function<long long()> nowSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(nowSeconds);
}

// Reads clock_ without taking mutex_, while setClock() writes it under that mutex, so the caller
// has to hold it.
long long OperatorStandin::nowSeconds() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<Meeting> OperatorStandin::meeting(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = meetings_.find(id);
  if (it == meetings_.end()) return std::nullopt;
  return it->second;
}

// The key joins both ids with "|", as handleGroupScript() does from mcu_id and meeting_id: 7 and
// 1234 give "7|1234". A group set here is found before one made from a meeting.
void OperatorStandin::setWhiteboardGroup(const std::string& mcuId, const std::string& meetingId, Json group) {
  std::lock_guard<std::mutex> lock(mutex_);
  whiteboardGroups_[mcuId + "|" + meetingId] = std::move(group);
}

void OperatorStandin::setConferenceGroup(const std::string& userName, const std::string& password, Json group) {
  std::lock_guard<std::mutex> lock(mutex_);
  conferenceGroups_[userName] = {password, std::move(group)};
}

void OperatorStandin::setSyncData(const std::string& group, Json data) {
  std::lock_guard<std::mutex> lock(mutex_);
  syncData_[group] = std::move(data);
}

void OperatorStandin::setDataSyncPicture(const std::string& name, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  dataSyncPictures_[name] = std::move(bytes);
}

void OperatorStandin::setWhiteboardFile(const std::string& path, std::string bytes, const std::string& contentType) {
  std::lock_guard<std::mutex> lock(mutex_);
  whiteboardFiles_[path] = Reply{200, std::move(bytes), contentType};
}

void OperatorStandin::setWhiteboardServer(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  whiteboardHost_ = host;
  whiteboardPort_ = port;
}

std::string OperatorStandin::syncUrl(const std::string& group) const {
  return baseUrl() + kSyncData + "?g=" + group;
}

void OperatorStandin::setFoundHostPrefix(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  foundHostPrefix_ = on;
}

void OperatorStandin::setGroupTree(Json tree) {
  std::lock_guard<std::mutex> lock(mutex_);
  groupTree_ = std::move(tree);
}

void OperatorStandin::setGroupUsers(const std::string& groupId, Json users) {
  std::lock_guard<std::mutex> lock(mutex_);
  groupUsers_[groupId] = std::move(users);
}

void OperatorStandin::setVersion(long packedVersion, const std::string& downloadUrl) {
  std::lock_guard<std::mutex> lock(mutex_);
  version_ = packedVersion;
  downloadUrl_ = downloadUrl;
}

// The caller must hold mutex_, as it is held while an operation runs. The test for an empty token
// keeps an empty secret from matching an account that has no token.
bool OperatorStandin::secretMatches(const std::string& userId, const std::string& secret) const {
  auto it = accounts_.find(userId);
  if (it == accounts_.end()) return false;
  return secret == md5Hex(it->second.password) || (!it->second.token.empty() && secret == it->second.token);
}

Json OperatorStandin::contactRecord(const std::string& userId) const {
  auto it = accounts_.find(userId);
  if (it == accounts_.end()) return Json{{"user_id", userId}};
  const Account& a = it->second;
  return Json{
      {"user_id", a.id}, {"accountName", a.accountName}, {"name", a.name}, {"email", a.email}, {"avatar", a.avatar}};
}

// ---------------------------------------------------------------------------
// Dispatch

Reply OperatorStandin::handle(RecordedRequest& request, Headers* headers) {
  // Held for the whole answer, so a request sees one consistent state and the handlers called
  // below must not lock again. The wait for a hung path gives it up meanwhile.
  std::unique_lock<std::mutex> lock(mutex_);
  // Recorded before any wait, so a test can see a hung request while it is still held.
  requests_.push_back(request);
  if (auto it = pathHeaders_.find(request.path); it != pathHeaders_.end()) *headers = it->second;
  if (hungPaths_[request.path]) {
    // After a release or the time limit the request is answered as usual, with the replies set by
    // then; at stop() it gets a 503.
    hangReleased_.wait_for(lock, kMaxHang, [&] { return stopping_ || !hungPaths_[request.path]; });
    if (stopping_) return Reply{503, "stopping", "text/plain"};
  }
  if (auto it = pathReplies_.find(request.path); it != pathReplies_.end()) return it->second;

  if (auto it = whiteboardFiles_.find(request.path); it != whiteboardFiles_.end()) return it->second;
  // This path and the next also start with kGroupService, so they have to be tested before the
  // prefix test at the end, which would hand them to handleGroupScript().
  if (request.path == kDataSync) {
    auto it = dataSyncPictures_.find(request.field("dbuff"));
    if (it == dataSyncPictures_.end()) return Reply{404, "no such picture", "text/plain"};
    return Reply{200, it->second, "image/png"};
  }
  if (request.path == kSyncData) {
    auto it = syncData_.find(request.field("g"));
    // A group without data of its own gets a document "base" with one page "1", whose fields are
    // empty, instead of an error.
    Json data = it != syncData_.end() ? it->second
                                      : Json{{"documents",
                                              {{"base",
                                                {{"doc_info", "1>1>base"},
                                                 {"pages", {{"1", {{"command_list", ""}, {"page_info", ""}}}}}}}}},
                                             {"current_page", "0>base>1"}};
    return json(data);
  }
  if (request.path == "/push/send.php") {
    // Parsing with exceptions off gives a discarded value for bad or missing text, which the next
    // test turns into a 400.
    nlohmann::json payload = nlohmann::json::parse(request.field("payload"), nullptr, false);
    if (request.field("to").empty() || payload.is_discarded() || !payload.is_object())
      return Reply{400, R"({"code":0,"error":"to and a JSON object payload are needed"})"};
    return json(Json{{"code", 1}, {"listeners", pushLocked(request.field("to"), payload)}});
  }
  if (request.path == kSyncx) return handleSyncx(request);
  if (request.path == kOAuth) return handleOAuth(request);
  if (request.path == kUpload) {
    if (request.method == "GET") {
      std::string f = request.field("f");
      for (const auto& up : uploads_) {
        if (up.id != f) continue;
        headers->emplace_back("X-Content-Length", std::to_string(up.bytes.size()));
        headers->emplace_back("Content-Disposition", "attachment; filename=\"" + up.fileName + "\"");
        return Reply{200, up.bytes, "application/octet-stream"};
      }
      return Reply{404, "<html><body>Not Found</body></html>", "text/html"};
    }
    if (request.method != "POST") return Reply{405, "POST or GET only", "text/plain"};
    UploadedFile up;
    // The counter moves on with each upload, so two uploads with the same file name keep separate
    // ids; the GET above finds them by that id.
    up.id = "upload" + std::to_string(nextUpload_++);
    multipartFile(request.body, "file", &up.fileName, &up.bytes);
    uploads_.push_back(up);
    return json(Json{{"i", "Done"}, {"f", up.id}});
  }
  if (request.path.rfind(kMedia, 0) == 0) {
    auto it = mediaFiles_.find(request.path.substr(sizeof(kMedia) - 1));
    if (it == mediaFiles_.end()) return Reply{404, "<html><body>Not Found</body></html>", "text/html"};
    return Reply{200, it->second.first, "application/octet-stream"};
  }
  if (request.path == kCheckVersion) {
    return Reply{200, "Version=" + std::to_string(version_) + "\r\nDownloadUrl=" + downloadUrl_ + "\r\n", "text/plain"};
  }
  if (request.path.rfind(kGroupService, 0) == 0)
    return handleGroupScript(request.path.substr(sizeof(kGroupService) - 1), request);
  return Reply{404, "<html><body>Not Found</body></html>", "text/html"};
}

// The field x names the operation; an unknown one is answered with err 9999 and its name, at
// status 200, so the caller has to look into the JSON.
Reply OperatorStandin::handleSyncx(const RecordedRequest& request) {
  if (request.method != "POST") return Reply{405, "POST only", "text/plain"};
  std::string x = request.field("x");
  auto it = operations_.find(x);
  if (it == operations_.end()) return json(Json{{"err", 9999}, {"info", "unknown operation " + x}});
  return json(it->second(request, *this));
}

// GET shows the verify code as a picture; any other method is a login. Its field x is base64 over
// DES-CBC over a 32-character MD5 checksum and a JSON text. The answer's c is 100 when that does
// not decipher, 200 when the text's own c does not repeat the seed, 300 for an unknown user, 400
// for a wrong password, and 0 on success.
Reply OperatorStandin::handleOAuth(const RecordedRequest& request) {
  if (request.method == "GET") return Reply{200, verifyCodePicture(verifyCode_), "image/png"};

  const std::string seed = lower(std::string(kSeedPrefix) + verifyCode_);
  const std::string key = [&] {
    // Takes 16 digits from the middle of the 32 and keeps every second one, which leaves the 8
    // characters of a DES key: a middle of "0123456789abcdef" gives "02468ace".
    std::string digest = md5Hex(seed).substr(8, 16), odd;
    for (size_t i = 0; i < digest.size(); i += 2) odd += digest[i];
    return odd;
  }();
  auto plain = desCbc(base64Decode(request.field("x")), key, seed, false);
  // A wrong verify code gives another key: the text does not decipher.
  if (!plain || plain->size() < 32) return json(Json{{"c", 100}});
  std::string checksum = plain->substr(0, 32), text = plain->substr(32);
  if (md5Hex(text) != checksum) return json(Json{{"c", 100}});
  Json record = Json::parse(text, nullptr, false);
  if (!record.is_object() || record.value("c", "") != seed) return json(Json{{"c", 200}});
  std::string user = record.value("u", ""), password = record.value("p", "");
  // The pointer leads into accounts_ and stays valid because handle() holds mutex_ all the while.
  // Should several accounts match, the last in the map's order is taken.
  const Account* found = nullptr;
  for (const auto& [id, a] : accounts_)
    if (a.accountName == user || a.id == user) found = &a;
  if (!found) return json(Json{{"c", 300}});
  if (found->password != password) return json(Json{{"c", 400}});
  // The ordered type writes the members in the order given here. The text is dumped once and the
  // checksum taken from that same string, so both agree in the answer.
  nlohmann::ordered_json result{{"sip_svr", found->sipServer}, {"token", found->token}, {"zevri_id", found->id}};
  std::string out = result.dump();
  auto cipher = desCbc(md5Hex(out) + out, key, seed, true);
  return json(Json{{"c", 0}, {"x", base64Encode(*cipher)}});
}

// A refusal or a missing group also comes with status 200, so the client has to tell it from a
// group by the text.
Reply OperatorStandin::handleGroupScript(const std::string& script, const RecordedRequest& request) {
  if (request.field("cross") != kWhiteboardCross) return Reply{200, "Access denied", "text/plain"};
  const std::string prefix = foundHostPrefix_ ? "Found host:" : "";
  if (script == "requestGroupMCU.php") {
    std::string key = request.field("mcu_id") + "|" + request.field("meeting_id");
    // An existing group is kept, whether an earlier request opened it or setWhiteboardGroup() set
    // it, so a repeated request does not change the password. Meeting 1234 gets the group name
    // "conf_1234".
    if (!whiteboardGroups_.count(key)) {
      whiteboardGroups_[key] = Json{{"Host", whiteboardHost_.empty() ? host_ : whiteboardHost_},
                                    {"Port", whiteboardPort_},
                                    {"group", "conf_" + request.field("meeting_id")},
                                    {"groupPassword", request.field("password")}};
    }
    return Reply{200, "Done successfully", "text/plain"};
  }
  if (script == "requestGroupForMCUClient.php") {
    // A group the service opened or was given first; else the group of a
    // meeting on that MCU.
    auto it = whiteboardGroups_.find(request.field("mcu_id") + "|" + request.field("meeting_id"));
    if (it != whiteboardGroups_.end()) return Reply{200, prefix + it->second.dump(), "text/plain"};
    if (auto group = meetingGroup(request.field("mcu_id"), request.field("meeting_id")))
      return Reply{200, prefix + group->dump(), "text/plain"};
    return Reply{200, "No group found", "text/plain"};
  }
  if (script == "requestConferenceGroup.php") {
    auto it = conferenceGroups_.find(request.field("username"));
    // A wrong password and an unknown user get the same answer.
    if (it == conferenceGroups_.end() || it->second.first != request.field("password"))
      return Reply{200, "No group found", "text/plain"};
    return Reply{200, prefix + it->second.second.dump(), "text/plain"};
  }
  return Reply{404, "<html><body>Not Found</body></html>", "text/html"};
}

}  // namespace standin
