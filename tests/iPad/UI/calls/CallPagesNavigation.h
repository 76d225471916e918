// The navigation of the call screens' tests without a shell: it makes a
// call's chat page and the contact picker as the shell does (a chat screen
// in its embedded form, the buddy list's picker) and records the rest, and
// places no call itself.
// Threads: the test's main thread.
#pragma once

#include <functional>
#include <memory>

#include "iPad/UI/app/ShellNavigation.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "tests/iPad/UI/navigation/ScreenAlone.h"

class CallPagesNavigation : public screentest::RecordingNavigation {
 public:
  CallPagesNavigation() { callsGoOut = false; }
  std::shared_ptr<navigation::CallChat> makeCallChat(platform::ui::ViewController& page,
                                                     std::function<void()> back) override {
    auto chat = std::make_shared<ChatViewController>();
    chat->initWithConferenceView(&page, std::move(back));
    return chat;
  }
  std::shared_ptr<platform::ui::ViewController> pickContacts(platform::ui::ViewController& over,
                                                             const navigation::ContactPickerRequest& request,
                                                             navigation::ContactPickerClient& client) override {
    return app::presentBuddyListPicker(over, request, client);
  }
};
