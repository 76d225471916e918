// The binding layer's sessions. A session is created by the application
// (outgoing) or handed over by an event (incoming), belongs to one SipStack,
// and is driven on the stack's signalling thread: every operation may be
// called from any thread and is carried out there. Deleting a session ends
// its dialog silently; an incoming request that was never answered is
// answered 480 then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stack/binding/ActionConfig.h"

class SipStack;

namespace binding {
class SessionState;
class StackCore;
}  // namespace binding

class SipSession {
 public:
  virtual ~SipSession();
  SipSession(const SipSession&) = delete;
  SipSession& operator=(const SipSession&) = delete;

  // Headers added to every later request (and answer) of the session.
  bool addHeader(const char* name, const char* value);
  bool removeHeader(const char* name);
  // Contact capabilities ("+g.oma.sip-im", "language" = "\"en,fr\"").
  bool addCaps(const char* name, const char* value = nullptr);
  bool removeCaps(const char* name);
  bool setExpires(unsigned seconds);
  bool setFromUri(const char* uri);
  bool setToUri(const char* uri);
  bool setSilentHangup(bool silent);
  bool addSigCompCompartment(const char* id);
  bool removeSigCompCompartment();
  unsigned getId() const;
  SipStack* getStack() const { return stack_; }
  // Hands the configuration's headers to the dialog as parameters without
  // sending a request; the registration dialog reads "KeepAlivesInterval"
  // and "registerimmediately".
  bool config(const ActionConfig* config = nullptr);

  // Internal: the dialog state shared with the signalling thread.
  const std::shared_ptr<binding::SessionState>& state() const { return state_; }

 protected:
  SipSession(SipStack* stack, std::shared_ptr<binding::SessionState> state);
  // Answers the incoming request this session was created for.
  bool answer(int defaultCode, const char* defaultPhrase, const ActionConfig* config);
  // Sends a one-shot request of the session's kind.
  bool sendRequest(const char* method, const void* payload, unsigned size, const ActionConfig* config);

  // Runs `task` with the stack's core on its signalling thread; false (and
  // logged) when the stack is gone.
  bool withCore(const std::function<void(binding::StackCore&)>& task) const;
  // Takes the session off the signalling thread's table. Every session class
  // calls it first in its destructor: until then the signalling thread may
  // hand the session to an event as its own class, which it no longer is
  // once a base destructor runs.
  void detach();

  SipStack* stack_;
  std::weak_ptr<binding::StackCore> core_;
  std::shared_ptr<binding::SessionState> state_;
  bool detached_ = false;
};

class RegistrationSession : public SipSession {
 public:
  ~RegistrationSession() override { detach(); }
  explicit RegistrationSession(SipStack* stack);
  bool register_(const ActionConfig* config = nullptr);
  bool unRegister(const ActionConfig* config = nullptr);
  bool accept(const ActionConfig* config = nullptr) { return answer(200, "OK", config); }
  bool reject(const ActionConfig* config = nullptr) { return answer(603, "Decline", config); }
  // Internal: a session over an incoming request.
  explicit RegistrationSession(SipStack* stack, std::shared_ptr<binding::SessionState> state)
      : SipSession(stack, std::move(state)) {}
};

class MessagingSession : public SipSession {
 public:
  ~MessagingSession() override { detach(); }
  explicit MessagingSession(SipStack* stack);
  MessagingSession(SipStack* stack, std::shared_ptr<binding::SessionState> state)
      : SipSession(stack, std::move(state)) {}
  bool send(const void* payload, unsigned size, const ActionConfig* config = nullptr) {
    return sendRequest("MESSAGE", payload, size, config);
  }
  bool accept(const ActionConfig* config = nullptr) { return answer(200, "OK", config); }
  bool reject(const ActionConfig* config = nullptr) { return answer(603, "Decline", config); }
};

class OptionsSession : public SipSession {
 public:
  ~OptionsSession() override { detach(); }
  explicit OptionsSession(SipStack* stack);
  OptionsSession(SipStack* stack, std::shared_ptr<binding::SessionState> state) : SipSession(stack, std::move(state)) {}
  // Without a To URI the OPTIONS goes to the realm.
  bool send(const ActionConfig* config = nullptr) { return sendRequest("OPTIONS", nullptr, 0, config); }
  bool accept(const ActionConfig* config = nullptr) { return answer(200, "OK", config); }
  bool reject(const ActionConfig* config = nullptr) { return answer(603, "Decline", config); }
};

// A REGISTER that asks the registrar for the identity's bindings and changes
// none (no Contact, "Expires: 0"): its answer says whether the registrar
// takes the stack's credentials, without signing in anywhere. One request,
// one answer, reported as an options session's.
class RegistrationQuerySession : public OptionsSession {
 public:
  using OptionsSession::OptionsSession;
  bool query() {
    ActionConfig config;
    config.addHeader("Expires", "0");
    return sendRequest("REGISTER", nullptr, 0, &config);
  }
};

class InfoSession : public SipSession {
 public:
  ~InfoSession() override { detach(); }
  explicit InfoSession(SipStack* stack);
  InfoSession(SipStack* stack, std::shared_ptr<binding::SessionState> state) : SipSession(stack, std::move(state)) {}
  bool send(const void* payload, unsigned size, const ActionConfig* config = nullptr) {
    return sendRequest("INFO", payload, size, config);
  }
  bool accept(const ActionConfig* config = nullptr) { return answer(200, "OK", config); }
  bool reject(const ActionConfig* config = nullptr) { return answer(603, "Decline", config); }
};

class PublicationSession : public SipSession {
 public:
  ~PublicationSession() override { detach(); }
  explicit PublicationSession(SipStack* stack);
  bool publish(const void* payload, unsigned size, const ActionConfig* config = nullptr);
  bool unPublish(const ActionConfig* config = nullptr);
};

class SubscriptionSession : public SipSession {
 public:
  ~SubscriptionSession() override { detach(); }
  explicit SubscriptionSession(SipStack* stack);
  SubscriptionSession(SipStack* stack, std::shared_ptr<binding::SessionState> state)
      : SipSession(stack, std::move(state)) {}
  bool subscribe();
  bool unSubscribe();
  // Incoming SUBSCRIBE: accept establishes the dialog; then NOTIFY.
  bool accept(const ActionConfig* config = nullptr) { return answer(200, "OK", config); }
  bool reject(const ActionConfig* config = nullptr) { return answer(603, "Decline", config); }
  bool sendNotify(const void* payload, unsigned size, const ActionConfig* config = nullptr);
};
