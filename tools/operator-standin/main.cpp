// operator_standin: serves the stand-in of the operator's web services until
// SIGINT or SIGTERM.
//   operator_standin [--host H] [--port N] [--cert F --key F] [--verify-code C]
//                    [--account ID:NAME:PASSWORD[:SIPSERVER[:DISPLAY NAME]]]...
//                    [--whiteboard HOST:PORT] [--company GROUP [--department PATH:ID,ID...]...]
//                    [--mcu ID]
// An account's display name is its account name unless given.
// --whiteboard names the whiteboard server (wb_relay) of the groups the group
// service opens, and gives every account a conference group of its own there
// (requestConferenceGroup.php, by account name or id and password).
// --company names the company directory's top group; every account no
// --department places is a member of it. --department PATH:ID,ID... adds a
// group below it ("Engineering", or "Engineering/QA" below that one) with
// those accounts as its members.
// --mcu names the MCU whose rooms meetings are held in (x=750's "mcu_id").
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/operator-standin/OperatorStandin.h"

namespace {

// The company directory: the top group (id 1) and its departments, each
// numbered in the order named; a department's members, the rest in the top.
struct Directory {
  struct Group {
    int id = 0;
    std::string name;
    std::vector<std::string> children;  // paths, in the order named
    std::vector<std::string> members;   // account ids
  };
  std::map<std::string, Group> groups;  // by path; "" the top group
  int nextId = 2;

  Group& group(const std::string& path) {
    auto it = groups.find(path);
    if (it != groups.end()) return it->second;
    if (path.empty()) {
      Group& top = groups[""];
      top.id = 1;
      return top;
    }
    auto slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    Group& up = group(parent);  // made first: a parent's id is lower than its children's
    up.children.push_back(path);
    Group& g = groups[path];
    g.id = nextId++;
    g.name = slash == std::string::npos ? path : path.substr(slash + 1);
    return g;
  }

  standin::Json tree(const std::string& path) const {
    const Group& g = groups.at(path);
    standin::Json node{{"group_id", g.id}, {"group_name", g.name}};
    if (!g.children.empty()) {
      standin::Json sub = standin::Json::array();
      for (const auto& child : g.children) sub.push_back(tree(child));
      node["sub_group"] = sub;
    }
    return node;
  }
};

}  // namespace

int main(int argc, char** argv) {
  standin::OperatorStandin::Options options;
  standin::OperatorStandin standin;
  // A stand-in started again keeps no meetings, but the MCU still holds the
  // rooms of the earlier ones: its ids must not come round again.
  standin.setNextMeetingId(5000 + static_cast<long>(std::time(nullptr) % 1000000) * 10);
  std::vector<standin::Account> accounts;
  std::string whiteboardHost;
  int whiteboardPort = 0;
  std::string company;
  Directory directory;
  std::set<std::string> placed;  // accounts a department holds
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "operator_standin: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--host")
      options.host = next();
    else if (arg == "--port")
      options.port = std::atoi(next().c_str());
    else if (arg == "--cert")
      options.certFile = next();
    else if (arg == "--key")
      options.keyFile = next();
    else if (arg == "--verify-code")
      standin.setVerifyCode(next());
    else if (arg == "--account") {
      std::string spec = next();
      standin::Account a;
      std::string* fields[] = {&a.id, &a.accountName, &a.password, &a.sipServer, &a.name};
      size_t pos = 0;
      for (std::string* f : fields) {
        size_t colon = spec.find(':', pos);
        *f = spec.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        if (colon == std::string::npos) break;
        pos = colon + 1;
      }
      if (a.name.empty()) a.name = a.accountName;
      a.token = standin::md5Hex(a.id + a.password);
      standin.addAccount(a);
      accounts.push_back(a);
    } else if (arg == "--whiteboard") {
      std::string value = next();
      auto colon = value.rfind(':');
      whiteboardHost = value.substr(0, colon);
      whiteboardPort = colon == std::string::npos ? 0 : std::atoi(value.c_str() + colon + 1);
      if (whiteboardHost.empty() || whiteboardPort <= 0) {
        std::fprintf(stderr, "operator_standin: --whiteboard needs HOST:PORT\n");
        return 2;
      }
    } else if (arg == "--company") {
      company = next();
    } else if (arg == "--department") {
      std::string value = next();
      auto colon = value.rfind(':');
      std::string path = value.substr(0, colon);
      if (colon == std::string::npos || path.empty() || path.front() == '/' || path.back() == '/' ||
          path.find("//") != std::string::npos) {
        std::fprintf(stderr, "operator_standin: --department needs PATH:ID,ID...\n");
        return 2;
      }
      auto& members = directory.group(path).members;
      std::string ids = value.substr(colon + 1);
      for (size_t at = 0; at <= ids.size();) {
        size_t comma = ids.find(',', at);
        std::string id = ids.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!id.empty()) {
          members.push_back(id);
          placed.insert(id);
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (arg == "--mcu") {
      long mcu = std::atol(next().c_str());
      if (mcu <= 0) {
        std::fprintf(stderr, "operator_standin: --mcu needs a positive number\n");
        return 2;
      }
      standin.setMcuId(mcu);
    } else {
      std::fprintf(stderr,
                   "usage: operator_standin [--host H] [--port N] [--cert F --key F] "
                   "[--verify-code C] [--account ID:NAME:PASSWORD[:SIPSERVER[:DISPLAY NAME]]]... "
                   "[--whiteboard HOST:PORT] [--company GROUP [--department PATH:ID,ID...]...] "
                   "[--mcu ID]\n");
      return 2;
    }
  }
  if (whiteboardPort > 0) {
    standin.setWhiteboardServer(whiteboardHost, whiteboardPort);
    for (const auto& a : accounts) {
      standin::Json group{{"Host", whiteboardHost},
                                           {"Port", whiteboardPort},
                                           {"group", "board_" + a.id},
                                           {"groupPassword", standin::md5Hex(a.id).substr(0, 8)}};
      standin.setConferenceGroup(a.accountName, a.password, group);
      standin.setConferenceGroup(a.id, a.password, group);
    }
  }

  if (!company.empty()) {
    auto& top = directory.group("");
    top.name = company;
    for (const auto& a : accounts)
      if (!placed.count(a.id)) top.members.push_back(a.id);
    // Members are served as their accounts are (name, picture, ...).
    for (const auto& [path, g] : directory.groups) {
      standin::Json users = standin::Json::array();
      for (const auto& id : g.members) users.push_back(standin::Json{{"user_id", id}});
      standin.setGroupUsers(std::to_string(g.id), users);
    }
    standin.setGroupTree(standin::Json::array({directory.tree("")}));
  } else if (!directory.groups.empty()) {
    std::fprintf(stderr, "operator_standin: --department needs --company\n");
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

  if (!standin.start(options)) {
    std::fprintf(stderr, "operator_standin: cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  std::printf("operator_standin listening on %s\n", standin.baseUrl().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  standin.stop();
  return 0;
}
