// Small pieces the stand-in's operation files share: reply objects, form
// values, ids in the service's own form.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/operator-standin/OperatorStandin.h"

namespace standin::replies {

inline long number(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

inline Json ok() { return Json{{"code", 1}}; }
inline Json err(int n, const std::string& info) { return Json{{"err", n}, {"info", info}}; }

inline std::vector<std::string> splitCommas(const std::string& s) {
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
inline std::optional<Json> checkUser(const RecordedRequest& r, OperatorStandin& s, const std::string& idField,
                                     bool withSecret) {
  std::string id = r.field(idField);
  if (!s.accounts().count(id)) return err(200, "account does not exist");
  if (withSecret && !s.secretMatches(id, r.field("user_secret"))) return err(110, "wrong secret");
  return std::nullopt;
}

// Ids compared in the service's own form ("0" in front), whichever form
// they were stored or sent in.
inline std::string ownForm(const std::string& id) { return id.empty() || id[0] == '0' ? id : "0" + id; }
inline bool sameUser(const std::string& a, const std::string& b) { return ownForm(a) == ownForm(b); }

}  // namespace standin::replies
