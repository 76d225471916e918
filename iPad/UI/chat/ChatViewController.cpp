#include "iPad/UI/chat/ChatViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

ChatViewController::ChatViewController() : platform::ui::ViewController("ChatView") { setTitle("Chat"); }

void ChatViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }

void ChatViewController::setRemoteParty(const std::string& party) {
  remoteParty_ = party;
  setTitle(party.empty() ? "Chat" : party);
}
