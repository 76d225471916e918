// SIP PUBLISH of a presence document. Wraps one binding PublicationSession;
// also builds the PIDF document of a presence status.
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

class PublicationSession;

class NgnPublicationSession : public NgnSipSession, public NgnSessionTableOps<NgnPublicationSession> {
 public:
  ~NgnPublicationSession() override;
  SipSession* getSession() const override;

  // The URI, when given, is both To and From.
  static std::shared_ptr<NgnPublicationSession> createOutgoingSessionWithStack(
      const std::shared_ptr<NgnSipStack>& stack, const std::optional<std::string>& toUri = std::nullopt,
      const std::optional<std::string>& event = std::nullopt,
      const std::optional<std::string>& contentType = std::nullopt);

  bool publishContent(const std::optional<std::string>& data, const ActionConfig* config = nullptr);
  bool publishContent(const std::optional<std::string>& data, const std::optional<std::string>& event,
                      const std::optional<std::string>& contentType);
  // Withdraws the publication; false when nothing was published.
  bool unPublish(const ActionConfig* config = nullptr);

  std::optional<std::string> getEvent() const;
  void setEvent(const std::optional<std::string>& event);
  std::optional<std::string> getContentType() const;
  void setContentType(const std::optional<std::string>& type);

  // PIDF document for the entity and presence status (numbering of the
  // presence service: 0 offline ... 7 invisible); with a note, that note.
  static std::string createPresenceContentWithEntityUri(const std::string& entity, int status,
                                                        const std::optional<std::string>& note = std::nullopt);

 private:
  explicit NgnPublicationSession(std::shared_ptr<NgnSipStack> stack);
  std::unique_ptr<PublicationSession> _mSession;
  mutable std::mutex fieldsMutex_;
  std::optional<std::string> mEvent, mContentType;
};
