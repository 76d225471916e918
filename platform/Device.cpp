/*
 * Holds one process-wide set of device facts, filled from uname and fixed defaults and open to
 * overrides. The constructor calls reset, and a setter's value lasts until it is set again or
 * reset runs. Stored fields are read and written under mutex_, and getters return copies, so
 * callers hold nothing shared.
 */
#include "platform/Device.h"

#include <sys/utsname.h>

namespace platform {

namespace {

struct Uname {
  std::string sysname, release, machine, nodename;
};

Uname readUname() {
  struct utsname u {};
  // uname returns 0 on success; otherwise fixed values stand in, so callers need no error path.
  if (::uname(&u) != 0) return {"Linux", "", "unknown", "localhost"};
  return {u.sysname, u.release, u.machine, u.nodename};
}

}  // namespace

Device& Device::current() {
  static Device* device = new Device;  // used until exit
  return *device;
}

Device::Device() { reset(); }

std::string Device::machine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return machine_;
}

std::string Device::systemName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return systemName_;
}

std::string Device::systemVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return systemVersion_;
}

// Asks uname on each call, so it needs no lock and the setters do not affect it.
std::string Device::kernelVersion() const { return readUname().release; }

std::string Device::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

int Device::orientation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return orientation_;
}

void Device::setMachine(std::string m) {
  std::lock_guard<std::mutex> lock(mutex_);
  machine_ = std::move(m);
}

void Device::setSystemVersion(std::string v) {
  std::lock_guard<std::mutex> lock(mutex_);
  systemVersion_ = std::move(v);
}

void Device::setOrientation(int o) {
  std::lock_guard<std::mutex> lock(mutex_);
  orientation_ = o;
}

std::string Device::preferredLanguage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return language_;
}

void Device::setPreferredLanguage(std::string language) {
  std::lock_guard<std::mutex> lock(mutex_);
  language_ = std::move(language);
}

void Device::reset() {
  Uname u = readUname();
  // One lock covers all the assignments, so no getter reads a half-written string.
  std::lock_guard<std::mutex> lock(mutex_);
  machine_ = u.machine;
  systemName_ = u.sysname;
  systemVersion_ = "17.0";
  name_ = u.nodename;
  orientation_ = 1;
  language_ = "en";
}

}  // namespace platform
