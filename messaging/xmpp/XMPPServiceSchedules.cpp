/*
 * Turns the JSON of a schedule message into the platform's own value types, keeps the latest list,
 * and builds the request stanzas. An incoming body is parsed and converted first, then swapped in
 * under the mutex, so a reader on another thread gets either the old list or the new one, never a
 * half-built one. The request builders touch no object state and need no lock; sending what they
 * return is left to the caller.
 */
#include "messaging/xmpp/XMPPServiceSchedules.h"

#include <nlohmann/json.hpp>

#include "engine/services/impl/NgnJson.h"
#include "messaging/xmpp/XMPPMessageManager.h"

namespace {

constexpr const char* kServiceJID = "service.sip";

platform::Value toValue(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return {};
    case nlohmann::json::value_t::boolean:
      return j.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return j.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      // nlohmann's parser types non-negative integers as unsigned, so 5 arrives here and -5 in the
      // case above; both leave as int64_t, and readers see one integer type.
      return static_cast<int64_t>(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return j.get<double>();
    case nlohmann::json::value_t::string:
      return j.get<std::string>();
    case nlohmann::json::value_t::array: {
      platform::Array a;
      for (const auto& e : j) a.push_back(toValue(e));
      return a;
    }
    case nlohmann::json::value_t::object: {
      platform::Dictionary d;
      for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = toValue(it.value());
      return d;
    }
    default:
      return {};
  }
}

// A null `ids` leaves out both the id attribute and the ids child; otherwise the same string goes
// into both, unsplit.
XMPPElementPtr scheduleRequest(const char* action, const std::string* ids) {
  auto message = XMPPElement::make("message");
  message->setAttribute("to", kServiceJID);
  message->setAttribute("type", "chat");
  if (ids) message->setAttribute("id", *ids);
  message->addChild("body");
  auto x = XMPPElement::make("x");
  x->setAttribute("xmlns", xmppns::kSchedule);
  x->addTextChild("action", action);
  if (ids) x->addTextChild("ids", *ids);
  message->addChild(x);
  return message;
}

}  // namespace

platform::Value XMPPServiceSchedules::list() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_;
}

std::optional<platform::Value> XMPPServiceSchedules::takeListFrom(const std::string& body) {
  auto json = NgnJson::parse(body);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // A body of {"list":[1,2]} yields an Array of two integers, while {} yields a null Value that
  // still replaces the kept list. Converting before taking the lock keeps readers from waiting on
  // a long list.
  platform::Value list = json.contains("list") ? toValue(json["list"]) : platform::Value();
  std::lock_guard<std::mutex> lock(mutex_);
  list_ = list;
  return list;
}

XMPPElementPtr XMPPServiceSchedules::listRequest() { return scheduleRequest("get", nullptr); }

XMPPElementPtr XMPPServiceSchedules::deleteRequest(const std::string& ids) { return scheduleRequest("delete", &ids); }
