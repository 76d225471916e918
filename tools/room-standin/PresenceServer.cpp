/*
 * Keeps each user's presence status and the ids he watches, and tells watchers of changes by SIP
 * OPTIONS requests. request() takes in broadcasts and questions, setStatus() pushes a change to
 * the watchers who are online, and tick() sends probes whose answers response() matches by
 * Call-ID. A 404 turns a user offline but holds his status, and a later 200 restores it if it
 * comes in time. No lock is taken here, so calls must not overlap.
 */
#include "tools/room-standin/PresenceServer.h"

#include <cstdio>

#include "tools/room-standin/SipText.h"

namespace rooms {

namespace {

constexpr char kOffline[] = "255";
constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>";
// Bounds the table of unanswered probes, since an entry otherwise leaves only with its final
// answer.
constexpr size_t kMostProbesWaiting = 1024;

void say(const std::string& line) {
  std::printf("room_standin: presence: %s\n", line.c_str());
  std::fflush(stdout);
}

// One "e" element of a body: its attributes and its text.
struct Element {
  std::map<std::string, std::string> attributes;
  std::string text;
};

// The "e" elements of a presence body, in order (any case of the name).
// Texts and attribute values stay escaped as they came: they are only
// passed on.
std::vector<Element> elementsOf(const std::string& body) {
  // Looks at every '<' in turn without nesting. A closing tag yields an empty name, because the
  // name stops at '/', and is skipped like the root; a tag with no '>' ends the scan, keeping the
  // elements found so far.
  std::vector<Element> out;
  size_t at = 0;
  while ((at = body.find('<', at)) != std::string::npos) {
    size_t nameEnd = at + 1;
    while (nameEnd < body.size() && body[nameEnd] != ' ' && body[nameEnd] != '>' && body[nameEnd] != '/') ++nameEnd;
    std::string name = body.substr(at + 1, nameEnd - at - 1);
    size_t close = body.find('>', nameEnd);
    if (close == std::string::npos) break;
    if (name != "e" && name != "E") {
      at = close;
      continue;
    }
    Element e;
    std::string attrs = body.substr(nameEnd, close - nameEnd);
    for (size_t i = 0; i < attrs.size();) {
      size_t eq = attrs.find('=', i);
      if (eq == std::string::npos) break;
      // Finds the '=' at the latest, so the key's length cannot go below zero.
      size_t ks = attrs.find_first_not_of(" \t\r\n", i);
      std::string key = attrs.substr(ks, eq - ks);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      size_t q = attrs.find_first_of("\"'", eq);
      if (q == std::string::npos) break;
      // The value ends at the same kind of quote that opened it, so the other kind may stand
      // inside.
      size_t qe = attrs.find(attrs[q], q + 1);
      if (qe == std::string::npos) break;
      e.attributes[key] = attrs.substr(q + 1, qe - q - 1);
      i = qe + 1;
    }
    bool empty = close > 0 && body[close - 1] == '/';
    at = close + 1;
    if (!empty) {
      // The text ends at the next closing tag of whatever name, or at the body's end if there is
      // none.
      size_t end = body.find("</", at);
      if (end == std::string::npos) end = body.size();
      e.text = body.substr(at, end - at);
      at = end;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> idList(const std::string& text) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string id = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Trims each id and drops blank ones: " 12, ,34" gives "12" and "34". Order and duplicates are
    // kept.
    size_t b = id.find_first_not_of(" \t\r\n"), e = id.find_last_not_of(" \t\r\n");
    if (b != std::string::npos) ids.push_back(id.substr(b, e - b + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

std::string hostOf(const std::string& hostPort) { return hostPort.substr(0, hostPort.rfind(':')); }

}  // namespace

PresenceServer::PresenceServer(Options options, Send send) : options_(std::move(options)), send_(std::move(send)) {}

bool PresenceServer::isPresenceRequest(const SipMessage& m) {
  return m.isRequest && m.method == "OPTIONS" && m.header("x-status") == "1";
}

std::string PresenceServer::statusOf(const std::string& uid) const {
  auto it = users_.find(uid);
  return it == users_.end() ? kOffline : it->second.status;
}

std::string PresenceServer::element(const std::string& uid) const {
  auto it = users_.find(uid);
  std::string status = it == users_.end() ? kOffline : it->second.status;
  // An offline user's note is left out, even while one is still stored.
  std::string note = it == users_.end() || status == kOffline ? "" : it->second.note;
  return "<e uid=\"" + uid + "\" status=\"" + status + "\" status_string=\"" + note + "\"/>";
}

// Elements take effect in order and the answer is built last, so a broadcast in the same body
// already shows in it.
std::string PresenceServer::request(const SipMessage& m, Clock::time_point now) {
  std::string from = uriUser(m.header("from"));
  std::vector<std::string> asked;
  bool hasGet = false;
  for (const auto& e : elementsOf(m.body)) {
    auto type = e.attributes.find("type");
    std::vector<std::string> ids = idList(e.text);
    if (type != e.attributes.end() && type->second == "broadcast") {
      auto uid = e.attributes.find("uid");
      std::string who = uid != e.attributes.end() && !uid->second.empty() ? uid->second : from;
      if (who.empty()) continue;
      User& u = users_[who];
      u.watches.insert(ids.begin(), ids.end());
      // A broadcast counts as a sign of life and puts the next probe off by a full interval.
      u.lastProbe = now;
      u.lapsed = false;  // what he says now wins over what was held
      auto status = e.attributes.find("status");
      auto note = e.attributes.find("status_string");
      setStatus(who, status == e.attributes.end() ? kOffline : status->second,
                note == e.attributes.end() ? "" : note->second);
    } else if (type != e.attributes.end() && type->second == "get") {
      hasGet = true;
      asked.insert(asked.end(), ids.begin(), ids.end());
      // Asking also subscribes: later changes of these ids are pushed to the asker while he is
      // online.
      if (!from.empty()) users_[from].watches.insert(ids.begin(), ids.end());
    }
  }
  std::string tag = "pres" + std::to_string(next_++);
  // Only a question is answered with statuses: the client takes such an
  // answer as the whole list.
  if (!hasGet) return buildResponse(m, 200, "OK", tag);
  std::string body = kXmlHead;
  for (const auto& id : asked) body += element(id);
  body += "</root>";
  return buildResponse(m, 200, "OK", tag, {"X-Status: 1"}, "text/plain", body);
}

void PresenceServer::setStatus(const std::string& uid, const std::string& status, const std::string& note) {
  User& u = users_[uid];
  // A repeated broadcast with nothing new causes no pushes.
  if (u.status == status && u.note == note) return;
  say(uid + " is " + (status == kOffline ? std::string("offline") : "\"" + status + "\""));
  // Stored before the loop, because push() reads the status back through element().
  u.status = status;
  u.note = note;
  for (const auto& [watcher, w] : users_)
    if (watcher != uid && w.status != kOffline && w.watches.count(uid)) push(watcher, uid);
}

void PresenceServer::push(const std::string& watcher, const std::string& uid) {
  send_(newRequest(watcher, {"X-Status: 1"}, std::string(kXmlHead) + element(uid) + "</root>", "push"));
}

void PresenceServer::probe(const std::string& uid, Clock::time_point now) {
  // Set on sending, so an unanswered probe is not repeated before the next interval.
  users_[uid].lastProbe = now;
  std::string text = newRequest(uid, {"X-Presence-Probe: 1"}, "", "probe");
  if (probes_.size() > kMostProbesWaiting) probes_.clear();  // answers lost: start again
  // The Call-ID is read back from the finished text, so the key is the one the answer will carry.
  probes_[SipMessage::parse(text)->header("call-id")] = uid;
  send_(text);
}

void PresenceServer::tick(Clock::time_point now) {
  std::vector<std::string> due;
  for (auto& [uid, u] : users_) {
    if (u.lapsed && now - u.lapsedSince >= options_.lapsedWait) u.lapsed = false;  // gone for good
    // Lapsed users are probed too, as only a 200 to a probe can bring their held status back. With
    // an interval of 30 s, a user last probed at 0 is due at the first tick from 30 s on.
    if ((u.status != kOffline || u.lapsed) && now - u.lastProbe >= options_.probeInterval) due.push_back(uid);
  }
  for (const auto& uid : due) probe(uid, now);
}

void PresenceServer::response(const SipMessage& m, Clock::time_point now) {
  auto it = probes_.find(m.header("call-id"));
  if (it == probes_.end()) return;  // a push's answer
  // A provisional answer leaves the entry in place for the final one.
  if (m.status < 200) return;
  std::string uid = it->second;
  probes_.erase(it);
  User& u = users_[uid];
  if (m.status == 404) {
    // No longer registered: signed out, the registration ran out, or the
    // registrar lost it. Only the last comes back on its own.
    if (u.status == kOffline) return;
    u.lapsed = true;
    // Held before setStatus() overwrites both fields.
    u.heldStatus = u.status;
    u.heldNote = u.note;
    u.lapsedSince = now;
    setStatus(uid, kOffline, "");
  } else if (m.status == 200 && u.lapsed && u.status == kOffline) {
    u.lapsed = false;
    say(uid + " is registered again");
    std::string status = u.heldStatus, note = u.heldNote;
    setStatus(uid, status, note);
    restored(uid);
  }
}

void PresenceServer::restored(const std::string& uid) {
  // Pushes to him were held back while he was offline: one push with the
  // statuses of all he watches puts his list right again.
  std::string elements;
  for (const auto& id : users_[uid].watches)
    if (id != uid) elements += element(id);
  // A user who watches nobody but himself is sent nothing.
  if (!elements.empty()) send_(newRequest(uid, {"X-Status: 1"}, std::string(kXmlHead) + elements + "</root>", "push"));
}

std::string PresenceServer::newRequest(const std::string& user, const std::vector<std::string>& extra,
                                       const std::string& body, const std::string& purpose) {
  // One counter value marks the branch, the tag and the Call-ID, keeping requests apart: a probe
  // numbered 7 has a Call-ID starting "presence-probe-7@".
  std::string host = hostOf(options_.registrar), n = std::to_string(next_++);
  std::string text = "OPTIONS sip:" + user + "@" + host + " SIP/2.0\r\n";
  text += "Via: SIP/2.0/UDP " + options_.self + ";branch=z9hG4bK-presence-" + n + ";rport\r\n";
  text += "Max-Forwards: 70\r\n";
  text += "From: <sip:presence@" + host + ">;tag=presence" + n + "\r\n";
  text += "To: <sip:" + user + "@" + host + ">\r\n";
  text += "Call-ID: presence-" + purpose + "-" + n + "@" + options_.self + "\r\n";
  text += "CSeq: 1 OPTIONS\r\n";
  for (const auto& line : extra) text += line + "\r\n";
  if (!body.empty()) text += "Content-Type: text/plain\r\n";
  // The length counts the body's bytes and is 0 for a probe; the blank line ends the headers
  // either way.
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return text;
}

}  // namespace rooms
