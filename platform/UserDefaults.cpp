#include "platform/UserDefaults.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <vector>
#include <system_error>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Domain names come from account names; anything that could leave the
// Preferences folder or upset a file system is written as %XX.
std::string fileNameForDomain(const std::string& domain) {
  std::string out;
  for (unsigned char c : domain) {
    if (std::isalnum(c) || c == '@' || c == '_' || c == '-' || c == '+' || (c == '.' && !out.empty())) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out.empty() ? "%" : out;
}

fs::path fileForDomain(const std::string& domain) {
  return paths::library() / "Preferences" / (fileNameForDomain(domain) + ".plist");
}

// One object per domain name for the life of the process; resetAll reloads
// them in place, so references handed out stay valid.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<UserDefaults>> domains;
};

Registry& registry() {
  static Registry* r = new Registry;  // used until exit
  return *r;
}

std::shared_ptr<UserDefaults> domainNamed(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto& slot = r.domains[name];
  if (!slot) slot = std::make_shared<UserDefaults>(name, fileForDomain(name));
  return slot;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults* standard = domainNamed("standard").get();
  return *standard;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) { return domainNamed(name); }

void UserDefaults::resetAll() {
  std::vector<std::shared_ptr<UserDefaults>> all;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [name, d] : r.domains) all.push_back(d);
  }
  for (auto& d : all) {
    std::function<void(const std::string&)> oldHandler;
    {
      std::lock_guard<std::mutex> lock(d->mutex_);
      d->file_ = fileForDomain(d->domain_);
      d->stored_.clear();
      d->registered_.clear();
      oldHandler = std::move(d->changeHandler_);
      d->changeHandler_ = nullptr;
    }
    d->load();
  }
}

UserDefaults::UserDefaults(std::string domain, fs::path file) : domain_(std::move(domain)), file_(std::move(file)) {
  load();
}

void UserDefaults::load() {
  std::lock_guard<std::mutex> lock(mutex_);
  stored_.clear();
  unreadable_ = false;
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  std::string error;
  auto bytes = files::readAll(file_, &error);
  if (!bytes) {
    // The disk would not give the file (an I/O error): it may be whole.
    // Left in place and never overwritten this run, so nothing in it is
    // lost; values set meanwhile live in memory only.
    unreadable_ = true;
    log::line("UserDefaults(" + domain_ + "): " + error + "; kept, not written until the next start");
    return;
  }
  auto value = plist::parse(*bytes, &error);
  if (!value) error = file_.string() + ": " + error;
  if (value && value->isDictionary()) {
    stored_ = std::move(*value->dictionary());
    return;
  }
  if (value) error = file_.string() + ": root is not a dictionary";
  // Keep the unreadable file for inspection instead of overwriting it with
  // the next write.
  fs::path aside = file_;
  aside += ".corrupt";
  fs::rename(file_, aside, ec);
  log::line("UserDefaults(" + domain_ + "): cannot read " + error + "; moved aside to " + aside.string() +
            ", starting empty");
}

Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stored_.find(key);
  if (it != stored_.end()) return it->second;
  auto r = registered_.find(key);
  return r != registered_.end() ? r->second : Value();
}

bool UserDefaults::hasStoredValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_.count(key) > 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isString()) return *v.string();
  if (v.isNumber()) return v.asString();
  return std::nullopt;
}

int64_t UserDefaults::integerForKey(const std::string& key) const { return objectForKey(key).asInteger(0); }

bool UserDefaults::boolForKey(const std::string& key) const { return objectForKey(key).asBool(false); }

double UserDefaults::doubleForKey(const std::string& key) const { return objectForKey(key).asReal(0); }

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (const Data* d = v.data()) return *d;
  return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (const Array* a = v.array()) return *a;
  return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (const Dictionary* d = v.dictionary()) return *d;
  return std::nullopt;
}

bool UserDefaults::set(const std::string& key, Value value) {
  std::function<void(const std::string&)> handler;
  bool saved = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.isNull()) {
      if (stored_.erase(key) == 0) return retryLocked();
    } else {
      // A value that cannot be stored (a null nested in an array, ...) is
      // refused whole; the domain keeps its previous state.
      std::string error;
      if (!plist::toXml(value, &error)) {
        log::line("UserDefaults(" + domain_ + "): refusing value for \"" + key + "\": " + error);
        return false;
      }
      auto it = stored_.find(key);
      if (it != stored_.end() && it->second == value) return retryLocked();  // nothing changes
      stored_[key] = std::move(value);
    }
    if (batches_ == 0) saved = persistLocked();
    handler = changeHandler_;
  }
  if (handler) handler(key);
  return saved;
}

bool UserDefaults::retryLocked() {
  // A value kept in memory after a failed write is still to be saved.
  return !writeFailing_ || batches_ > 0 || persistLocked();
}

bool UserDefaults::removeObjectForKey(const std::string& key) { return set(key, Value()); }

std::string UserDefaults::lastWriteError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeError_;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [k, v] : defaults) {
    if (v.isNull()) {
      registered_.erase(k);
    } else {
      registered_[k] = v;
    }
  }
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Dictionary out = registered_;
  for (const auto& [k, v] : stored_) out[k] = v;
  return out;
}

void UserDefaults::removePersistentDomain() {
  std::lock_guard<std::mutex> lock(mutex_);
  stored_.clear();
  beforeBatch_.clear();  // the file is gone: a batch ending empty has nothing to write
  std::error_code ec;
  fs::remove(file_, ec);
  if (ec) log::line("UserDefaults(" + domain_ + "): cannot remove " + file_.string() + ": " + ec.message());
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return persistLocked();
}

void UserDefaults::setChangeHandler(std::function<void(const std::string& key)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  changeHandler_ = std::move(handler);
}

UserDefaults::WriteBatch::WriteBatch(UserDefaults& defaults) : defaults_(defaults) {
  std::lock_guard<std::mutex> lock(defaults_.mutex_);
  if (defaults_.batches_++ == 0) defaults_.beforeBatch_ = defaults_.stored_;
}

UserDefaults::WriteBatch::~WriteBatch() {
  std::lock_guard<std::mutex> lock(defaults_.mutex_);
  if (--defaults_.batches_ > 0) return;
  if (defaults_.stored_ != defaults_.beforeBatch_) defaults_.persistLocked();
  defaults_.beforeBatch_.clear();
}

bool UserDefaults::persistLocked() {
  std::string error;
  if (unreadable_) {
    error = file_.string() + " could not be read at start; not overwritten";
  } else if (plist::writeFile(file_, Value(stored_), &error)) {
    if (writeFailing_) log::line("UserDefaults(" + domain_ + "): saved again");
    writeFailing_ = false;
    writeError_.clear();
    return true;
  }
  // Logged once per run of failures, not on every set.
  if (!writeFailing_) log::line("UserDefaults(" + domain_ + "): cannot save: " + error);
  writeFailing_ = true;
  writeError_ = error;
  return false;
}

}  // namespace platform
