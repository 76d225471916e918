// Process entry point of the client. It launches the application shell
// (which brings the engine up over the settings' defaults and prepares the
// main window with its tabs) and, when given an account, signs in on the
// shell's login screen (SignInRun), prints the events a user cares about
// (registered, registration lost and when it is tried again, incoming calls
// and messages, calls ended with their reason) and stays registered until
// SIGINT or SIGTERM, then unregisters and takes the engine down. Keeping the
// registration alive (the attempts after a loss and the pauses between them)
// is the shell's registration control; a sign-in the login screen refuses
// ends the run. Without an account it reports the engine's start and stops
// again; in a window it shows the login screen for the user to sign in
// (WindowSignIn). With --call it places one audio call once registered, hangs up
// after the given time in the call and then unregisters and stops by
// itself. Once registered (and signed in to the chat server with --xmpp) it
// brings the main window to the front and draws it into a PNG in the home
// folder; --screenshot draws each tab instead and ends. Debug lines go to
// the home folder's "itulvex.log", or to standard error with --verbose.
//
// Options and exit status: see usageText below.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/ScreenRun.h"
#include "iPad/ShellFront.h"
#include "iPad/Say.h"
#include "iPad/DesktopFront.h"
#include "iPad/DeviceTurnSource.h"
#include "iPad/CallEnding.h"
#include "iPad/EventLines.h"
#include "iPad/DisplayChoice.h"
#include "iPad/SignInRun.h"
#include "iPad/UI/app/AppUrl.h"
#include "iPad/WindowSignIn.h"
#include "messaging/MessagingServices.h"
#include "platform/Log.h"
#include "platform/MemoryTrim.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/Signals.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/HomeClaim.h"
#include "platform/ui/DriveClient.h"
#include "platform/ui/Font.h"
#include "whiteboard/DocumentService.h"

namespace {

constexpr char kUsage[] =
    "usage: itulvex [options] [ADDRESS]\n"
    "  ADDRESS             one of the client's links (tulvex:...), as the desktop hands it over: given\n"
    "                      to the client already running in a window, which comes to the front,\n"
    "                      and this start ends; else opened once signed in (at once when it names\n"
    "                      a user and server to sign in with and --user is not given)\n"
    "  --home DIR          the application's data folder (default: $ITULVEX_HOME, else the user's data folder)\n"
    "  --realm HOST[:PORT] the SIP domain to register with (default: the settings' realm)\n"
    "  --user ID           registers this account (without it the engine starts and stops again,\n"
    "                      or in a window the login screen waits for the user)\n"
    "  --password P|-      the account's password; \"-\" reads it from the first line of standard input\n"
    "                      (asked for, unechoed, on a terminal); a password given here shows in\n"
    "                      the process list (default: $ITULVEX_PASSWORD, else empty)\n"
    "  --proxy HOST:PORT   the outbound proxy (default: the realm's host and port, 5060 without one)\n"
    "  --transport T       udp, tcp or tls (default: the one in the settings, tcp at first)\n"
    "  --ca FILE           the certificate authority that signed the registrar's TLS certificate\n"
    "                      (default: the system's authorities)\n"
    "  --call PARTY        calls PARTY once registered (\"bob\", a number, a SIP URI, \"bob#subject\"),\n"
    "                      then hangs up, unregisters and ends (default: no call)\n"
    "  --call-seconds N    seconds in the call before hanging up, 1-600 (default: 3); a call not\n"
    "                      answered within 30 s is hung up\n"
    "  --xmpp HOST:PORT    signs in to this chat server once registered, as the registrar's user id\n"
    "                      with the account's password, in a window without --user with the one\n"
    "                      typed on the login screen (default: no chat sign-in)\n"
    "  --xmpp-ca FILE      the certificate authority of the chat server's certificate (default: the\n"
    "                      system's authorities)\n"
    "  --web URL           the operator's web server: the sign-in with a verify code, the version\n"
    "                      check, and the web service until the registrar names one (default: the\n"
    "                      settings' NETWORK_WEBSERVER)\n"
    "  --reports ADDRESS   the video reports' upload server, HOST[:PORT]/PATH (default: the settings'\n"
    "                      NETWORK_REPORTSERVER)\n"
    "  --documents HOST[:PORT]  the document service (document lists, uploaded documents, shared\n"
    "                      presentations, the mobile office page) (default: the settings'\n"
    "                      NETWORK_DOCUMENT_SERVER, doc.vantrelmore.com at first)\n"
    "  --screenshot DIR    once signed in (at once without --user), draws each tab of the main window\n"
    "                      in portrait and landscape into DIR as PNG files, then ends (default: the\n"
    "                      main window is drawn into the --picture file and the run goes on)\n"
    "  --picture FILE      where the main window is drawn once signed in (default: HOME/main-window.png)\n"
    "  --window            shows the screens in a desktop window (default when DISPLAY or\n"
    "                      WAYLAND_DISPLAY is set); without --user it shows the login screen, offering\n"
    "                      --realm, --proxy and --transport, and runs until the window closes\n"
    "  --headless          no window, whatever the environment\n"
    "  --verbose           debug lines on standard error (default: appended to HOME/itulvex.log)\n"
    "  --help              this text\n"
    "One client runs per home folder: a second start on it hands ADDRESS to the running one (or asks\n"
    "it to come forward) and ends.\n"
    "Exit status: 0 a clean run (interrupted, or the call made and ended, or ADDRESS handed to the\n"
    "running client); 1 the first sign-in failed (wrong user or password, no answer) or could not be\n"
    "started (another client runs on the home folder), or the running client refused ADDRESS; 2 bad\n"
    "arguments or an unusable home folder; 3 the call was not answered; 4 the call ended with an\n"
    "error (its hang-up refused); 5 the chat sign-in failed or a picture could not be written.\n";

struct Account {
  std::optional<std::string> realm, user, password, proxy, transport, ca;
};

// The operator's services other than the registrar and the chat server.
struct Services {
  std::optional<std::string> web, reports;
};

// Where the services of the command line are used: the settings' defaults,
// read by the sign-in with a verify code, the version check and the report
// screen (the person's own settings still win).
void offerServices(NgnConfigurationService* config, const Services& services) {
  if (services.web) {
    std::string web = *services.web;
    if (web.find("://") == std::string::npos) web = "http://" + web;
    while (!web.empty() && web.back() == '/') web.pop_back();
    config->setDefaultStringWithKey(NETWORK_WEBSERVER, web);
  }
  if (services.reports) {
    std::string reports = *services.reports;
    if (auto scheme = reports.find("://"); scheme != std::string::npos) reports = reports.substr(scheme + 3);
    config->setDefaultStringWithKey(NETWORK_REPORTSERVER, reports);
  }
}

// The one call of --call.
struct CallPlan {
  std::optional<std::string> party;
  int seconds = 3;
};

// How long an unanswered call rings before it is hung up, and how long a
// hang-up may take before the run gives up on it.
constexpr double kAnswerWaitSeconds = 30;
// How often the allocator is asked whether a burst left memory to give back.
constexpr double kMemoryTrimSeconds = 10;
constexpr double kHangupWaitSeconds = 10;

std::string reason(int code, const std::string& phrase) { return CallEndings::reason(code, phrase); }

const char* inviteEventName(int type) {
  switch (type) {
    case INVITE_EVENT_INCOMING:
      return "incoming call";
    case INVITE_EVENT_INPROGRESS:
      return "calling";
    case INVITE_EVENT_RINGING:
      return "ringing";
    case INVITE_EVENT_EARLY_MEDIA:
      return "early media";
    case INVITE_EVENT_CONNECTED:
      return "connected";
    case INVITE_EVENT_TERMINATING:
      return "hanging up";
    case INVITE_EVENT_TERMINATED:
      return "call ended";
    case INVITE_EVENT_LOCAL_HOLD_OK:
      return "held";
    case INVITE_EVENT_LOCAL_RESUME_OK:
      return "resumed";
    case INVITE_EVENT_REMOTE_HOLD:
      return "held by the other side";
    case INVITE_EVENT_REMOTE_RESUME:
      return "resumed by the other side";
    default:
      return "call event";
  }
}

// A call that ended with a SIP error answer (as to its BYE); 903 and other
// stack codes are not answers.
bool endedWithError(int code) { return code >= 300 && code < 700; }

int badArguments(const std::string& message) {
  std::fprintf(stderr, "itulvex: %s\n(itulvex --help lists the options)\n", message.c_str());
  return 2;
}

// Where a server named without a port listens.
constexpr int kSipPort = 5060;

// "host:port" as host and port (0 without a port).
std::pair<std::string, int> splitHostPort(std::string text) {
  if (text.rfind("sip:", 0) == 0) text.erase(0, 4);
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() || text.find(']', colon) != std::string::npos ||
      text.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    return {text, 0};
  }
  return {text.substr(0, colon), std::atoi(text.c_str() + colon + 1)};
}

// Writes the account into the settings the SIP service registers with.
void applyAccount(NgnConfigurationService* config, const Account& account) {
  // The realm setting is a domain (it names our identity and the parties we
  // call); a port given with it only says where to send.
  auto [realmHost, realmPort] = splitHostPort(account.realm.value_or(""));
  if (account.realm) config->setStringWithKey(NETWORK_REALM, realmHost);
  config->setStringWithKey(IDENTITY_IMPI, *account.user);
  config->setStringWithKey(IDENTITY_IMPU_2, std::nullopt);
  config->setStringWithKey(IDENTITY_PASSWORD, account.password.value_or(""));
  // The web service signs requests with the password's digest, as sign-in stores it.
  config->setStringWithKey(IDENTITY_PASSWORD_MD5, NgnStringUtils::md5(account.password.value_or("")));
  if (account.transport) config->setStringWithKey(NETWORK_TRANSPORT, *account.transport);
  if (account.ca) config->setStringWithKey(SECURITY_SSL_FILE_KEY_CA, *account.ca);
  // A realm given without a proxy is also where to send: an operator proxy
  // from the default settings must not win over it.
  if (account.proxy || account.realm) {
    auto [host, port] = account.proxy ? splitHostPort(*account.proxy) : std::pair{realmHost, realmPort};
    config->setStringWithKey(NETWORK_PCSCF_HOST_2, host);
    config->setIntWithKey(NETWORK_PCSCF_PORT, port);
  }
  config->setBoolWithKey(NATT_USE_STUN, false);
}

// Without an account on the command line (a window run), the server
// options are what the login screen offers: the defaults of every account
// that has no settings of its own, so the account the user types gets them.
void offerServer(NgnConfigurationService* config, const Account& account) {
  auto [realmHost, realmPort] = splitHostPort(account.realm.value_or(""));
  if (account.realm) config->setDefaultStringWithKey(NETWORK_REALM, realmHost);
  if (account.transport) config->setDefaultStringWithKey(NETWORK_TRANSPORT, *account.transport);
  if (account.ca) config->setDefaultStringWithKey(SECURITY_SSL_FILE_KEY_CA, *account.ca);
  if (account.proxy || account.realm) {
    auto [host, port] = account.proxy ? splitHostPort(*account.proxy) : std::pair{realmHost, realmPort};
    config->setDefaultStringWithKey(NETWORK_PCSCF_HOST_2, host);
    // A server named without a port is at SIP's own (the network page shows
    // it as the port a sign-in goes to when the person sets none).
    config->setDefaultIntWithKey(NETWORK_PCSCF_PORT, port > 0 ? port : kSipPort);
  }
  config->setDefaultBoolWithKey(NATT_USE_STUN, false);
}

// The transport (and its CA) of the command line for every account of the
// run that has none of its own.
void offerTransport(NgnConfigurationService* config, const Account& account) {
  if (account.transport) config->setDefaultStringWithKey(NETWORK_TRANSPORT, *account.transport);
  if (account.ca) config->setDefaultStringWithKey(SECURITY_SSL_FILE_KEY_CA, *account.ca);
}

// Settings files held back while it holds them: each domain's changes go to
// disk in one write when it lets go (a write syncs the disk; the values are
// in use at once).
class HeldWrites {
 public:
  ~HeldWrites() { release(); }
  void hold(platform::UserDefaults& domain) {
    batches_.push_back(std::make_unique<platform::UserDefaults::WriteBatch>(domain));
  }
  void hold(std::shared_ptr<platform::UserDefaults> domain) {
    if (!domain) return;
    hold(*domain);
    domains_.push_back(std::move(domain));
  }
  void release() {
    while (!batches_.empty()) batches_.pop_back();  // the last held first
    domains_.clear();
  }

 private:
  std::vector<std::shared_ptr<platform::UserDefaults>> domains_;
  std::vector<std::unique_ptr<platform::UserDefaults::WriteBatch>> batches_;
};

// Makes the account the saved account being signed in and writes it into
// that account's settings, whose file is written when `writes` lets go.
void storeAccount(NgnConfigurationService* config, const Account& account, HeldWrites& writes) {
  // The server the login screen shows and keeps the account under.
  std::string server = account.realm ? splitHostPort(*account.realm).first : config->getStringWithKey(NETWORK_REALM);
  std::string profile = SignInRun::chooseAccount(*account.user, server);
  // The account's settings (its own user-defaults domain) are written once,
  // not once for each value: every write syncs the disk.
  writes.hold(platform::UserDefaults::suite(profile));
  applyAccount(config, account);
  config->setStringWithKey(NETWORK_SERVER, server);
}

// The font machinery (its library, fontconfig's configuration, the faces
// the screens use) takes longer to load than the engine takes to start: on a
// thread of its own, the first screen's text waits for it only as long as
// it must.
class FontLoader {
 public:
  ~FontLoader() { join(); }
  void start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([] {
      platform::ui::measureText("Xg", platform::ui::Font::system(17));
      platform::ui::measureText("Xg", platform::ui::Font::boldSystem(17));
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Places the call of `plan` and ends the run after it: hangs up after the
// planned time in the call (or when nobody answers), and stops the loop when
// the call has ended. Runs on the main thread.
class CallRun {
 public:
  CallRun(const CallPlan& plan, std::atomic<int>* status) : plan_(plan), status_(status) {}

  bool planned() const { return plan_.party.has_value(); }

  void start(NgnEngine* engine) {
    platform::RunLoop& loop = platform::RunLoop::main();
    call_ = NgnAVSession::makeAudioCallWithRemoteParty(*plan_.party, engine->getSipService()->getSipStack());
    if (!call_) {
      say("cannot call %s", plan_.party->c_str());
      finish(3);
      return;
    }
    say("calling %s", call_->getToUri().value_or("").c_str());
    deadline_ = loop.postAfter(platform::seconds(kAnswerWaitSeconds), [this] {
      say("no answer, hanging up");
      hangUp();
    });
  }

  // The run ends before the call did (interrupted): hang it up.
  void abandon() {
    deadline_.cancel();
    if (call_) call_->hangUpCall();
    call_.reset();
  }

  // True when the event belongs to the planned call. `ending`: the words
  // of the call's end, with its terminated event.
  bool onEvent(const NgnInviteEventArgs& e, const std::optional<std::string>& ending) {
    if (!call_ || e.sessionId() != call_->getId()) return false;
    std::string words = ending.value_or(reason(e.sipCode(), e.sipPhrase()));
    say("%s (%s)", inviteEventName(e.eventType()), words.c_str());
    bool unclean = e.eventType() == INVITE_EVENT_TERMINATED && connected_ && endedWithError(e.sipCode());
    if (unclean) say("the call did not end cleanly (%s)", words.c_str());
    platform::RunLoop& loop = platform::RunLoop::main();
    if (e.eventType() == INVITE_EVENT_CONNECTED) {
      connected_ = true;
      deadline_.cancel();
      deadline_ = loop.postAfter(platform::seconds(plan_.seconds), [this] { hangUp(); });
    } else if (e.eventType() == INVITE_EVENT_TERMINATED) {
      deadline_.cancel();
      if (!connected_) {
        finish(3);
      } else if (unclean) {
        finish(4);
      } else {
        finish(0);
      }
    }
    return true;
  }

 private:
  void hangUp() {
    if (call_) call_->hangUpCall();
    deadline_ = platform::RunLoop::main().postAfter(platform::seconds(kHangupWaitSeconds), [this] {
      say("the call did not end");
      finish(3);
    });
  }
  void finish(int status) {
    if (*status_ == 0) *status_ = status;
    call_.reset();
    platform::RunLoop::main().stop();
  }

  CallPlan plan_;
  std::atomic<int>* status_;
  std::shared_ptr<NgnAVSession> call_;
  platform::DelayedHandle deadline_;
  bool connected_ = false;
};

// The registration events' first observer, added before the shell and the
// desktop add theirs: the sign-in run, once attached, hears of the 200
// before any other observer's work on it. Main thread only.
class FirstRegistrationObserver {
 public:
  FirstRegistrationObserver() {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
          auto args = n.objectAs<NgnRegistrationEventArgs>();
          if (run_ && args) run_->aheadOfOthers(*args);
        });
  }
  ~FirstRegistrationObserver() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
  FirstRegistrationObserver(const FirstRegistrationObserver&) = delete;
  FirstRegistrationObserver& operator=(const FirstRegistrationObserver&) = delete;
  void attach(SignInRun* run) { run_ = run; }

 private:
  SignInRun* run_ = nullptr;
};

// Signs in, prints the events, and waits for SIGINT/SIGTERM (blocked in
// every thread; `signals` is the set to wait for), for the end of the
// planned call, or for a refused sign-in. Returns the exit status.
int runRegistered(NgnEngine* engine, const sigset_t& signals, const CallPlan& plan, ShellFront& front,
                  const std::optional<ChatAccount>& chat, const ScreenPlan& screenPlan, const std::string& password,
                  FontLoader& fonts, HeldWrites& writes, FirstRegistrationObserver& first, bool window) {
  platform::RunLoop& loop = platform::RunLoop::main();
  std::atomic<int> status{0};
  ScreenRun screen(front, chat, screenPlan, password, &status);
  CallRun callRun(plan, &status);
  NgnSipService* sip = engine->getSipService();
  SignInRun signIn(front, &status, [&] {
    screen.registered(sip);
    platform::log::linef("iTulvex: web service %s, user id %s", sip->getXWebUrl("").c_str(),
                         sip->getZEVRIID().value_or("(none)").c_str());
    if (callRun.planned()) callRun.start(engine);
  });
  first.attach(&signIn);
  struct Detach {
    FirstRegistrationObserver& first;
    ~Detach() { first.attach(nullptr); }
  } detach{first};
  EventLines lines([&](const NgnInviteEventArgs& e, const std::optional<std::string>& ending) {
    return callRun.onEvent(e, ending);
  });

  // The fonts the screens need load when the screens come (after the
  // registrar's first answer, or a moment without one).
  signIn.beforeScreens([&fonts] { fonts.start(); });
  bool started = signIn.start();
  // In a window the first frame needs the fonts whatever the answer: they
  // load on their thread while the REGISTER is under way (not beside the
  // engine's start, which they would slow), so the status drawn after the
  // 200 does not wait for them.
  if (started && window) fonts.start();
  // The REGISTER is under way: the settings it was made from go to disk.
  writes.release();
  if (!started) return 1;

  // A signal thread turns SIGINT/SIGTERM into a stop of the main loop.
  std::atomic<bool> interrupted{false};
  std::thread waiter([&] {
    siginfo_t info{};
    int signal = sigwaitinfo(&signals, &info);
    while (signal < 0 && errno == EINTR) signal = sigwaitinfo(&signals, &info);
    if (signal == SIGUSR1) return;  // released by main: the loop already ended
    interrupted = true;
    // The main thread may be waiting on the network; the exit never does.
    NgnURLConnection::cancelAllAndRefuse();
    say("%s, unregistering", app::signalEnding(signal, info).c_str());
    loop.post([&loop] { loop.stop(); });
  });
  loop.run();
  if (!interrupted) pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  signIn.stop();
  callRun.abandon();
  screen.stop();

  // A quit is no sign-out: the registration is withdrawn, automatic sign-in
  // stays as the person left it (only Logout turns it off).
  sip->stopStackSynchronously();
  loop.runUntilIdle();  // the unregistration events
  return status.load();
}

// Creates the home folder when needed and checks that files can be made in
// it; the reason it cannot be used otherwise.
std::optional<std::string> homeProblem(const std::filesystem::path& home) {
  std::error_code error;
  std::filesystem::create_directories(home, error);
  if (error) return error.message();
  if (!std::filesystem::is_directory(home, error)) return std::strerror(ENOTDIR);
  if (access(home.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

// Debug lines: appended to `file` (made 0600), or on standard error when
// `file` is empty. False (with errno set) when the file cannot be opened.
bool routeDebugLines(const std::string& file) {
  if (file.empty()) return true;
  // A full disk drops lines (and says so once); it never stops the client.
  return platform::log::appendToFile(file);
}

// The first line of standard input; on a terminal it asks for it and does
// not echo what is typed. Nothing at end of input.
std::optional<std::string> readPassword() {
  termios saved{};
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("Password: ", stderr);
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so none of them inherits the default disposition.
  platform::ignoreSigpipe();
  // And before any thread allocates: what a burst frees can go back.
  platform::memory::shareOneHeap();
  std::optional<app::DisplayMode> displayMode = app::takeDisplayOption(argc, argv);
  Account account;
  Services services;
  CallPlan plan;
  std::optional<ChatAccount> chat;
  std::optional<std::string> chatCa;
  ScreenPlan screenPlan;
  std::optional<std::string> home;
  std::optional<std::string> startAddress;
  std::optional<std::string> documents;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&](std::optional<std::string>* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    bool ok = true;
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (option == "--verbose") {
      verbose = true;
    } else if (option == "--home") {
      ok = value(&home) && !home->empty();
    } else if (option == "--realm") {
      ok = value(&account.realm) && !account.realm->empty();
    } else if (option == "--user") {
      ok = value(&account.user) && !account.user->empty();
    } else if (option == "--password") {
      ok = value(&account.password);
    } else if (option == "--proxy") {
      ok = value(&account.proxy) && !account.proxy->empty();
    } else if (option == "--ca") {
      ok = value(&account.ca) && !account.ca->empty();
    } else if (option == "--transport") {
      ok = value(&account.transport);
      if (ok) {
        std::string t = *account.transport;
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (t != "udp" && t != "tcp" && t != "tls") {
          return badArguments("invalid transport '" + *account.transport + "' (udp, tcp or tls)");
        }
        account.transport = t;
      }
    } else if (option == "--xmpp") {
      std::optional<std::string> server;
      ok = value(&server);
      if (ok) {
        auto [host, port] = splitHostPort(*server);
        if (host.empty() || port <= 0 || port > 65535) {
          return badArguments("invalid --xmpp '" + *server + "' (HOST:PORT)");
        }
        chat = ChatAccount{host, port, std::nullopt};
      }
    } else if (option == "--xmpp-ca") {
      ok = value(&chatCa) && !chatCa->empty();
    } else if (option == "--web") {
      ok = value(&services.web) && !services.web->empty();
    } else if (option == "--reports") {
      ok = value(&services.reports) && !services.reports->empty();
    } else if (option == "--documents") {
      ok = value(&documents);
      if (ok) {
        auto [host, port] = splitHostPort(*documents);
        if (host.empty() || port < 0 || port > 65535 || documents->find('/') != std::string::npos)
          return badArguments("invalid --documents '" + *documents + "' (HOST or HOST:PORT)");
      }
    } else if (option == "--screenshot") {
      std::optional<std::string> folder;
      ok = value(&folder) && !folder->empty();
      if (ok) screenPlan.tabsFolder = std::filesystem::path(*folder);
    } else if (option == "--picture") {
      std::optional<std::string> file;
      ok = value(&file) && !file->empty();
      if (ok) screenPlan.picture = std::filesystem::path(*file);
    } else if (option == "--call") {
      ok = value(&plan.party) && !plan.party->empty();
    } else if (option == "--call-seconds") {
      std::optional<std::string> seconds;
      ok = value(&seconds);
      if (ok) {
        char* end = nullptr;
        long n = std::strtol(seconds->c_str(), &end, 10);
        if (!end || *end != '\0' || n < 1 || n > 600) {
          return badArguments("invalid --call-seconds '" + *seconds + "' (1-600)");
        }
        plan.seconds = static_cast<int>(n);
      }
    } else if (option[0] != '-' && option.find(':') != std::string::npos) {
      if (startAddress)
        return badArguments("one address at most ('" + app::urlForLine(*startAddress) + "' and '" +
                            app::urlForLine(option) + "')");
      startAddress = option;
    } else {
      return badArguments("unknown option '" + app::urlForLine(option) + "'");
    }
    if (!ok) return badArguments("option '" + option + "' needs a value");
  }
  if (plan.party && !account.user) return badArguments("--call needs an account (--user)");
  // In a window the person signs in on the login screen, and the chat with them.
  if (chat && !account.user && app::chooseDisplayMode(displayMode) != app::DisplayMode::Window)
    return badArguments("--xmpp needs an account (--user) or a window");
  if (chatCa && !chat) return badArguments("--xmpp-ca needs a chat server (--xmpp)");
  if (chatCa && access(chatCa->c_str(), R_OK) != 0) {
    return badArguments("cannot read the CA file " + *chatCa + ": " + std::strerror(errno));
  }
  if (chat) chat->ca = chatCa;
  if (account.ca && access(account.ca->c_str(), R_OK) != 0) {
    return badArguments("cannot read the CA file " + *account.ca + ": " + std::strerror(errno));
  }
  if (account.password && *account.password == "-") {
    std::optional<std::string> line = readPassword();
    if (!line) return badArguments("--password -: no password on standard input");
    account.password = line;
  } else if (!account.password) {
    if (const char* fromEnvironment = std::getenv("ITULVEX_PASSWORD")) account.password = fromEnvironment;
  }

  if (home) platform::paths::setHome(*home);
  std::filesystem::path homeFolder = platform::paths::home();
  if (auto problem = homeProblem(homeFolder)) {
    std::fprintf(stderr, "itulvex: cannot use the home folder %s: %s\n", homeFolder.c_str(), problem->c_str());
    return 2;
  }
  if (startAddress) {
    // The desktop opening one of our links while we run: the running
    // client takes it, and this start has nothing more to do.
    int handOverStatus = 0;
    if (handAddressToRunningClient(*startAddress, homeFolder, &handOverStatus) || handOverStatus != 0)
      return handOverStatus;
  }
  // One client per home folder: two would both sign in and store every
  // message twice. Kept to the end of the run.
  std::unique_ptr<platform::desktop::HomeClaim> homeClaim;
  if (std::optional<int> handedOver = claimHome(homeFolder, startAddress, &homeClaim)) return *handedOver;
  std::string logFile = (homeFolder / "itulvex.log").string();
  if (!verbose && !routeDebugLines(logFile)) {
    std::fprintf(stderr, "itulvex: cannot write the log %s: %s\n", logFile.c_str(), std::strerror(errno));
    return 2;
  }

  // Blocked before any thread starts, so that only the signal thread sees
  // them; a shell may have started us with them ignored, which would drop
  // them before sigwait could take them.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  platform::RunLoop::main().bindToCurrentThread();
  // What a burst (a flood of requests, a huge stanza dropped) freed goes
  // back to the system soon after, not when the process ends.
  platform::memory::Trimmer trimmer(platform::seconds(kMemoryTrimSeconds));
  FirstRegistrationObserver firstObserver;

  // Signing in at once, nothing is laid out before the REGISTER is under
  // way: the fonts load with the screens, after the registrar's first
  // answer. Otherwise the first screen comes at once, and the fonts load
  // while the engine starts.
  FontLoader fonts;
  if (!account.user) fonts.start();

  if (!verbose) say("debug lines go to %s (--verbose shows them here)", logFile.c_str());
  platform::log::linef("iTulvex: documents folder %s", NgnFileUtils::getDocumentDirectory().c_str());
  // The document service is the configuration's, read at each request.
  // (The engine is only asked then: it is made once its services are in.)
  documentservice::setServerSource([] {
    auto* config = NgnEngine::getInstance()->getConfigurationService();
    std::string server = config ? config->getStringWithKey(NETWORK_DOCUMENT_SERVER) : std::string();
    return server.empty() ? std::string(documentservice::kDefaultServer) : server;
  });
  // Uploaded documents go to the document service as well, which keeps them
  // at the addresses it answers: the ones the members are given.
  platform::ui::DriveClient::setServiceSource([] { return documentservice::server(); });
  auto display = app::openDisplay(app::chooseDisplayMode(displayMode));
  // The desktop's facilities go beneath the application before it launches.
  auto desktop = std::make_unique<DesktopFront>(display.get(), startAddress, homeFolder, account.user.has_value());
  messaging::installEngineServices();
  // The tablet's accelerometer: the device turns as the window's tablet is
  // turned.
  NgnEngine::addServiceDefaults([](NgnEngine::Options& options) {
    if (!options.motion) options.motion = std::make_shared<DeviceTurnSource>();
  });
  NgnEngine* engine = NgnEngine::getInstance();
  int status = 0;
  {
    // The shell's start routine starts the engine and writes the default
    // settings; the account goes over them.
    ShellFront front;
    // In a window a person goes through the intro pages and answers alerts.
    front.setPersonAtScreen(display != nullptr);
    NgnConfigurationService* config = nullptr;
    // Starting the shell stores the defaults, the codec mask and the profile
    // list, the account then sets its own values: one write of each file at
    // most, and when signing in at once only after the REGISTER went out.
    HeldWrites writes;
    writes.hold(platform::UserDefaults::suite(NgnProfileService::kDomain));
    writes.hold(platform::UserDefaults::standard());
    // The window run's calls and messages, as a run with an account prints
    // them, from before the launch: a remembered password signs in there,
    // and the messages the registrar kept for the person come at once.
    std::unique_ptr<EventLines> windowLines;
    if (!account.user && !screenPlan.tabsFolder && display) windowLines = std::make_unique<EventLines>();
    front.launch(account.user.has_value());
    desktop->launched();
    config = engine->getConfigurationService();
    offerServices(config, services);
    if (documents) config->setDefaultStringWithKey(NETWORK_DOCUMENT_SERVER, *documents);
    if (account.user) {
      storeAccount(config, account, writes);
      // An account a link signs in as takes the run's transport as well.
      offerTransport(config, account);
    } else if (display) {
      offerServer(config, account);
    }
    if (!account.user) writes.release();
    say("engine started (%s)", engine->isStarted() ? "every service up" : "a service failed to start");
    platform::log::linef("iTulvex: realm %s", config->getStringWithKey(NETWORK_REALM).c_str());
    auto fallback = engine->getSecondServers(config->getStringWithKey(NETWORK_REALM));
    platform::log::linef("iTulvex: fail-over server %s", fallback ? fallback->c_str() : "(none)");

    if (account.user) {
      status =
          runRegistered(engine, signals, plan, front, chat, screenPlan, account.password.value_or(""), fonts, writes,
                        firstObserver, display != nullptr);
    } else if (screenPlan.tabsFolder) {
      front.showMainWindow();
      status = writeTabPictures(front, *screenPlan.tabsFolder);
    } else if (display) {
      std::optional<std::string> server;
      if (account.realm) server = splitHostPort(*account.realm).first;
      status = runWindowSignIn(front, *display, signals, server, screenPlan, chat);
    }
    windowLines.reset();
    // Ending: what is still asking the network (the work thread, a screen's
    // reload) fails at once instead of holding the exit up.
    NgnURLConnection::cancelAllAndRefuse();
    desktop.reset();  // before the window it shows its badge in
    display.reset();  // before the shell's windows go

    platform::RunLoop::main().runUntilIdle();
    bool stopped = engine->stop();
    say("engine stopped (%s)", stopped ? "every service down" : "a service failed to stop");
    front.terminate();
    platform::RunLoop::main().runUntilIdle();
  }
  fonts.join();
  NgnEngine::destroyInstance();
  return status;
}
