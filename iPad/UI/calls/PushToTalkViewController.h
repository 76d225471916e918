// The push-to-talk screen, in a window of its own. For now it keeps the
// room, server and call handed to it and shows its title.
//
// Threads: main thread only.
// Ownership: the application delegate creates the one instance on first use and keeps it.
#pragma once

#include <memory>
#include <string>

#include "iPad/UI/calls/CallViewController.h"
#include "platform/ui/Window.h"

class ChatViewController;

class PushToTalkViewController : public CallViewController {
 public:
  PushToTalkViewController();
  const char* className() const override { return "PushToTalkViewController"; }
  void viewDidLoad() override;

  // The room identifier (user part of the room address) and the server of
  // the push-to-talk call.
  const std::string& strRoomPTT() const { return strRoomPTT_; }
  void setStrRoomPTT(const std::string& room) { strRoomPTT_ = room; }
  const std::string& strServer() const { return strServer_; }
  void setStrServer(const std::string& server) { strServer_ = server; }
  // The chat screen the floor messages go through; not owned.
  void setDelegate(std::shared_ptr<ChatViewController> chat) { delegate_ = std::move(chat); }
  // Shows the screen in its own window (made on first use).
  void show();
  platform::ui::Window* window() const { return window_.get(); }

 private:
  std::string strRoomPTT_, strServer_;
  std::weak_ptr<ChatViewController> delegate_;
  std::shared_ptr<platform::ui::Window> window_;
};
