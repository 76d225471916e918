// The base of every screen that shows one call (the call pages, the
// conference page, the push-to-talk screen) and the one entry point through
// which the application places and shows calls: the class operations decide
// whether a call may be placed, create the session on the engine's SIP stack
// and hand it to the conference page registry, which shows it.
//
// Threads: main thread only (class and instance operations alike).
// Ownership: a screen keeps one reference to the session it shows; setting
// another session gives the old one up first (NgnAVSession::releaseSession).
// The screens live in shared_ptrs, owned by whoever shows them.
#pragma once

#include <memory>
#include <string>

#include "engine/sip/NgnSipTypes.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ViewController.h"

class NgnAVSession;
class NgnSipStack;

class CallViewController : public platform::ui::ViewController, public platform::ui::AlertViewDelegate {
 public:
  // The tag of the alert shown while a push-to-talk call is up.
  static constexpr int kPttAlertTag = 9999;
  // The tag of the alert that tells a call cannot go out unregistered.
  static constexpr int kNotRegisteredAlertTag = 9998;

  explicit CallViewController(std::string nibName = {});
  ~CallViewController() override;
  const char* className() const override { return "CallViewController"; }

  // ---- Placing and showing calls ----
  // Places an audio call (media type 1) and shows its page. False while a
  // push-to-talk call is up (after its alert), while not registered (after
  // its alert: the call would hang at "Calling..."), for an empty party or
  // when no session could be made. `stack` is not used: calls are always made on
  // the engine's SIP service's stack.
  static bool makeAudioCallWithRemoteParty(const std::string& remoteParty,
                                           const std::shared_ptr<NgnSipStack>& stack = nullptr);
  // The same with an audio/video call (media type 3).
  static bool makeAudioVideoCallWithRemoteParty(const std::string& remoteParty,
                                                const std::shared_ptr<NgnSipStack>& stack = nullptr);
  // Dials the push-to-talk call of `room` ("name" or "name@conference.sip")
  // at `server` without a history entry and hands it to the push-to-talk
  // screen. False for an empty room or when no session could be made.
  static bool makeAudioCallWithRemotePartyPTT(const std::string& room, const std::string& server,
                                              const std::shared_ptr<NgnSipStack>& stack = nullptr);
  // Shows an incoming call (as presentSession).
  static bool receiveIncomingCall(const std::shared_ptr<NgnAVSession>& session);
  // False for no session, else presentSession.
  static bool displayCall(const std::shared_ptr<NgnAVSession>& session);
  // Shows the session's conference page; false for no session or no page.
  static bool presentSession(const std::shared_ptr<NgnAVSession>& session);
  // True (after the tag-9999 alert) while a push-to-talk call is up.
  static bool CheckExitPtt();
  // True (after its alert) when the SIP service is not registered.
  static bool CheckNotRegistered();

  // ---- The shown call ----
  NgnSessionId sessionId() const { return sessionId_; }
  void setSessionId(NgnSessionId id) { sessionId_ = id; }
  const std::shared_ptr<NgnAVSession>& avSession() const { return avSession_; }
  // Gives the old session up (unless it is the same one) and keeps `session`.
  void setAvSession(const std::shared_ptr<NgnAVSession>& session);
  bool isPTT() const { return isPTT_; }
  void setIsPTT(bool ptt) { isPTT_ = ptt; }

  // Alerts tagged 9999: the only button dismisses the alert.
  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  void alertView(platform::ui::AlertView& alert, int index) { alertViewClickedButtonAtIndex(alert, index); }

 private:
  static bool placeCall(const std::string& remoteParty, bool withVideo);

  NgnSessionId sessionId_ = 0;
  std::shared_ptr<NgnAVSession> avSession_;
  bool isPTT_ = false;
};
