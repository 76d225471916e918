// Whether a registrar takes an account's credentials, asked without
// signing in anywhere: a stack of its own sends one REGISTER that names no
// Contact (a query of the account's bindings, "Expires: 0"), answers the
// digest challenge, and is stopped again. The account in use, its stack and
// its registration are not touched: a link naming another account is
// checked before the person leaves the one they are signed in with.
//
// Threads: made and destroyed on the main thread; the exchange runs on a
// thread of its own and `done` is called on the main thread.
// Ownership: whoever asks keeps the check until `done` has run; destroying
// it earlier abandons the exchange (at once) and `done` is never called.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

class NgnAccountCheck {
 public:
  struct Account {
    std::string realm;      // the SIP domain ("127.0.0.1", "sip.example")
    std::string user;       // the private identity (user id)
    std::string password;
    std::string proxyHost;  // where to send: the realm's host when empty
    int proxyPort = 0;      // 5060 when 0
    std::string transport;  // "udp", "tcp" or "tls" ("udp" when empty)
    std::string caFile;     // the CA of a TLS registrar's certificate, or empty
  };
  enum class Outcome {
    Accepted,     // a 2xx: the credentials are good
    Refused,      // 401, 403 or 407 after the credentials were given
    Unreachable,  // any other answer, or none (time-out, transport error)
  };
  struct Result {
    Outcome outcome = Outcome::Unreachable;
    int code = 0;        // the registrar's status (408 when none came)
    std::string phrase;  // its reason phrase
  };

  // How long a check waits in all (the stack's transaction time-out and a
  // margin).
  static constexpr int kCheckSeconds = 40;

  // Starts asking the registrar; `done` gets the outcome.
  NgnAccountCheck(Account account, std::function<void(Result)> done);
  ~NgnAccountCheck();
  NgnAccountCheck(const NgnAccountCheck&) = delete;
  NgnAccountCheck& operator=(const NgnAccountCheck&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};
