// The shared whiteboard of a group: server, port, group name and password,
// the external host and how it was opened. For now a titled screen that
// keeps its connection fields.
//
// Threads: main thread only.
// Ownership: the application delegate creates the one partner board on
// first use and keeps it for the process's life.
#pragma once

#include <string>

#include "platform/ui/ViewController.h"

class WhiteBoardViewController : public platform::ui::ViewController {
 public:
  WhiteBoardViewController();
  const char* className() const override { return "WhiteBoardViewController"; }
  void viewDidLoad() override;

  const std::string& server() const { return server_; }
  void setServer(const std::string& s) { server_ = s; }
  int port() const { return port_; }
  void setPort(int p) { port_ = p; }
  const std::string& group() const { return group_; }
  void setGroup(const std::string& g) { group_ = g; }
  const std::string& groupPass() const { return groupPass_; }
  void setGroupPass(const std::string& p) { groupPass_ = p; }
  const std::string& exHost() const { return exHost_; }
  void setExHost(const std::string& h) { exHost_ = h; }
  bool isFromCall() const { return fromCall_; }
  void setIsFromCall(bool b) { fromCall_ = b; }
  bool isFromMessage() const { return fromMessage_; }
  void setIsFromMessage(bool b) { fromMessage_ = b; }
  bool isPartner() const { return partner_; }
  void setIsPartner(bool b) { partner_ = b; }
  // Leaves the board's group (a call that opened it has ended).
  void exit() { exited_ = true; }
  bool hasExited() const { return exited_; }
  const std::string& remoteParty() const { return remoteParty_; }
  void setRemoteParty(const std::string& p) { remoteParty_ = p; }

 private:
  std::string server_, group_, groupPass_, exHost_, remoteParty_;
  int port_ = 0;
  bool fromCall_ = false, fromMessage_ = false, partner_ = false, exited_ = false;
};
