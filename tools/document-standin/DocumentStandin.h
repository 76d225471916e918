// A stand-in of the document service on loopback: the group document
// list (a scripted reply body per group key, "{\"documents\":[]}" by
// default) and the registration of uploaded documents (kept with their
// headers, answered with a scripted status).
//
// Threads: the server runs on threads of its own; every method may be
// called from any thread. Ownership: tests make one per case.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

class DocumentStandin {
 public:
  struct Registration {
    std::string body, contentType, contentLength;
  };
  DocumentStandin();
  ~DocumentStandin();
  DocumentStandin(const DocumentStandin&) = delete;
  DocumentStandin& operator=(const DocumentStandin&) = delete;

  bool start();
  void stop();
  // "127.0.0.1:<port>".
  std::string address() const;

  // The list reply for a group key as it arrives in the path (decoded).
  void setList(const std::string& groupKey, std::string body);
  void setRegistrationStatus(int status);
  std::vector<Registration> registrations() const;
  // The group keys asked for, decoded, in order.
  std::vector<std::string> listRequests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace standin
