/*
 * Runs a small HTTP server on loopback whose routes read and fill one shared record of lists,
 * files, uploads and requests. start() installs the routes, binds a free port and then runs the
 * server on its own thread; stop() ends it and joins. Handlers run on the server's threads while
 * tests call the other methods, so both sides take the one mutex in Impl. It is not recursive: a
 * handler must release it before calling a method that locks. Offered and uploaded files share one
 * map, keyed by the path after "/files/", so a single route serves both.
 */
#include "tools/document-standin/DocumentStandin.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

namespace standin {

namespace {

// The fields of a form body, values decoded ("+" a blank).
std::map<std::string, std::string> formFields(const std::string& body) {
  // A pair without "=" is dropped, and a name given twice keeps its last value. "Name=My+deck&x"
  // gives one field, "Name" with "My deck".
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    std::string pair = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos)
      fields[httplib::detail::decode_url(pair.substr(0, eq), true)] =
          httplib::detail::decode_url(pair.substr(eq + 1), true);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// A file name as one path segment.
std::string pathSegment(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes of 0x80 and above suit isalnum and index hex
  // within its 16 digits. A blank is 0x20: 0x20 >> 4 is 2 and 0x20 & 15 is 0, giving "%20".
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

nlohmann::ordered_json record(const DocumentStandin::Document& d) {
  return {
      {"Name", d.name}, {"Owner", d.owner}, {"FileSize", d.fileSize}, {"ViewURL", d.viewURL}, {"EditURL", d.editURL}};
}

}  // namespace

struct DocumentStandin::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::string> lists;
  std::vector<Registration> registrations;
  std::vector<std::string> listRequests, fileRequests;
  int registrationStatus = 200;
  struct File {
    std::string bytes, contentType;
  };
  std::map<std::string, File> files;
  std::vector<Document> offered;
  std::map<std::string, std::vector<Document>> registered;  // by group key
  std::vector<DriveUpload> driveUploads;
  std::vector<DrivePermission> drivePermissions;
  // 0 means no failure is pending; the next insert takes the value and sets it back to 0.
  int driveFailure = 0;
};

DocumentStandin::DocumentStandin() : impl_(std::make_unique<Impl>()) {}
// Stops first, since the handlers hold a reference to Impl and must have ended before it is
// destroyed.
DocumentStandin::~DocumentStandin() { stop(); }

bool DocumentStandin::start() {
  Impl& d = *impl_;
  d.server.Get(R"(/coeditor/index\.php/api/documents/group/(.*))",
               [this, &d](const httplib::Request& req, httplib::Response& res) {
                 std::string key = httplib::detail::decode_url(req.matches[1], false);
                 std::string body;
                 {
                   // The inner block ends the lock before listReply, which takes the same mutex
                   // and would otherwise deadlock.
                   std::lock_guard<std::mutex> lock(d.mutex);
                   d.listRequests.push_back(key);
                   auto it = d.lists.find(key);
                   if (it != d.lists.end()) body = it->second;
                 }
                 res.set_content(body.empty() ? listReply(key) : body, "application/json");
               });
  d.server.Post("/coeditor/index.php/api/documents", [&d](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d.mutex);
    // Kept before the status is looked at, so a refused registration shows in registrations() too.
    d.registrations.push_back({req.body, req.get_header_value("Content-Type"), req.get_header_value("Content-Length")});
    res.status = d.registrationStatus;
    res.set_content("{}", "application/json");
    // Integer division keeps the hundreds: 201 / 100 is 2 and goes on, 404 / 100 is 4 and stops
    // here.
    if (d.registrationStatus / 100 != 2) return;
    auto f = formFields(req.body);
    // A field the body lacks reads as an empty string, and a FileSize with no leading number
    // becomes 0.
    Document doc{f["Name"], f["Owner"], f["ViewURL"], f["EditURL"], std::strtol(f["FileSize"].c_str(), nullptr, 10)};
    d.registered[f["GroupKey"]].push_back(std::move(doc));
  });
  d.server.Post("/upload/drive/v2/files", [this, &d](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d.mutex);
    // The scripted status is used up by this one insert and comes ahead of the token and title
    // checks, with nothing stored.
    if (int status = std::exchange(d.driveFailure, 0)) {
      res.status = status;
      res.set_content(R"({"error":{"message":"insert refused"}})", "application/json");
      return;
    }
    std::string authorization = req.get_header_value("Authorization");
    std::string title = req.get_param_value("title");
    // "Bearer " is seven characters long, so a header of seven or fewer holds no token.
    if (authorization.rfind("Bearer ", 0) != 0 || authorization.size() <= 7) {
      res.status = 401;
      return;
    }
    if (title.empty() || title.find('/') != std::string::npos) {
      res.status = 400;
      return;
    }
    DriveUpload up;
    // Uploads are never removed, so the count plus one gives a new id each time: "file-1", then
    // "file-2".
    up.id = "file-" + std::to_string(d.driveUploads.size() + 1);
    up.title = title;
    up.description = req.get_param_value("description");
    up.mimeType = req.get_header_value("Content-Type");
    up.bytes = req.body;
    up.authorization = authorization;
    up.convert = req.get_param_value("convert") == "true";
    std::string path = up.id + "/" + title;
    // The key is the unescaped path; the link carries the escaped title, which is decoded again
    // before the file route's lookup.
    d.files[path] = {up.bytes, up.mimeType};
    std::string link = "http://" + address() + "/files/" + up.id + "/" + pathSegment(title);
    nlohmann::ordered_json reply = {{"id", up.id},          {"title", up.title},    {"mimeType", up.mimeType},
                                    {"fileSize", std::to_string(up.bytes.size())}, {"embedLink", link},
                                    {"alternateLink", link}};
    d.driveUploads.push_back(std::move(up));
    res.set_content(reply.dump(), "application/json");
  });
  d.server.Post(R"(/drive/v2/files/([^/]+)/permissions)", [&d](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d.mutex);
    std::string id = httplib::detail::decode_url(req.matches[1], false);
    bool known = false;
    for (const auto& up : d.driveUploads) known = known || up.id == id;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so is answered 400.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!known || !body.is_object()) {
      // An unknown id is answered 404 even when its body is malformed as well.
      res.status = known ? 400 : 404;
      return;
    }
    auto text = [&body](const char* key) {
      auto it = body.find(key);
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    d.drivePermissions.push_back({id, text("type"), text("role"), text("value")});
    res.set_content(R"({"kind":"drive#permission"})", "application/json");
  });
  d.server.Get(R"(/files/(.+))", [&d](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.fileRequests.push_back(req.path);
    auto it = d.files.find(httplib::detail::decode_url(req.matches[1], false));
    if (it == d.files.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second.bytes, it->second.contentType);
  });
  d.server.Get(R"(/coeditor/edit/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><h1>Co-editor</h1></body></html>", "text/html");
  });
  d.server.Get("/mobileoffice/index.php", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<html><body><h1>Mobile Office</h1><p>" + req.get_param_value("UserName") + "</p></body></html>",
                    "text/html");
  });
  // The port must be known before the thread starts, as address() reads it without a lock.
  port_ = d.server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  // Waits in steps of 10 ms, at most 500 of them or about 5 seconds, for the server thread to run.
  for (int i = 0; i < 500 && !d.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

void DocumentStandin::stop() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string DocumentStandin::address() const { return "127.0.0.1:" + std::to_string(port_); }

void DocumentStandin::setList(const std::string& groupKey, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->lists[groupKey] = std::move(body);
}

// Holds for all later registrations until set again, unlike the drive failure, which serves once.
void DocumentStandin::setRegistrationStatus(int status) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->registrationStatus = status;
}

std::vector<DocumentStandin::Registration> DocumentStandin::registrations() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->registrations;
}

std::vector<std::string> DocumentStandin::listRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->listRequests;
}

// Offering a name again replaces its bytes but adds a second row to the list.
void DocumentStandin::offer(const std::string& name, std::string bytes, const std::string& contentType,
                            const std::string& owner, bool editable) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Measured before bytes is moved into the map on the next line.
  long size = static_cast<long>(bytes.size());
  impl_->files[name] = {std::move(bytes), contentType};
  std::string url = "http://" + address() + "/files/" + pathSegment(name);
  std::string edit = editable ? "http://" + address() + "/coeditor/edit/" + pathSegment(name) : " ";
  impl_->offered.push_back({name, owner, url, edit, size});
}

std::string DocumentStandin::listReply(const std::string& groupKey) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto documents = nlohmann::ordered_json::array();
  for (const auto& d : impl_->offered) documents.push_back(record(d));
  if (auto it = impl_->registered.find(groupKey); it != impl_->registered.end())
    for (const auto& d : it->second) documents.push_back(record(d));
  return nlohmann::ordered_json{{"documents", documents}}.dump();
}

std::vector<DocumentStandin::DriveUpload> DocumentStandin::driveUploads() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->driveUploads;
}

std::vector<DocumentStandin::DrivePermission> DocumentStandin::drivePermissions() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->drivePermissions;
}

// A second call before an insert replaces the first, and 0 cancels it.
void DocumentStandin::failNextDriveInsert(int status) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->driveFailure = status;
}

std::vector<std::string> DocumentStandin::fileRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->fileRequests;
}

}  // namespace standin
