// The shared document editor of a group: server, port, group name and
// password. For now a titled screen that keeps its connection fields.
//
// Threads: main thread only.
// Ownership: the application delegate creates the one partner editor on
// first use and keeps it for the process's life.
#pragma once

#include <string>

#include "platform/ui/ViewController.h"

class DocumentFileManagerViewController : public platform::ui::ViewController {
 public:
  DocumentFileManagerViewController();
  const char* className() const override { return "DocumentFileManagerViewController"; }
  void viewDidLoad() override;

  const std::string& server() const { return server_; }
  void setServer(const std::string& s) { server_ = s; }
  int port() const { return port_; }
  void setPort(int p) { port_ = p; }
  const std::string& groupname() const { return groupname_; }
  void setGroupname(const std::string& g) { groupname_ = g; }
  const std::string& groupPass() const { return groupPass_; }
  void setGroupPass(const std::string& p) { groupPass_ = p; }

 private:
  std::string server_, groupname_, groupPass_;
  int port_ = 0;
};
