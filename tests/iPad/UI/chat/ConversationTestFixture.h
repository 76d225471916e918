// The chat fixture with the conversation list on screen and a stand-in for
// the contact picker: the screens' requests are recorded, the picker is a
// plain screen presented over the asking one, and the test answers for the
// user through the recorded client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "iPad/UI/navigation/ContactPicker.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"

namespace chattest {

class ConversationTest : public ChatTest {
 protected:
  using ChatTest::ChatTest;

  void SetUp() override {
    ChatTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    navigation::setContactPickerPresenter([this](platform::ui::ViewController& over, const navigation::ContactPickerRequest& r,
                                           navigation::ContactPickerClient& client) {
      requests_.push_back(r);
      client_ = &client;
      auto picker = std::make_shared<platform::ui::ViewController>();
      picker->setTitle("Picker");
      over.presentViewController(picker, false);
      return picker;
    });
    shell_->selectTabMessages();
    ui_.settle();
  }

  void TearDown() override {
    navigation::setContactPickerPresenter(nullptr);
    if (auto ptt = shell_ ? shell_->pushToTalkViewController_ : nullptr) ptt->setAvSession(nullptr);
    ChatTest::TearDown();
  }

  MessagesViewController& list() { return *shell_->messagesViewController(); }

  // A push-to-talk call in `room` (its id), as the push-to-talk screen holds it.
  void startPushToTalkCall(const std::string& room) {
    auto call = NgnAVSession::makeAudioCallWithRemoteParty("sip:" + room + "@127.0.0.1#ptt_!!!", unstartedStack(),
                                                           /*noHistory=*/true);
    auto ptt = shell_->pushToTalkViewController();
    ptt->setStrRoomPTT(room);
    ptt->setAvSession(call);
  }

  static std::vector<navigation::PickedItem> ids(const std::vector<std::string>& users) {
    return {users.begin(), users.end()};
  }

  std::vector<navigation::ContactPickerRequest> requests_;
  navigation::ContactPickerClient* client_ = nullptr;
};

}  // namespace chattest
