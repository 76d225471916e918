// The stand-in's "/service/syncx.php" operations, one entry per operation
// number. Each returns the reply object; they run with the state lock held.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tools/operator-standin/OperatorStandin.h"

namespace standin {

namespace {

long number(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

Json ok() { return Json{{"code", 1}}; }
Json err(int n, const std::string& info) { return Json{{"err", n}, {"info", info}}; }

std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (!s.empty() && pos <= s.size()) {
    size_t c = s.find(',', pos);
    out.push_back(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  return out;
}

// The account named by `idField`, checked against "user_secret"; an error
// reply when either is wrong.
std::optional<Json> checkUser(const RecordedRequest& r, OperatorStandin& s, const std::string& idField,
                              bool withSecret) {
  std::string id = r.field(idField);
  if (!s.accounts().count(id)) return err(200, "account does not exist");
  if (withSecret && !s.secretMatches(id, r.field("user_secret"))) return err(110, "wrong secret");
  return std::nullopt;
}

// Ids compared in the service's own form ("0" in front), whichever form
// they were stored or sent in.
std::string ownForm(const std::string& id) { return id.empty() || id[0] == '0' ? id : "0" + id; }
bool sameUser(const std::string& a, const std::string& b) { return ownForm(a) == ownForm(b); }

// The ids of a create request's "zevriid_list": pairs of id and role
// ("0222,0,0333,0"); the roles are dropped.
std::vector<std::string> participantIds(const std::string& list) {
  std::vector<std::string> items = splitCommas(list), ids;
  for (size_t i = 0; i < items.size(); i += 2)
    if (!items[i].empty()) ids.push_back(items[i]);
  return ids;
}

// The start instant, in seconds since 1970, of a create request: its local
// "yyyy-MM-dd HH:mm[:ss]" taken at the request's "timezone" (seconds east
// of GMT); a meeting that starts at once and sends none starts now. Empty
// when unreadable.
std::string startSeconds(const RecordedRequest& r) {
  std::string text = r.field("start_time");
  std::tm t{};
  int end = 0, endWithSeconds = 0;
  int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday,
                           &t.tm_hour, &t.tm_min, &end, &t.tm_sec, &endWithSeconds);
  bool whole = (fields == 5 && static_cast<size_t>(end) == text.size()) ||
               (fields == 6 && static_cast<size_t>(endWithSeconds) == text.size());
  if (whole) {
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return std::to_string(static_cast<long long>(timegm(&t)) - number(r.field("timezone")));
  }
  if (r.field("start_now") == "1" && text.empty()) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  }
  return {};
}

// The participants as the service lists them: each with its id (without
// the leading "0") and its name.
Json participantsJson(const Meeting& m, OperatorStandin& s) {
  Json participants = Json::array();
  for (const auto& p : m.participants) {
    auto a = s.accounts().find(ownForm(p));
    if (a == s.accounts().end()) a = s.accounts().find(p);
    std::string bare = p.size() > 1 && p[0] == '0' ? p.substr(1) : p;
    participants.push_back(Json{{"id", bare}, {"name", a == s.accounts().end() ? p : a->second.name}});
  }
  return participants;
}

Json meetingJson(const Meeting& m, OperatorStandin& s) {
  Json participants = participantsJson(m, s);
  return Json{{"meeting_id", m.id},         {"mcu_id", m.mcuId},           {"topic", m.topic},
              {"meeting_status", m.status}, {"start_time", m.startTime},   {"duration", m.duration},
              {"password", m.passwordMd5},  {"participants", participants}};
}

}  // namespace

void OperatorStandin::installDefaultOperations() {
  using R = const RecordedRequest&;
  using S = OperatorStandin&;

  // Account.
  operations_["140"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "zEvriId", true)) return *e;
    const Account& a = s.accounts()[r.field("zEvriId")];
    return Json{{"code", 1},
                {"accountName", a.accountName},
                {"user_name", a.name},
                {"user_email", a.email},
                {"avatar", a.avatar}};
  };
  operations_["120"] = [](R r, S s) -> Json {
    std::string search = r.field("search");
    size_t from = static_cast<size_t>(std::max(0L, number(r.field("from"))));
    size_t count = static_cast<size_t>(std::max(0L, number(r.field("n_return"))));
    Json users = Json::array();
    size_t seen = 0;
    for (const auto& [id, a] : s.accounts()) {
      bool match = search.empty() || a.accountName.find(search) != std::string::npos ||
                   a.name.find(search) != std::string::npos || id.find(search) != std::string::npos;
      if (!match || seen++ < from) continue;
      if (users.size() >= count && count) break;
      users.push_back(s.contactRecord(id));
    }
    return Json{{"code", 1}, {"contacts", users}};
  };
  operations_["130"] = [](R r, S s) -> Json {
    std::string id = r.field("zEvriId");
    if (!s.accounts().count(id)) return err(200, "account does not exist");
    Account& a = s.accounts()[id];
    if (r.form.count("new_user_secret")) {
      if (r.field("user_secret") != md5Hex(a.password)) return err(110, "wrong password");
      a.password = r.field("new_user_secret");
      return ok();
    }
    if (!s.secretMatches(id, r.field("user_secret"))) return err(110, "wrong secret");
    bool renamed = r.form.count("user_name") && r.field("user_name") != a.name;
    if (r.form.count("user_name")) a.name = r.field("user_name");
    if (r.form.count("user_email")) a.email = r.field("user_email");
    // The operator's push service tells the others that the directory
    // changed: a push of no kind of its own makes a client register again,
    // and a registration brings the directory anew.
    if (renamed)
      for (const auto& [other, account] : s.accounts())
        if (other != id) s.pushLocked(other, Json{{"aps", {{"alert", {{"loc-key", "tulvex_contact"}}}}}});
    return ok();
  };
  operations_["145"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", true)) return *e;
    Account& a = s.accounts()[r.field("user_id")];
    if (r.field("act") == "remove") {
      a.avatar.clear();
      return ok();
    }
    if (r.field("act") != "upload") return err(1, "unknown act");
    // The query item "cookie" carries the picture's version.
    long version = s.state().value("avatarVersion", 0L) + 1;
    s.state()["avatarVersion"] = version;
    a.avatar = "http://" + r.header("Host") + "/m/avatar_" + a.id + ".jpg?cookie=" + std::to_string(version);
    return Json{{"code", 1}, {"avatar", a.avatar}};
  };

  // Personal contacts: group name -> ids ("" is the default group).
  operations_["3050"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", false)) return *e;
    std::string contact = r.field("contact");
    if (!s.accounts().count(contact)) return err(200, "account does not exist");
    auto& ids = s.contacts()[r.field("user_id")][r.field("group")];
    if (std::find(ids.begin(), ids.end(), contact) == ids.end()) ids.push_back(contact);
    return Json{{"code", 1}, {"contacts", Json::array({s.contactRecord(contact)})}};
  };
  operations_["3060"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", false)) return *e;
    for (const auto& contact : splitCommas(r.field("contact")))
      for (auto& [group, ids] : s.contacts()[r.field("user_id")])
        ids.erase(std::remove(ids.begin(), ids.end(), contact), ids.end());
    return ok();
  };
  operations_["3055"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", false)) return *e;
    auto& groups = s.contacts()[r.field("user_id")];
    auto it = groups.find(r.field("group"));
    if (it == groups.end()) return err(1, "no such group");
    auto ids = it->second;
    groups.erase(it);
    groups[r.field("new_group")] = ids;
    return ok();
  };
  operations_["3065"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", false)) return *e;
    if (!s.contacts()[r.field("user_id")].erase(r.field("group"))) return err(1, "no such group");
    return ok();
  };
  operations_["3040"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", false)) return *e;
    Json groups = Json::array(), loose = Json::array();
    int groupId = 1;
    for (const auto& [group, ids] : s.contacts()[r.field("user_id")]) {
      Json records = Json::array();
      for (const auto& id : ids) records.push_back(s.contactRecord(id));
      if (group.empty())
        loose = records;
      else
        groups.push_back(Json{{"group_id", groupId++}, {"group", group}, {"contacts", records}});
    }
    return Json{{"code", 1}, {"group_contacts", groups}, {"contacts", loose}};
  };

  // Company directory.
  operations_["860"] = [](R, S) -> Json { return Json{{"code", 1}, {"groups", Json::array()}}; };
  operations_["820"] = [](R, S) -> Json { return Json{{"code", 1}, {"contacts", Json::array()}}; };
  operations_["3100"] = [this](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", true)) return *e;
    return Json{{"code", 1}, {"group", groupTree_}};
  };
  operations_["3105"] = [this](R r, S s) -> Json {
    auto it = groupUsers_.find(r.field("group_id"));
    Json users = it == groupUsers_.end() ? Json::array() : it->second;
    // An account's member is named as the account is now (its user may
    // have changed the name since the directory was set).
    for (auto& u : users)
      if (u.is_object() && u.contains("user_id") && u["user_id"].is_string())
        if (auto a = s.accounts().find(u["user_id"].get<std::string>()); a != s.accounts().end())
          u["user_name"] = a->second.name;
    return Json{{"code", 1}, {"group_users", users}};
  };

  // Meetings.
  operations_["740"] = [](R r, S s) -> Json {
    std::string id = r.field("zEvriId");
    Json list = Json::array();
    for (const auto& [mid, m] : s.meetings()) {
      bool mine = sameUser(m.chairman, id) ||
                  std::any_of(m.participants.begin(), m.participants.end(),
                              [&](const std::string& p) { return sameUser(p, id); });
      if (mine && !m.cancelled) list.push_back(meetingJson(m, s));
    }
    return Json{{"code", 1}, {"meetings", list}};
  };
  operations_["750"] = [](R r, S s) -> Json {
    auto it = s.meetings().find(r.field("meeting_id"));
    if (it == s.meetings().end() || it->second.cancelled) return err(6080, "meeting closed");
    return Json{{"code", 1}, {"mcu_id", it->second.mcuId}, {"meeting_status", it->second.status}};
  };
  operations_["760"] = [](R r, S s) -> Json {
    auto it = s.meetings().find(r.field("meeting_id"));
    if (it == s.meetings().end()) return err(6080, "meeting closed");
    // The reply names each participant by its id without the leading "0",
    // as the service does: the client puts it back.
    Json participants = participantsJson(it->second, s);
    return Json{{"code", 1},
                {"meeting",
                 {{"topic", it->second.topic},
                  {"duration", it->second.duration},
                  {"start_time", it->second.startTime},
                  {"participants", participants}}}};
  };
  operations_["190"] = [this](R r, S s) -> Json {
    if (r.field("act") == "create") {
      std::string chairman = r.field("chairman_zevriid");
      if (!s.accounts().count(chairman)) return err(200, "account does not exist");
      for (const auto& [id, m] : s.meetings())
        if (m.chairman == chairman && m.status == "1" && !m.cancelled) return err(6050, "a meeting is going on");
      std::string start = startSeconds(r);
      if (start.empty()) return err(6070, "unreadable start_time");
      Meeting m;
      m.id = std::to_string(nextMeetingId_++);
      m.mcuId = mcuId_;
      m.topic = r.field("topic");
      m.description = r.field("description");
      m.chairman = chairman;
      m.passwordMd5 = r.field("password");
      m.duration = static_cast<int>(number(r.field("duration")));
      m.status = r.field("start_now") == "1" ? "1" : "0";
      m.startTime = start;
      m.participants = participantIds(r.field("zevriid_list"));
      s.meetings()[m.id] = m;
      // The operator's push service tells the participants of a meeting
      // that starts now.
      if (m.status == "1")
        for (const auto& p : m.participants)
          if (p != chairman)
            s.pushLocked(
                p, Json{{"aps", {{"alert", {{"loc-key", "tulvex_mcc"}}}, {"sound", "default"}}}, {"meeting_id", m.id}});
      return Json{{"code", 1}, {"meeting_id", m.id}};
    }
    if (r.field("act") == "cancel") {
      if (auto e = checkUser(r, s, "user_id", true)) return *e;
      auto it = s.meetings().find(r.field("meeting_id"));
      if (it == s.meetings().end() || it->second.cancelled) return err(6080, "meeting closed");
      if (it->second.chairman != r.field("user_id")) return err(6060, "not the chairman");
      it->second.cancelled = true;
      return ok();
    }
    return err(1, "unknown act");
  };
  operations_["780"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", true)) return *e;
    auto it = s.meetings().find(r.field("meeting_id"));
    if (it == s.meetings().end() || it->second.cancelled) return err(6080, "meeting closed");
    if (it->second.chairman != r.field("user_id")) return err(6060, "not the chairman");
    std::vector<std::string> parts = splitCommas(r.field("invitee"));
    if (r.field("invitee_type") == "2") {
      it->second.participants.push_back(r.field("invitee"));
      return ok();
    }
    for (size_t i = 0; i < parts.size(); i += 2) it->second.participants.push_back(parts[i]);
    return ok();
  };
  operations_["770"] = [](R r, S s) -> Json {
    std::string id = r.field("user_id");
    bool going = false;
    for (const auto& [mid, m] : s.meetings()) going |= m.chairman == id && m.status == "1" && !m.cancelled;
    return Json{{"code", 1}, {"meeting", going ? "1" : "0"}};
  };
}

}  // namespace standin
