/*
 * Maps session ids to call pages and keeps one page for reuse between calls. A kept page with
 * session id 0 is free, and the next new session is bound to it; while it is busy, further calls
 * get pages of their own. The mutex guards the map and the kept pointer, and is released before
 * building, rebinding or hiding a page, as that code may come back to this registry.
 */
#include "iPad/UI/calls/ConferencePageViewManager.h"

#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/ConferencePageView.h"

// Created on first use and never deleted, so no page is torn down by static destruction at exit.
ConferencePageViewManager& ConferencePageViewManager::shareInstance() {
  static ConferencePageViewManager* instance = new ConferencePageViewManager();
  return *instance;
}

std::shared_ptr<ConferencePageView> ConferencePageViewManager::conferencePageView(
    const std::shared_ptr<NgnAVSession>& session) {
  return shareInstance().createConferencePage(session);
}

std::shared_ptr<ConferencePageView> ConferencePageViewManager::conferencePageViewByMeetingId(
    const std::string& meetingId) {
  return shareInstance().findPageViewByMeetingId(meetingId);
}

// Returns the kept page only while it is bound to a call; a page made for a second call alongside
// it isn't found here.
std::shared_ptr<ConferencePageView> ConferencePageViewManager::getActiveConferencePageView() {
  auto kept = shareInstance().keepConferenceView();
  return kept && kept->sessionId() != 0 ? kept : nullptr;
}

bool ConferencePageViewManager::closeConferencePageView(NgnSessionId sessionId) {
  return shareInstance().releaseConferencePage(sessionId);
}

// Example: call 5 creates the kept page, and call 7, arriving meanwhile, gets a new one. Once 5 is
// released the kept page has id 0, so call 9 is bound to it.
std::shared_ptr<ConferencePageView> ConferencePageViewManager::createConferencePage(
    const std::shared_ptr<NgnAVSession>& session) {
  if (!session) return nullptr;
  NgnSessionId key = session->getId();
  std::shared_ptr<ConferencePageView> kept;
  {
    std::lock_guard lock(mutex_);
    auto it = sessionConferenceViews_.find(key);
    if (it != sessionConferenceViews_.end()) return it->second;
    kept = keepConferenceView_;
  }
  // Screen code runs outside the lock: a page being built or rebound may
  // look at the registry itself.
  std::shared_ptr<ConferencePageView> page;
  if (kept && kept->sessionId() != 0) {
    page = ConferencePageView::initWithAVSession(session);
  } else if (kept) {
    kept->changeAVSession(session);
    page = kept;
  } else {
    page = ConferencePageView::initWithAVSession(session);
  }
  std::lock_guard lock(mutex_);
  // An extra page made while the kept one was busy doesn't take its place.
  if (!kept || page == kept) keepConferenceView_ = page;
  // emplace doesn't overwrite: if the key was registered while the lock was free, that earlier
  // page is the one returned.
  auto [it, inserted] = sessionConferenceViews_.emplace(key, page);
  return it->second;
}

std::shared_ptr<ConferencePageView> ConferencePageViewManager::findPageViewByMeetingId(const std::string& meetingId) {
  std::vector<std::shared_ptr<ConferencePageView>> pages;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, page] : sessionConferenceViews_) pages.push_back(page);
  }
  for (auto& page : pages) {
    if (page->meetingId() == meetingId) return page;
  }
  return nullptr;
}

// Returns true when a fade was started, not when it has finished; false means the id was unknown
// or its page wasn't on screen.
bool ConferencePageViewManager::releaseConferencePage(NgnSessionId sessionId) {
  std::shared_ptr<ConferencePageView> page, kept;
  {
    std::lock_guard lock(mutex_);
    auto it = sessionConferenceViews_.find(sessionId);
    if (it == sessionConferenceViews_.end()) return false;
    page = it->second;
    kept = keepConferenceView_;
    sessionConferenceViews_.erase(it);
  }
  bool hidden = false;
  if (page->isShown()) {
    page->hide();
    hidden = true;
  }
  // Frees the kept page at once, even during its fade, so a call arriving then can already be
  // bound to it.
  if (kept && kept->sessionId() == sessionId) kept->changeAVSession(nullptr);
  return hidden;
}

std::shared_ptr<ConferencePageView> ConferencePageViewManager::keepConferenceView() const {
  std::lock_guard lock(mutex_);
  return keepConferenceView_;
}

void ConferencePageViewManager::setKeepConferenceView(std::shared_ptr<ConferencePageView> page) {
  std::lock_guard lock(mutex_);
  keepConferenceView_ = std::move(page);
}

// Hands out a copy, so callers can loop over it without the lock while pages come and go.
std::map<NgnSessionId, std::shared_ptr<ConferencePageView>> ConferencePageViewManager::sessionConferenceViews() const {
  std::lock_guard lock(mutex_);
  return sessionConferenceViews_;
}

void ConferencePageViewManager::reset() {
  std::map<NgnSessionId, std::shared_ptr<ConferencePageView>> pages;
  std::shared_ptr<ConferencePageView> kept;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the registry first, so code run by hideNow finds no pages in it.
    pages.swap(sessionConferenceViews_);
    kept.swap(keepConferenceView_);
  }
  // Off their windows first (a window keeps its page and, through it, the
  // call); then the pages die here, outside the lock.
  for (auto& [id, page] : pages) page->hideNow();
  // A free kept page has left the map, so the loop above doesn't reach it.
  if (kept) kept->hideNow();
}
