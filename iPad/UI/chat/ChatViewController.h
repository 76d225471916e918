// The chat screen of one conversation (a party's SIP user name or a room
// address). For now it keeps what the shell hands it and shows the party.
//
// Threads: main thread only.
// Ownership: the application delegate creates the one instance on first
// use and keeps it for the process's life.
#pragma once

#include <string>

#include "platform/ui/ViewController.h"

class ChatViewController : public platform::ui::ViewController {
 public:
  ChatViewController();
  const char* className() const override { return "ChatViewController"; }
  void viewDidLoad() override;

  const std::string& remoteParty() const { return remoteParty_; }
  void setRemoteParty(const std::string& party);
  // Scroll to the newest message at the next appearance or reload.
  bool isNeedScrollToBottom() const { return needScrollToBottom_; }
  void setIsNeedScrollToBottom(bool need) { needScrollToBottom_ = need; }
  // The return-to-call and reload flags the shell sets when it opens a chat.
  bool hideACT() const { return hideACT_; }
  void setHideACT(bool hide) { hideACT_ = hide; }
  bool checkddQueue() const { return checkddQueue_; }
  void setCheckddQueue(bool check) { checkddQueue_ = check; }
  // The chat's group-settings screen is loaded and on screen.
  bool isSettingPresent() const { return false; }
  void setIsGroupChat(bool group) { groupChat_ = group; }
  bool isGroupChat() const { return groupChat_; }
  // A conference page's chat page: made by the page (not owned back) and
  // told whether it is the page shown.
  void initWithConferenceView(const void* conferencePage) { conferencePage_ = conferencePage; }
  void handleViewAppearEvent(bool showing) { showing_ = showing; }
  bool isShowingInConference() const { return showing_; }
  void scrollToBottom(bool /*animated*/) { needScrollToBottom_ = false; }

 private:
  std::string remoteParty_;
  bool needScrollToBottom_ = false;
  bool hideACT_ = false;
  bool checkddQueue_ = false;
  bool groupChat_ = false;
  const void* conferencePage_ = nullptr;
  bool showing_ = false;
};
