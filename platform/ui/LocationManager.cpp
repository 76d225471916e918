/*
 * Hands out one shared device position to the managers that are running. A single registry holds
 * the switches, the position, the source and the lists of managers; the static setters change it,
 * and startUpdatingLocation enters a manager in it. Fixes and failures go through the main queue,
 * and each queued block checks there that its manager still exists and is updating. A position
 * comes from setFixedLocation or from a request to the source, made when a manager starts or the
 * permission prompt is answered.
 */
#include "platform/ui/LocationManager.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/Dispatch.h"

namespace platform::ui {

// Main-thread state of the process's position and its running managers.
struct LocationRegistry {
  bool servicesEnabled = true;
  LocationManager::AuthorizationStatus status = LocationManager::AuthorizationStatus::NotDetermined;
  LocationManager::AuthorizationStatus promptAnswer = LocationManager::AuthorizationStatus::AuthorizedWhenInUse;
  std::optional<Coordinate2D> position;
  std::vector<LocationManager*> running;
  // Managers alive; a queued delivery checks its manager is still here.
  std::vector<LocationManager*> alive;
  std::function<void(LocationManager::PositionAnswer)> source;
  bool asking = false;     // the source's answer is awaited
  unsigned generation = 0;  // a reset or a new source forgets an answer on its way

  static LocationRegistry& shared() {
    static LocationRegistry r;
    return r;
  }
  bool allowed() const {
    return servicesEnabled && (status == LocationManager::AuthorizationStatus::AuthorizedAlways ||
                               status == LocationManager::AuthorizationStatus::AuthorizedWhenInUse);
  }
  // Compares addresses only, so it may be asked about a manager already destroyed.
  bool isAlive(LocationManager* m) const { return std::find(alive.begin(), alive.end(), m) != alive.end(); }
  // Queues a fix for `m` unless it stopped or went meanwhile.
  void queueFix(LocationManager* m) {
    // The block holds a bare pointer, so it must ask isAlive before touching `m`. Position and
    // permission are read when it runs, not when it was queued: a position changed in between is
    // delivered in its newer form, and one cleared is not delivered.
    dispatch::mainAsync([m] {
      auto& r = shared();
      if (!r.isAlive(m) || !m->updating_ || !r.position || !r.allowed()) return;
      m->deliver(Location{*r.position});
    });
  }
  // Asks the source for the position once for every manager running now.
  void ask() {
    if (!source || asking || running.empty() || !allowed()) return;
    // Set before the call, since a source may answer inside it and the answer clears the flag.
    asking = true;
    unsigned asked = generation;
    source([asked](std::optional<Location> found, const std::string& why) {
      auto& reg = shared();
      // An answer asked for in generation 3 is dropped once reset or setPositionSource has made it
      // 4; `asking` is left alone because it may by then belong to a newer request.
      if (asked != reg.generation) return;
      reg.asking = false;
      if (found && isValidCoordinate(found->coordinate)) {
        reg.position = found->coordinate;
        for (LocationManager* m : reg.running) reg.queueFix(m);
        return;
      }
      LocationManager::failRunningManagers(why.empty() ? "no position" : why);
    });
  }
};

// The limits themselves count as valid. kInvalidCoordinate fails on its latitude, -180 being below
// -90.
bool isValidCoordinate(Coordinate2D c) {
  return !std::isnan(c.latitude) && !std::isnan(c.longitude) && c.latitude >= -90 && c.latitude <= 90 &&
         c.longitude >= -180 && c.longitude <= 180;
}

LocationManager::LocationManager() { LocationRegistry::shared().alive.push_back(this); }

LocationManager::~LocationManager() {
  auto& r = LocationRegistry::shared();
  std::erase(r.alive, this);
  std::erase(r.running, this);
}

bool LocationManager::locationServicesEnabled() { return LocationRegistry::shared().servicesEnabled; }
void LocationManager::setLocationServicesEnabled(bool enabled) { LocationRegistry::shared().servicesEnabled = enabled; }
LocationManager::AuthorizationStatus LocationManager::authorizationStatus() { return LocationRegistry::shared().status; }
void LocationManager::setAuthorizationStatus(AuthorizationStatus status) { LocationRegistry::shared().status = status; }
void LocationManager::setPromptAnswer(AuthorizationStatus answer) { LocationRegistry::shared().promptAnswer = answer; }

void LocationManager::setFixedLocation(std::optional<Coordinate2D> position) {
  auto& r = LocationRegistry::shared();
  r.position = position;
  if (position)
    for (LocationManager* m : r.running) r.queueFix(m);
}

void LocationManager::failRunningManagers(const std::string& error) {
  auto& r = LocationRegistry::shared();
  for (LocationManager* m : r.running) {
    // Delegates are called from the queue, not from this loop, so one that stops or drops its
    // manager cannot change `running` while it is being walked.
    dispatch::mainAsync([m, error] {
      auto& reg = LocationRegistry::shared();
      if (reg.isAlive(m) && m->updating_ && m->delegate_) m->delegate_->locationManagerDidFailWithError(*m, error);
    });
  }
}

// Managers stay registered and running. The generation goes up rather than back to 0, so that an
// answer still on its way cannot match it.
void LocationManager::reset() {
  auto& r = LocationRegistry::shared();
  r.servicesEnabled = true;
  r.status = AuthorizationStatus::NotDetermined;
  r.promptAnswer = AuthorizationStatus::AuthorizedWhenInUse;
  r.position.reset();
  r.source = nullptr;
  r.asking = false;
  ++r.generation;
}

void LocationManager::setPositionSource(std::function<void(PositionAnswer)> source) {
  auto& r = LocationRegistry::shared();
  r.source = std::move(source);
  r.asking = false;
  ++r.generation;
}

void LocationManager::requestWhenInUseAuthorization() {
  auto& r = LocationRegistry::shared();
  if (r.status != AuthorizationStatus::NotDetermined) return;
  dispatch::mainAsync([] {
    auto& reg = LocationRegistry::shared();
    // Two requests can be queued before the first is answered; the second then finds the status
    // settled and must leave it.
    if (reg.status != AuthorizationStatus::NotDetermined) return;
    reg.status = reg.promptAnswer;
    if (reg.allowed() && reg.position)
      for (LocationManager* m : reg.running) reg.queueFix(m);
    reg.ask();
  });
}

void LocationManager::startUpdatingLocation() {
  auto& r = LocationRegistry::shared();
  if (updating_) return;
  updating_ = true;
  r.running.push_back(this);
  // A status still undetermined is no failure: the manager stays in `running`, and
  // requestWhenInUseAuthorization serves it once permission is given.
  if (!r.servicesEnabled || r.status == AuthorizationStatus::Denied || r.status == AuthorizationStatus::Restricted) {
    LocationManager* m = this;
    dispatch::mainAsync([m] {
      auto& reg = LocationRegistry::shared();
      if (reg.isAlive(m) && m->updating_ && m->delegate_)
        m->delegate_->locationManagerDidFailWithError(*m, "location services are off or not allowed");
    });
    return;
  }
  // A position known now comes at once; one found later comes with it.
  if (r.position) r.queueFix(this);
  r.ask();
}

void LocationManager::stopUpdatingLocation() {
  updating_ = false;
  std::erase(LocationRegistry::shared().running, this);
}

std::optional<Location> LocationManager::location() const {
  auto& r = LocationRegistry::shared();
  if (!r.allowed() || !r.position) return std::nullopt;
  return Location{*r.position};
}

void LocationManager::deliver(const Location& l) {
  std::optional<Location> previous = last_;
  last_ = l;
  if (delegate_) delegate_->locationManagerDidUpdateToLocation(*this, l, previous);
}

}  // namespace platform::ui
