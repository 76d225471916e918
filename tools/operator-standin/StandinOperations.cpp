// The stand-in's "/service/syncx.php" operations on accounts, personal
// contacts and the company directory, one entry per operation number. Each
// returns the reply object; they run with the state lock held. The meeting
// operations are in StandinMeetings.cpp.

#include <algorithm>
#include <cctype>

#include "tools/operator-standin/OperatorStandin.h"
#include "tools/operator-standin/StandinReplies.h"

namespace standin {

namespace {

using namespace replies;

std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The company directory's groups, depth first, as one flat list of
// {"group_id", "group_name"}.
void flattenGroups(const Json& groups, Json* out) {
  if (!groups.is_array()) return;
  for (const auto& g : groups) {
    if (!g.is_object()) continue;
    out->push_back(Json{{"group_id", g.value("group_id", Json())}, {"group_name", g.value("group_name", Json())}});
    if (g.contains("sub_group")) flattenGroups(g["sub_group"], out);
  }
}

// The part of a multipart upload named `part` (its file name and bytes).
bool uploadedPicture(const std::string& body, std::string* bytes) {
  std::string name;
  for (const char* part : {"user_photo", "uploadedfile"})
    if (multipartFile(body, part, &name, bytes)) return true;
  return false;
}

}  // namespace

Json OperatorStandin::memberRecord(const Json& stored) const {
  Json member = stored;
  if (!member.is_object() || !member.contains("user_id") || !member["user_id"].is_string()) return member;
  std::string id = member["user_id"].get<std::string>();
  auto a = accounts_.find(id);
  if (a == accounts_.end()) a = accounts_.find(ownForm(id));
  if (a == accounts_.end()) return member;
  // A member who is an account is served as the account is now: its user
  // may have changed the name or the picture since the directory was set.
  member["user_name"] = a->second.name;
  member["name"] = a->second.name;
  member["accountName"] = a->second.accountName;
  member["user_email"] = a->second.email;
  member["email"] = a->second.email;
  member["avatar"] = a->second.avatar;
  for (const char* key : {"age", "city", "country", "dob", "role_id", "state"})
    if (!member.contains(key)) member[key] = "";
  if (!member.contains("gender")) member["gender"] = 0;
  return member;
}

void OperatorStandin::tellOthersOfChange(const std::string& userId) {
  // The operator's push service tells the others that the directory
  // changed: a push of no kind of its own makes a client register again,
  // and a registration brings the directory anew.
  for (const auto& [other, account] : accounts_)
    if (other != userId) pushLocked(other, Json{{"aps", {{"alert", {{"loc-key", "tulvex_contact"}}}}}});
}

void OperatorStandin::installDefaultOperations() {
  installAccountOperations();
  installMeetingOperations();
}

void OperatorStandin::installAccountOperations() {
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
  // The directory search: the text anywhere in the account name, the
  // display name or the id, whatever the case of its letters.
  operations_["120"] = [](R r, S s) -> Json {
    std::string search = lowered(r.field("search"));
    size_t from = static_cast<size_t>(std::max(0L, number(r.field("from"))));
    size_t count = static_cast<size_t>(std::max(0L, number(r.field("n_return"))));
    Json users = Json::array();
    size_t seen = 0;
    for (const auto& [id, a] : s.accounts()) {
      bool match = search.empty() || lowered(a.accountName).find(search) != std::string::npos ||
                   lowered(a.name).find(search) != std::string::npos || id.find(search) != std::string::npos;
      if (!match || seen++ < from) continue;
      if (count && users.size() >= count) break;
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
    if (renamed) s.tellOthersOfChange(id);
    return ok();
  };
  // The picture: kept by the service and served at "/m/avatar_<id>.jpg"
  // (its URL's "cookie" the version) to everyone who asks, the member list
  // included.
  operations_["145"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", true)) return *e;
    Account& a = s.accounts()[r.field("user_id")];
    const std::string file = "avatar_" + a.id + ".jpg";
    if (r.field("act") == "remove") {
      a.avatar.clear();
      s.mediaFiles_.erase(file);
      s.tellOthersOfChange(a.id);
      return ok();
    }
    if (r.field("act") != "upload") return err(1, "unknown act");
    std::string picture;
    if (!uploadedPicture(r.body, &picture) || picture.empty()) return err(1, "no picture in the upload");
    long version = s.state().value("avatarVersion", 0L) + 1;
    s.state()["avatarVersion"] = version;
    s.mediaFiles_[file] = {std::move(picture), true};
    a.avatar = "http://" + r.header("Host") + "/m/" + file + "?cookie=" + std::to_string(version);
    s.tellOthersOfChange(a.id);
    return Json{{"code", 1}, {"avatar", a.avatar}};
  };

  // Personal contacts: group name -> ids ("" is the default group).
  operations_["3050"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", false)) return *e;
    std::string contact = r.field("contact");
    if (!s.accounts().count(contact)) return err(200, "account does not exist");
    // A contact is in one personal group: adding a known one moves it, as
    // the contact screen's move relies on.
    auto& groups = s.contacts()[r.field("user_id")];
    for (auto& [group, members] : groups)
      if (group != r.field("group")) members.erase(std::remove(members.begin(), members.end(), contact), members.end());
    auto& ids = groups[r.field("group")];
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
    auto& merged = groups[r.field("new_group")];
    for (const auto& id : ids)
      if (std::find(merged.begin(), merged.end(), id) == merged.end()) merged.push_back(id);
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

  // Company directory: the tree (3100), a group's members (3105); 860 and
  // 820 give the same groups as one list and a group's members.
  operations_["860"] = [](R, S s) -> Json {
    Json groups = Json::array();
    flattenGroups(s.groupTree_, &groups);
    return Json{{"code", 1}, {"groups", groups}};
  };
  operations_["820"] = [](R r, S s) -> Json {
    auto it = s.groupUsers_.find(r.field("group_id"));
    Json contacts = Json::array();
    if (it != s.groupUsers_.end() && it->second.is_array())
      for (const auto& u : it->second) contacts.push_back(s.memberRecord(u));
    return Json{{"code", 1}, {"contacts", contacts}};
  };
  operations_["3100"] = [](R r, S s) -> Json {
    if (auto e = checkUser(r, s, "user_id", true)) return *e;
    return Json{{"code", 1}, {"group", s.groupTree_}};
  };
  operations_["3105"] = [](R r, S s) -> Json {
    auto it = s.groupUsers_.find(r.field("group_id"));
    Json users = Json::array();
    if (it != s.groupUsers_.end() && it->second.is_array())
      for (const auto& u : it->second) users.push_back(s.memberRecord(u));
    return Json{{"code", 1}, {"group_users", users}};
  };
}

}  // namespace standin
