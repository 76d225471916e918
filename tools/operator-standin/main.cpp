// operator_standin: serves the stand-in of the operator's web services until
// SIGINT or SIGTERM.
//   operator_standin [--host H] [--port N] [--cert F --key F] [--verify-code C]
//                    [--account ID:NAME:PASSWORD[:SIPSERVER[:DISPLAY NAME]]]...
//                    [--whiteboard HOST:PORT] [--company GROUP] [--mcu ID]
// An account's display name is its account name unless given.
// --whiteboard names the whiteboard server (wb_relay) of the groups the group
// service opens, and gives every account a conference group of its own there
// (requestConferenceGroup.php, by account name or id and password).
// --company puts every account into one group of the company directory.
// --mcu names the MCU whose rooms meetings are held in (x=750's "mcu_id").
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/operator-standin/OperatorStandin.h"

int main(int argc, char** argv) {
  standin::OperatorStandin::Options options;
  standin::OperatorStandin standin;
  std::vector<standin::Account> accounts;
  std::string whiteboardHost;
  int whiteboardPort = 0;
  std::string company;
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
                   "[--whiteboard HOST:PORT] [--company GROUP] [--mcu ID]\n");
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
    standin::Json users = standin::Json::array();
    for (const auto& a : accounts) users.push_back(standin::Json{{"user_id", a.id}, {"user_name", a.name}});
    standin.setGroupTree(standin::Json::array({standin::Json{{"group_id", 1}, {"group_name", company}}}));
    standin.setGroupUsers("1", users);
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
