// A stand-in of the operator's report server on loopback: it takes the
// video reports' multipart POSTs of ".../index.php", checks each body
// byte for byte with a strict parser of its own (the exact section
// headers, the eleven fields in their order, the file section and the
// closing delimiter, Content-Length and file_size), keeps what it parsed
// and answers with scripted status codes after scripted delays, or holds
// the answer back (a dead server).
//
// Threads: the server runs on threads of its own; every method may be
// called from any thread. Ownership: tests make one per case; the
// destructor stops it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

struct ReportPart {
  std::string path;
  std::vector<std::pair<std::string, std::string>> fields;  // in body order
  std::string fileName;
  std::string bytes;
  std::string field(const std::string& name) const;
};

// Parses one report body; nullopt with `error` when anything is off.
std::optional<ReportPart> parseReportBody(const std::string& contentType, const std::string& contentLength,
                                          const std::string& body, std::string* error);

class ReportStandin {
 public:
  static constexpr const char* kBoundary = "*22048888=4x22*";
  ReportStandin();
  ~ReportStandin();
  ReportStandin(const ReportStandin&) = delete;
  ReportStandin& operator=(const ReportStandin&) = delete;

  // Listens on 127.0.0.1 at a free port; false when it cannot.
  bool start();
  void stop();
  int port() const { return port_; }
  // "127.0.0.1:<port>/ecarvon": what a user types as the server address.
  std::string address() const;

  // The statuses of the next answers, in order; 200 once they run out.
  void scriptStatuses(std::deque<int> statuses);
  // Waits this long before each answer.
  void setDelay(std::chrono::milliseconds delay);
  // Holds every answer back until released (or stopped).
  void setHold(bool hold);

  std::vector<ReportPart> parts() const;
  // One line per part taken: "FILE user ID part I of N, B bytes, serial S"
  // (also served as GET <address>/list).
  std::string listing() const;
  std::vector<std::string> errors() const;
  // Requests seen (parsed or not).
  int requests() const;
  bool waitForRequests(int count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace standin
