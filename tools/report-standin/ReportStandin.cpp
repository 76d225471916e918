/*
 * Runs an HTTP server on loopback that checks posted video reports and answers them as scripted. A
 * POST passes a hook that moves its content type aside; the handler then parses the raw body with
 * no lock held, files the part or the error under the one mutex, wakes waiters, and sits out delay
 * and hold before answering. Setters, getters and waits share that mutex, and stop() ends the
 * handlers' waits before it joins the thread.
 */
#include "tools/report-standin/ReportStandin.h"

#include <httplib.h>

#include <array>

namespace standin {

namespace {

// The parser expects these sections one right after the other, so a reordered, missing or
// additional field fails the body.
constexpr std::array<const char*, 11> kFieldOrder = {"x",           "user_id",   "begin_time", "end_time",
                                                     "gps_longitude", "gps_latitude", "file_index", "file_size",
                                                     "file_num",    "serial_num", "description"};

bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// Takes `literal` at `at`, moving past it.
bool take(const std::string& body, size_t& at, const std::string& literal) {
  // A mismatch leaves `at` unmoved, so the byte number in an error shows where the unmatched piece
  // should have begun. compare() throws if `at` is past the body's end; callers move it only past
  // text they have found.
  if (body.compare(at, literal.size(), literal) != 0) return false;
  at += literal.size();
  return true;
}

}  // namespace

std::string ReportPart::field(const std::string& name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return {};
}

std::optional<ReportPart> parseReportBody(const std::string& contentType, const std::string& contentLength,
                                          const std::string& body, std::string* error) {
  const std::string boundary = ReportStandin::kBoundary;
  if (contentType != "multipart/form-data;boundary=" + boundary) {
    fail(error, "Content-Type is \"" + contentType + "\"");
    return std::nullopt;
  }
  if (contentLength != std::to_string(body.size())) {
    fail(error, "Content-Length " + contentLength + " for " + std::to_string(body.size()) + " bytes");
    return std::nullopt;
  }
  const std::string delimiter = "--" + boundary + "\r\n";
  ReportPart part;
  size_t at = 0;
  for (const char* name : kFieldOrder) {
    if (!take(body, at, delimiter) ||
        !take(body, at, std::string("Content-Disposition:\"form-data\";name=\"") + name + "\"\r\n\r\n")) {
      fail(error, std::string("section of \"") + name + "\" malformed at byte " + std::to_string(at));
      return std::nullopt;
    }
    // A value runs to the first line break, so it cannot hold one itself. With "ab" at byte 100,
    // `end` is 102 and the next section is expected at 104.
    size_t end = body.find("\r\n", at);
    if (end == std::string::npos) {
      fail(error, std::string("value of \"") + name + "\" not ended");
      return std::nullopt;
    }
    part.fields.emplace_back(name, body.substr(at, end - at));
    at = end + 2;
  }
  if (!take(body, at, delimiter) ||
      !take(body, at, "Content-Disposition:\"form-data\";name=\"video_file\";filename=\"")) {
    fail(error, "file section malformed at byte " + std::to_string(at));
    return std::nullopt;
  }
  size_t nameEnd = body.find("\"\r\n\r\n", at);
  if (nameEnd == std::string::npos) {
    fail(error, "file name not ended");
    return std::nullopt;
  }
  part.fileName = body.substr(at, nameEnd - at);
  at = nameEnd + 5;
  // Matched at the body's very end, not searched for, so the file's bytes may hold line breaks or
  // even the boundary. Testing the size first keeps the subtraction from wrapping and the closing
  // text from overlapping the file name.
  const std::string closing = "\r\n\r\n--" + boundary + "--\r\n";
  if (body.size() < at + closing.size() || body.compare(body.size() - closing.size(), closing.size(), closing) != 0) {
    fail(error, "closing delimiter missing");
    return std::nullopt;
  }
  part.bytes = body.substr(at, body.size() - closing.size() - at);
  // file_size has to be 2 more than the bytes kept in the part: 1000 bytes kept need "1002".
  if (part.field("file_size") != std::to_string(part.bytes.size() + 2)) {
    fail(error, "file_size " + part.field("file_size") + " for " + std::to_string(part.bytes.size()) + " bytes");
    return std::nullopt;
  }
  return part;
}

// The mutex guards the fields declared below `changed`. `changed` is signalled for several
// reasons, so each wait on it tests its own condition.
struct ReportStandin::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<int> statuses;
  std::chrono::milliseconds delay{0};
  bool hold = false, stopping = false;
  std::vector<ReportPart> parts;
  std::vector<std::string> errors;
  int requests = 0;
};

ReportStandin::ReportStandin() : impl_(std::make_unique<Impl>()) {}

// The thread uses Impl's server, and destroying a std::thread that is still joinable ends the
// program, so it is joined first.
ReportStandin::~ReportStandin() { stop(); }

bool ReportStandin::start() {
  Impl& d = *impl_;
  // The reports' section headers are not what the library's own form
  // parser reads; it is kept away by renaming the content type before
  // the body is read, so the handler gets the body as it came.
  d.server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    auto it = headers.find("Content-Type");
    if (it != headers.end()) {
      std::string type = it->second;
      headers.erase(it);
      headers.emplace("X-Report-Content-Type", type);
      headers.emplace("Content-Type", "application/octet-stream");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  d.server.Post(R"(/.*index\.php)", [&d](const httplib::Request& req, httplib::Response& res) {
    std::string error;
    auto part = parseReportBody(req.get_header_value("X-Report-Content-Type"), req.get_header_value("Content-Length"),
                                req.body, &error);
    // A rejected body uses up no scripted status: with 500 scripted, a bad body gets 400 and the
    // next good one the 500.
    int status = 400;
    std::unique_lock<std::mutex> lock(d.mutex);
    ++d.requests;
    if (part) {
      part->path = req.path;
      d.parts.push_back(std::move(*part));
      status = 200;
      if (!d.statuses.empty()) {
        status = d.statuses.front();
        d.statuses.pop_front();
      }
    } else {
      d.errors.push_back(error);
    }
    // Signalled before the answer goes out, so waitForRequests() can return while the client is
    // still waiting.
    d.changed.notify_all();
    // Waiting gives up the lock, so other requests and the getters go on meanwhile.
    if (d.delay.count() > 0) d.changed.wait_for(lock, d.delay, [&] { return d.stopping; });
    // A held answer waits for release, never longer than a test lives.
    d.changed.wait_for(lock, std::chrono::seconds(20), [&] { return !d.hold || d.stopping; });
    res.status = status;
    res.set_content(status == 200 ? "ok" : "error", "text/plain");
  });
  // What it took, for a person or a test to look at: GET .../list.
  d.server.Get(R"(/.*list)", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(listing(), "text/plain");
  });
  port_ = d.server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  for (int i = 0; i < 500 && !d.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

void ReportStandin::stop() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    // Set before the server is stopped: a handler still in its delay or hold would otherwise keep
    // the join waiting.
    d.stopping = true;
    d.changed.notify_all();
  }
  d.server.stop();
  if (d.thread.joinable()) d.thread.join();
}

std::string ReportStandin::listing() const {
  std::string text;
  // parts() locks the mutex and copies, so listing() must not be called with it held.
  for (const ReportPart& p : parts()) {
    text += p.fileName + " user " + p.field("user_id") + " part " + p.field("file_index") + " of " +
            p.field("file_num") + ", " + std::to_string(p.bytes.size()) + " bytes, serial " + p.field("serial_num") +
            "\n";
  }
  return text;
}

std::string ReportStandin::address() const { return "127.0.0.1:" + std::to_string(port_) + "/ecarvon"; }

void ReportStandin::scriptStatuses(std::deque<int> statuses) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->statuses = std::move(statuses);
}

void ReportStandin::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A delay already being waited out keeps its old length.
  impl_->delay = delay;
}

void ReportStandin::setHold(bool hold) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->hold = hold;
  impl_->changed.notify_all();
}

std::vector<ReportPart> ReportStandin::parts() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->parts;
}

std::vector<std::string> ReportStandin::errors() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->errors;
}

int ReportStandin::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

bool ReportStandin::waitForRequests(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // `count` is the total since construction, so one already reached returns true at once; a
  // timeout returns false.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests >= count; });
}

}  // namespace standin
