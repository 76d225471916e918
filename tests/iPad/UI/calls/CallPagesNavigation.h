// The navigation of the call screens' tests without a shell: it places a
// call, makes a call's chat page and the contact picker as the shell does
// (the call screens' own placing, a chat screen in its embedded form, the
// buddy list's picker), and records every request.
// Threads: the test's main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "iPad/UI/app/ShellNavigation.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "tests/iPad/UI/navigation/ScreenAlone.h"

class CallPagesNavigation : public screentest::RecordingNavigation {
 public:
  bool placeCall(const std::string& party, navigation::CallMedia media) override {
    RecordingNavigation::placeCall(party, media);
    return media == navigation::CallMedia::AudioVideo ? CallViewController::makeAudioVideoCallWithRemoteParty(party)
                                                      : CallViewController::makeAudioCallWithRemoteParty(party);
  }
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
