// tulvex-service-component: an XMPP component (XEP-0114, plain sockets and
// the libxml2 push parser) that plays the operator's "service.sip" for
// local tests.
//
//   tulvex-service-component --port N --secret S --log FILE [--host H] [--domain D] [--clock FILE]
//
// --clock FILE: the scheduler's clock runs ahead of the real one by the
// number of seconds the file holds (read again every pass; none: 0), so a
// test sees a message scheduled minutes ahead go out without waiting.
//
// It understands:
//  - push registration: a chat message holding "register" or "unregister"
//    ("app-id", "token", "type"); on a registration it sends the user the
//    offline point: a message with an "x" in "jabber:x:delay" and a
//    "timestamp" (microseconds since 1970) of the user's previous sign-in;
//  - scheduled messages: "x" in "jabber:x:schedule_event" with "action"
//    "set" (answered {"code":1,"id":...}; when due, {"code":2,"id":...} goes
//    to the sender and the message, text and file, to a one-to-one
//    addressee: handed to the server with a "written" mark naming its
//    writer, which the server's tulvex_schedule module turns into the
//    message's sender), "get" (answered {"list":[...]}, each item's "type"
//    "message" for a text, else the file's type) and "delete" of "ids"
//    (answered with the list);
//  - "kd:group" leave notices forwarded by the server's kd_group module.
// Every request is appended to FILE as one JSON object a line, so tests can
// see what arrived. Runs until killed, following the server through
// restarts (two minutes without one end it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/xmpp/ComponentStream.h"

namespace {

using json = nlohmann::json;

using xmppcomponent::bareOf;
using xmppcomponent::Node;
std::string esc(const std::string& s) { return xmppcomponent::escape(s); }

struct Scheduled {
  std::string id, messageId, from, to, type, body;
  std::string src, location;  // the file of a picture, video, ... ("" for a text)
  long long timestamp = 0;    // microseconds since 1970
};

struct Component {
  std::string domain = "service.sip";
  std::string secret;
  std::string logPath;
  std::vector<Scheduled> schedules;
  std::map<std::string, long long> lastSignIn;  // bare user -> microseconds
  int nextId = 1;
  std::string clockPath;  // seconds the scheduler's clock is ahead; "" none
  xmppcomponent::ComponentStream* stream = nullptr;
};

long long nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The scheduler's clock: the real one, ahead by what the clock file says.
long long schedulerMicros(const Component& c) {
  long long now = nowMicros();
  if (c.clockPath.empty()) return now;
  std::ifstream in(c.clockPath);
  double ahead = 0;
  if (in >> ahead) now += static_cast<long long>(ahead * 1000000.0);
  return now;
}

void record(Component& c, const json& event) {
  std::ofstream out(c.logPath, std::ios::app);
  out << event.dump() << "\n";
}

void sendRaw(Component& c, const std::string& text) { c.stream->send(text); }

void sendScheduleAnswer(Component& c, const std::string& to, const std::string& id, const json& body) {
  sendRaw(c, "<message from=\"" + esc(c.domain) + "\" to=\"" + esc(to) + "\" type=\"chat\" id=\"" + esc(id) +
                 "\"><body>" + esc(body.dump()) + "</body><x xmlns=\"jabber:x:schedule_event\"/></message>");
}

json listFor(const Component& c, const std::string& user) {
  json list = json::array();
  for (const auto& s : c.schedules) {
    if (bareOf(s.from) != user) continue;
    list.push_back({{"id", s.id},
                    {"to", s.to},
                    {"type", s.type},
                    {"message", s.body},
                    {"timestamp", std::to_string(s.timestamp)}});
  }
  return json{{"list", list}};
}

void handleSchedule(Component& c, const Node& m, const Node& x) {
  std::string from = m.attr("from"), id = m.attr("id");
  std::string action = x.childText("action");
  record(c, {{"event", "schedule"},
             {"action", action},
             {"from", from},
             {"id", id},
             {"to", x.childText("to")},
             {"timestamp", x.childText("timestamp")},
             {"ids", x.childText("ids")}});
  if (action == "set") {
    Scheduled s;
    // Unique across restarts of the component: the addressee drops a
    // message whose id it has stored already.
    s.id = "sched" + std::to_string(nowMicros()) + "-" + std::to_string(c.nextId++);
    s.messageId = id;
    s.from = from;
    s.to = x.childText("to");
    s.body = m.childText("body");
    const Node* file = m.child("file");
    // The list names a text "message"; media carry their file's type.
    s.type = file ? file->childText("type") : "message";
    if (file) {
      s.src = file->childText("src");
      s.location = file->childText("location");
    }
    s.timestamp = std::atoll(x.childText("timestamp").c_str());
    c.schedules.push_back(s);
    sendScheduleAnswer(c, from, id, {{"code", 1}, {"id", s.id}});
  } else if (action == "get") {
    sendScheduleAnswer(c, from, id, listFor(c, bareOf(from)));
  } else if (action == "delete") {
    std::string ids = "," + x.childText("ids") + ",";
    std::erase_if(c.schedules, [&](const Scheduled& s) {
      return bareOf(s.from) == bareOf(from) && ids.find("," + s.id + ",") != std::string::npos;
    });
    sendScheduleAnswer(c, from, id, listFor(c, bareOf(from)));
  }
}

void handleMessage(Component& c, const Node& m) {
  std::string from = m.attr("from");
  for (const char* verb : {"register", "unregister"}) {
    if (const Node* r = m.child(verb)) {
      record(c, {{"event", verb},
                 {"from", from},
                 {"app-id", r->childText("app-id")},
                 {"token", r->childText("token")},
                 {"type", r->childText("type")}});
      if (std::strcmp(verb, "register") == 0) {
        long long previous = c.lastSignIn.count(bareOf(from)) ? c.lastSignIn[bareOf(from)] : 0;
        c.lastSignIn[bareOf(from)] = nowMicros();
        if (previous != 0) {
          sendRaw(c, "<message from=\"" + esc(c.domain) + "\" to=\"" + esc(from) +
                         "\"><x xmlns=\"jabber:x:delay\"/><timestamp>" + std::to_string(previous) +
                         "</timestamp></message>");
        }
      }
      return;
    }
  }
  if (const Node* x = m.child("x", "jabber:x:schedule_event")) {
    handleSchedule(c, m, *x);
    return;
  }
  record(c, {{"event", "message"}, {"from", from}, {"body", m.childText("body")}});
}

void handleIQ(Component& c, const Node& iq) {
  std::string type = iq.attr("type");
  if (type != "get" && type != "set") return;
  std::string head =
      "<iq from=\"" + esc(c.domain) + "\" to=\"" + esc(iq.attr("from")) + "\" id=\"" + esc(iq.attr("id")) + "\"";
  if (const Node* q = iq.child("query", "kd:group")) {
    const Node* item = q->child("item");
    record(c, {{"event", "leave"},
               {"owner", iq.attr("owner")},
               {"from", iq.attr("sender")},
               {"room", item ? item->attr("jid") : ""},
               {"affiliation", item ? item->attr("affiliation") : ""}});
    sendRaw(c, head + " type=\"result\"/>");
    return;
  }
  sendRaw(c, head +
                 " type=\"error\"><error type=\"cancel\"><service-unavailable "
                 "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
}

void deliverDue(Component& c) {
  long long now = schedulerMicros(c);
  std::vector<Scheduled> due;
  std::erase_if(c.schedules, [&](const Scheduled& s) {
    if (s.timestamp > now) return false;
    due.push_back(s);
    return true;
  });
  for (const auto& s : due) {
    // To the writer's account: a writer signed out meanwhile finds it at the
    // next sign-in (the server keeps it).
    sendScheduleAnswer(c, bareOf(s.from), s.messageId, {{"code", 2}, {"id", s.id}});
    // Rooms would need the component as an occupant; one-to-one only.
    if (s.to.find("@conference.") == std::string::npos) {
      std::string file;
      if (!s.src.empty()) {
        file = "<extension><type>media</type></extension><file><type>" + esc(s.type) + "</type><src>" + esc(s.src) +
               "</src>" + (s.location.empty() ? "" : "<location>" + esc(s.location) + "</location>") + "</file>";
      }
      sendRaw(c, "<message from=\"" + esc(c.domain) + "\" to=\"" + esc(bareOf(s.to)) + "\" type=\"chat\" id=\"" +
                     esc(s.id) + "\"><body>" + esc(s.body) + "</body>" + file +
                     "<x xmlns=\"jabber:x:event\"><offline/><delivered/></x>"
                     "<written xmlns=\"tulvex:schedule\" by=\"" +
                     esc(bareOf(s.from)) + "\"/></message>");
    }
    record(c, {{"event", "delivered"}, {"id", s.id}, {"to", s.to}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  Component c;
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host")
      host = v;
    else if (k == "--port")
      port = std::atoi(v.c_str());
    else if (k == "--secret")
      c.secret = v;
    else if (k == "--log")
      c.logPath = v;
    else if (k == "--domain")
      c.domain = v;
    else if (k == "--clock")
      c.clockPath = v;
  }
  if (port <= 0 || c.secret.empty() || c.logPath.empty()) {
    std::fprintf(stderr, "usage: %s --port N --secret S --log FILE [--host H] [--domain D] [--clock FILE]\n", argv[0]);
    return 2;
  }
  xmppcomponent::ComponentStream stream(c.domain, c.secret);
  c.stream = &stream;
  xmppcomponent::ComponentStream::Handlers handlers;
  handlers.online = [&] { record(c, {{"event", "online"}}); };
  handlers.stanza = [&](const Node& stanza) {
    if (stanza.name == "message")
      handleMessage(c, stanza);
    else if (stanza.name == "iq")
      handleIQ(c, stanza);
  };
  handlers.streamError = [&](const std::string& text) { record(c, {{"event", "stream-error"}, {"text", text}}); };
  handlers.unreadable = [&] { record(c, {{"event", "parse-error"}}); };
  handlers.idle = [&] { deliverDue(c); };
  // Follows the server through restarts; gives up after 120 s without one.
  auto lastOnline = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - lastOnline < std::chrono::seconds(120)) {
    if (stream.serve(host, port, handlers)) {
      record(c, {{"event", "offline"}});
      lastOnline = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::fprintf(stderr, "no server at %s:%d\n", host.c_str(), port);
  return 1;
}
