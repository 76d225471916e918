// The shell on its main screen with its one chat screen, the engine's
// history open, the message manager's SIP side recorded and every stanza the
// chat service hands its stream recorded. Helpers add messages to the
// history and open a party's chat the way the other screens do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "messaging/xmpp/XMPPStream.h"
#include "platform/RunLoop.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/app/ShellFixture.h"

namespace chattest {

class ChatTest : public shelltest::ShellTest {
 protected:
  using ShellTest::ShellTest;

  void SetUp() override {
    ShellTest::SetUp();
    launch();
    showMainScreen();
    history_ = engine_->getHistoryService();
    ASSERT_TRUE(history_->start());
    ui_.settle();  // the load's reset notification belongs to the set-up
    iTulvexMessageManager::setSipSender([this](const std::string& to, const std::string& text, const std::string&) {
      std::lock_guard<std::mutex> lock(mutex_);
      sipSent_.push_back(to + " " + text);
      return true;
    });
    if (auto stream = shell_->xmppService()->xmppStream()) {
      stream->setSendObserver([this](const XMPPElementPtr& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        stanzas_.push_back(e);
      });
    }
  }

  void TearDown() override {
    if (auto stream = shell_ ? shell_->xmppService()->xmppStream() : nullptr) stream->setSendObserver(nullptr);
    iTulvexMessageManager::setSipSender(nullptr);
    ShellTest::TearDown();
  }

  double now() const {
    return std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
  }

  // A message of `party` `ago` seconds back.
  std::shared_ptr<NgnHistorySMSEvent> addMessage(const std::string& party, const std::string& text, double ago = 0,
                                                 int status = HistoryEventStatus_Incoming) {
    auto e = NgnHistoryEvent::createSMSEventWithStatus(status, party, text, "text/plain");
    e->setStart(now() - ago);
    e->setEnd(now() - ago);
    EXPECT_TRUE(history_->addEvent(e));
    return e;
  }

  // Opens the party's chat as a list screen does and lets it appear.
  ChatViewController& open(const std::string& party) {
    shell_->showChatWindow(party, nullptr, false, false);
    ui_.settle();
    return *shell_->chatViewController();
  }

  // Leaves the chat for the conversation list.
  void leave() {
    shell_->messagesViewController()->navigationController()->popViewController(false);
    ui_.settle();
  }

  // Children names of the chat-state stanzas handed to the stream, in order.
  std::vector<std::string> sentStates() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : stanzas_)
      for (const char* state : {"composing", "paused"})
        if (s->elementForName(state, xmppns::kChatStates)) out.push_back(state);
    return out;
  }
  std::vector<XMPPElementPtr> stanzas() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stanzas_;
  }
  std::vector<std::string> sipSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sipSent_;
  }
  void clearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    stanzas_.clear();
    sipSent_.clear();
  }

  NgnHistoryService* history_ = nullptr;
  std::mutex mutex_;
  std::vector<XMPPElementPtr> stanzas_;
  std::vector<std::string> sipSent_;
};

}  // namespace chattest
