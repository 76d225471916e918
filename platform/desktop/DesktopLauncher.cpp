/*
 * Starts the desktop's helper programs as child processes and turns their exit status into an
 * Outcome. openURL and composeMail only build a word list; run spawns it, then leaves a detached
 * thread to wait for the child and post the outcome to the main run loop. Nothing is kept between
 * calls, so several children can be out at once. A false return means that done is not called.
 */
#include "platform/desktop/DesktopLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Log.h"
#include "platform/RunLoop.h"

extern char** environ;

namespace platform::desktop {

namespace {

// xdg-utils' exit status when no program is set for what was asked.
constexpr int kNoMethodAvailable = 3;
// Shells end with 127 when a command is not found, so a helper missing behind a script counts as
// NoHandler too.
constexpr int kNotFound = 127;

}  // namespace

bool DesktopLauncher::installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Walks the colon-separated list: "/usr/bin:/bin" gives "/usr/bin" from 0 to 8, then "/bin" from
  // 9 to the end. A trailing colon makes start equal the size, which substr accepts and answers
  // with an empty entry; empty entries are skipped.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

bool DesktopLauncher::run(const std::vector<std::string>& argv, Done done) {
  if (argv.empty()) return false;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group: a terminal's Ctrl-C for us does not end the browser.
  // It starts with no signal blocked and SIGPIPE at its default, whatever
  // this process does with them.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, pipe;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe);
  // The pointers borrow argv's strings, which only have to last through the spawn call. The list
  // must end in a null pointer.
  std::vector<char*> words;
  for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, words[0], &files, &attributes, words.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself and need not set errno.
  if (error != 0) {
    platform::log::linef("desktop: cannot run %s: %s", argv[0].c_str(), std::strerror(error));
    // A missing program is reported like a helper without a handler: later, through done, with
    // true returned although no child runs. Without a done the caller learns it from the false
    // below.
    if (error == ENOENT && done) {
      platform::RunLoop::main().post([done] { done(Outcome::NoHandler); });
      return true;
    }
    return false;
  }
  // The thread may outlive the caller's argv, so it gets its own copy of the name for the log.
  std::string program = argv[0];
  std::thread([pid, program, done] {
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only that case is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status; -1 stands for it and ends up as Failed.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Outcome outcome = code == 0                                         ? Outcome::Handed
                      : code == kNoMethodAvailable || code == kNotFound ? Outcome::NoHandler
                                                                        : Outcome::Failed;
    if (code != 0) platform::log::linef("desktop: %s ended with status %d", program.c_str(), code);
    if (done) platform::RunLoop::main().post([done, outcome] { done(outcome); });
  }).detach();
  return true;
}

bool DesktopLauncher::openURL(const std::string& url, Done done) {
  // An address starting with "-" would read as an option.
  if (url.empty() || url[0] == '-') return false;
  return run({"xdg-open", url}, std::move(done));
}

bool DesktopLauncher::composeMail(const Mail& mail, Done done) {
  // Each option and each value is a word of its own and no shell reads them, so subjects and
  // bodies need no quoting.
  std::vector<std::string> argv{"xdg-email", "--utf8"};
  if (!mail.subject.empty()) argv.insert(argv.end(), {"--subject", mail.subject});
  if (!mail.body.empty()) argv.insert(argv.end(), {"--body", mail.body});
  for (const auto& file : mail.attachments) argv.insert(argv.end(), {"--attach", file.string()});
  for (const auto& address : mail.to)
    if (!address.empty() && address[0] != '-') argv.push_back(address);
  return run(argv, std::move(done));
}

}  // namespace platform::desktop
