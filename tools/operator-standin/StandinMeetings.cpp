// The stand-in's meeting operations (740, 750, 760, 770, 780, 190) and the
// whiteboard group every meeting has on the MCU that holds it. They run with
// the state lock held.
//
// One state for all of them: a meeting made by 190 is listed (740) to its
// chairman and to everyone invited to it, going on (750, 770) from its start
// for its duration, and a group of the group service (its board and its
// documents) for as long as it is not cancelled. The push tells of a
// meeting going on: the invitees of one made to start now at once, everyone
// in a planned one when it begins (never when it is planned).

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tools/operator-standin/OperatorStandin.h"
#include "tools/operator-standin/StandinReplies.h"

namespace standin {

std::string meetingStatusAt(const Meeting& m, long long now) {
  if (!m.timed) return m.status;
  if (now < m.begins) return "0";
  // A duration of none or less runs on until it is cancelled.
  if (m.duration <= 0 || now < m.begins + m.duration) return "1";
  return "2";
}

namespace {

using namespace replies;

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
std::string startSeconds(const RecordedRequest& r, const OperatorStandin& s) {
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
  if (r.field("start_now") == "1" && text.empty()) return std::to_string(s.nowSeconds());
  return {};
}

bool invited(const Meeting& m, const std::string& id) {
  return sameUser(m.chairman, id) || std::any_of(m.participants.begin(), m.participants.end(),
                                                 [&](const std::string& p) { return sameUser(p, id); });
}

// The participants as the service lists them: each with its id (without
// the leading "0") and its name. The chairman is one of them, first: an
// invitee's list names who called the meeting, and each client leaves
// only its own user out.
Json participantsJson(const Meeting& m, OperatorStandin& s) {
  Json participants = Json::array();
  std::vector<std::string> people;
  if (!m.chairman.empty() && std::none_of(m.participants.begin(), m.participants.end(),
                                          [&](const std::string& p) { return sameUser(p, m.chairman); }))
    people.push_back(m.chairman);
  people.insert(people.end(), m.participants.begin(), m.participants.end());
  for (const auto& p : people) {
    auto a = s.accounts().find(ownForm(p));
    if (a == s.accounts().end()) a = s.accounts().find(p);
    std::string bare = p.size() > 1 && p[0] == '0' ? p.substr(1) : p;
    participants.push_back(Json{{"id", bare}, {"name", a == s.accounts().end() ? p : a->second.name}});
  }
  return participants;
}

Json meetingJson(const Meeting& m, const std::string& status, OperatorStandin& s) {
  Json participants = participantsJson(m, s);
  return Json{{"meeting_id", m.id},        {"mcu_id", m.mcuId},         {"topic", m.topic},
              {"meeting_status", status},  {"start_time", m.startTime}, {"duration", m.duration},
              {"password", m.passwordMd5}, {"participants", participants}};
}

// The account a participant's id names, in the form the service keeps it;
// the id itself for none.
std::string accountId(OperatorStandin& s, const std::string& id) {
  if (s.accounts().count(id)) return id;
  if (s.accounts().count(ownForm(id))) return ownForm(id);
  return id;
}

}  // namespace

namespace {
Json meetingPush(const Meeting& m) {
  return Json{{"aps", {{"alert", {{"loc-key", "tulvex_mcc"}}}, {"sound", "default"}}}, {"meeting_id", m.id}};
}
}  // namespace

void OperatorStandin::tellOfMeeting(const Meeting& m, const std::vector<std::string>& people) {
  // The operator's push service tells whom a meeting wants: its client
  // refreshes its meetings and marks the tab, and shows the meeting pop-up
  // of one going on.
  for (const auto& p : people)
    if (!sameUser(p, m.chairman)) pushLocked(accountId(*this, p), meetingPush(m));
}

void OperatorStandin::tellOfMeetingsBegun() {
  const long long now = nowSeconds();
  for (auto& [id, m] : meetings_) {
    if (!m.timed || m.cancelled || m.beginningTold || meetingStatusAt(m, now) == "0") continue;
    m.beginningTold = true;
    // One that is over already began unseen: nobody is called to it.
    if (meetingStatusAt(m, now) != "1") continue;
    pushLocked(accountId(*this, m.chairman), meetingPush(m));
    tellOfMeeting(m, m.participants);
  }
}

std::optional<Json> OperatorStandin::meetingGroup(const std::string& mcuId, const std::string& meetingId) const {
  auto it = meetings_.find(meetingId);
  if (it == meetings_.end() || it->second.cancelled || std::to_string(it->second.mcuId) != mcuId)
    return std::nullopt;
  // Everyone in the meeting meets in the one group: its name and password
  // follow from the meeting alone.
  return Json{{"Host", whiteboardHost_.empty() ? host_ : whiteboardHost_},
              {"Port", whiteboardPort_},
              {"group", "meeting_" + meetingId},
              {"groupPassword", md5Hex("meeting" + meetingId + it->second.passwordMd5).substr(0, 8)}};
}

void OperatorStandin::installMeetingOperations() {
  using R = const RecordedRequest&;
  using S = OperatorStandin&;

  // The user's meetings: those they chair and those they are invited to,
  // upcoming or going on, in the order they begin. A client shows the last
  // one going on in its meeting pop-up: that is the one begun last, the one
  // a push just announced.
  operations_["740"] = [](R r, S s) -> Json {
    std::string id = r.field("zEvriId");
    const long long now = s.nowSeconds();
    std::vector<const Meeting*> theirs;
    for (const auto& [mid, m] : s.meetings())
      if (!m.cancelled && invited(m, id) && !(m.timed && meetingStatusAt(m, now) == "2")) theirs.push_back(&m);
    std::stable_sort(theirs.begin(), theirs.end(),
                     [](const Meeting* a, const Meeting* b) { return a->begins < b->begins; });
    Json list = Json::array();
    for (const Meeting* m : theirs) list.push_back(meetingJson(*m, meetingStatusAt(*m, now), s));
    return Json{{"code", 1}, {"meetings", list}};
  };
  operations_["750"] = [](R r, S s) -> Json {
    auto it = s.meetings().find(r.field("meeting_id"));
    if (it == s.meetings().end() || it->second.cancelled) return err(6080, "meeting closed");
    std::string status = meetingStatusAt(it->second, s.nowSeconds());
    if (it->second.timed && status == "2") return err(6080, "meeting closed");
    return Json{{"code", 1}, {"mcu_id", it->second.mcuId}, {"meeting_status", status}};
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
  operations_["190"] = [](R r, S s) -> Json {
    const long long now = s.nowSeconds();
    if (r.field("act") == "create") {
      std::string chairman = r.field("chairman_zevriid");
      if (!s.accounts().count(chairman)) return err(200, "account does not exist");
      for (const auto& [id, m] : s.meetings())
        if (sameUser(m.chairman, chairman) && !m.cancelled && meetingStatusAt(m, now) == "1")
          return err(6050, "a meeting is going on");
      std::string start = startSeconds(r, s);
      if (start.empty()) return err(6070, "unreadable start_time");
      Meeting m;
      m.id = std::to_string(s.nextMeetingId_++);
      m.mcuId = s.mcuId_;
      m.topic = r.field("topic");
      m.description = r.field("description");
      m.chairman = chairman;
      m.passwordMd5 = r.field("password");
      m.duration = static_cast<int>(number(r.field("duration")));
      m.startTime = start;
      m.participants = participantIds(r.field("zevriid_list"));
      m.timed = true;
      // One that starts now goes on from now, whatever the clock of the
      // device that made it says.
      m.begins = r.field("start_now") == "1" ? std::min<long long>(now, number(start)) : number(start);
      m.status = meetingStatusAt(m, now);
      // The push means "a conference now": the invitees of one going on
      // are told at once; one planned for later is told to all when it
      // begins, and until then is found in the lists.
      m.beginningTold = m.status != "0";
      s.meetings()[m.id] = m;
      if (m.status == "1") s.tellOfMeeting(m, m.participants);
      return Json{{"code", 1}, {"meeting_id", m.id}};
    }
    if (r.field("act") == "cancel") {
      if (auto e = checkUser(r, s, "user_id", true)) return *e;
      auto it = s.meetings().find(r.field("meeting_id"));
      if (it == s.meetings().end() || it->second.cancelled) return err(6080, "meeting closed");
      if (!sameUser(it->second.chairman, r.field("user_id"))) return err(6060, "not the chairman");
      it->second.cancelled = true;
      return ok();
    }
    return err(1, "unknown act");
  };
  // An invitation: the invitee joins the participants (once) and is told
  // of it while it goes on (of a planned one, when it begins).
  operations_["780"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", true)) return *e;
    auto it = s.meetings().find(r.field("meeting_id"));
    if (it == s.meetings().end() || it->second.cancelled) return err(6080, "meeting closed");
    Meeting& m = it->second;
    if (!sameUser(m.chairman, r.field("user_id"))) return err(6060, "not the chairman");
    std::string status = meetingStatusAt(m, s.nowSeconds());
    if (m.timed && status == "2") return err(6080, "meeting closed");
    std::vector<std::string> invitees;
    if (r.field("invitee_type") == "2") {
      invitees.push_back(r.field("invitee"));
    } else {
      std::vector<std::string> parts = splitCommas(r.field("invitee"));
      for (size_t i = 0; i < parts.size(); i += 2)
        if (!parts[i].empty()) invitees.push_back(parts[i]);
    }
    std::vector<std::string> added;
    for (const auto& p : invitees) {
      bool known = std::any_of(m.participants.begin(), m.participants.end(),
                               [&](const std::string& q) { return sameUser(p, q); });
      if (known) continue;
      m.participants.push_back(p);
      added.push_back(p);
    }
    if (status == "1") s.tellOfMeeting(m, added);
    return ok();
  };
  // Whether the user has a meeting going on, chaired or invited to.
  operations_["770"] = [](R r, S s) -> Json {
    std::string id = r.field("user_id");
    const long long now = s.nowSeconds();
    bool going = false;
    for (const auto& [mid, m] : s.meetings())
      going |= !m.cancelled && invited(m, id) && meetingStatusAt(m, now) == "1";
    return Json{{"code", 1}, {"meeting", going ? "1" : "0"}};
  };
}

}  // namespace standin
