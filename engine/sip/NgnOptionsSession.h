// SIP OPTIONS: the presence exchange sends them; incoming ones are taken
// over by the callback bridge. Wraps one binding OptionsSession.
//
// Threads: any thread.
// Ownership: shared; held by the services and screens that use it; its
// kind's session table lists it weakly, so it lives until the last holder
// releases it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/sip/NgnSipSession.h"

class OptionsSession;
class SipMessage;

class NgnOptionsSession : public NgnSipSession, public NgnSessionTableOps<NgnOptionsSession> {
 public:
  ~NgnOptionsSession() override;
  SipSession* getSession() const override;

  static std::shared_ptr<NgnOptionsSession> createOutgoingSessionWithStack(const std::shared_ptr<NgnSipStack>& stack);
  static std::shared_ptr<NgnOptionsSession> takeIncomingSessionWithSipStack(const std::shared_ptr<NgnSipStack>& stack,
                                                                            std::unique_ptr<OptionsSession>* binding,
                                                                            const SipMessage* message);

  // Sends OPTIONS; the caller puts the To URI into the session and the
  // headers ("X-Status") and body into the configuration.
  bool send(const ActionConfig* config = nullptr);
  bool accept(const ActionConfig* config = nullptr);
  bool reject(const ActionConfig* config = nullptr);

 private:
  NgnOptionsSession(std::shared_ptr<NgnSipStack> stack, std::unique_ptr<OptionsSession> binding,
                    const std::optional<std::string>& remoteUri);
  std::unique_ptr<OptionsSession> _mSession;
};
