#include "tools/document-standin/DocumentStandin.h"

#include <httplib.h>

#include <chrono>

namespace standin {

struct DocumentStandin::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::string> lists;
  std::vector<Registration> registrations;
  std::vector<std::string> listRequests;
  int registrationStatus = 200;
};

DocumentStandin::DocumentStandin() : impl_(std::make_unique<Impl>()) {}
DocumentStandin::~DocumentStandin() { stop(); }

bool DocumentStandin::start() {
  Impl& d = *impl_;
  d.server.Get(R"(/coeditor/index\.php/api/documents/group/(.*))",
               [&d](const httplib::Request& req, httplib::Response& res) {
                 std::string key = httplib::detail::decode_url(req.matches[1], false);
                 std::lock_guard<std::mutex> lock(d.mutex);
                 d.listRequests.push_back(key);
                 auto it = d.lists.find(key);
                 res.set_content(it == d.lists.end() ? R"({"documents":[]})" : it->second, "application/json");
               });
  d.server.Post("/coeditor/index.php/api/documents", [&d](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.registrations.push_back({req.body, req.get_header_value("Content-Type"), req.get_header_value("Content-Length")});
    res.status = d.registrationStatus;
    res.set_content("{}", "application/json");
  });
  port_ = d.server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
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

}  // namespace standin
