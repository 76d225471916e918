// The registry of conference pages: hands out the page of a call, keeps one
// page for reuse (the first ever made, rebound to each later call while it
// is free), finds pages by meeting and closes them. Pages are keyed by the
// session's full 64-bit id.
//
// Threads: the operations run on the main thread (they make and show
// screens); the table itself is guarded by a lock that is never held while
// screen code runs, so a reader on another thread never waits on a screen.
// Ownership: one registry per process (shareInstance), never destroyed; it
// owns the pages in its table and the kept page.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/sip/NgnSipTypes.h"

class ConferencePageView;
class NgnAVSession;

class ConferencePageViewManager {
 public:
  static ConferencePageViewManager& shareInstance();

  // ---- Class operations (through the shared instance) ----
  static std::shared_ptr<ConferencePageView> conferencePageView(const std::shared_ptr<NgnAVSession>& session);
  static std::shared_ptr<ConferencePageView> conferencePageViewByMeetingId(const std::string& meetingId);
  // The kept page when it holds a session, else null.
  static std::shared_ptr<ConferencePageView> getActiveConferencePageView();
  // True when a page on screen was hidden.
  static bool closeConferencePageView(NgnSessionId sessionId);

  // ---- Instance operations ----
  // The session's page: the stored one, else the kept page rebound (or a
  // new page while the kept one is busy). Null for no session.
  std::shared_ptr<ConferencePageView> createConferencePage(const std::shared_ptr<NgnAVSession>& session);
  std::shared_ptr<ConferencePageView> findPageViewByMeetingId(const std::string& meetingId);
  bool releaseConferencePage(NgnSessionId sessionId);

  std::shared_ptr<ConferencePageView> keepConferenceView() const;
  void setKeepConferenceView(std::shared_ptr<ConferencePageView> page);
  // A copy of the table (session id to page).
  std::map<NgnSessionId, std::shared_ptr<ConferencePageView>> sessionConferenceViews() const;

  // Takes every page off its window and forgets it (tests).
  void reset();

 private:
  ConferencePageViewManager() = default;
  mutable std::mutex mutex_;
  std::shared_ptr<ConferencePageView> keepConferenceView_;
  std::map<NgnSessionId, std::shared_ptr<ConferencePageView>> sessionConferenceViews_;
};
