// Child processes on POSIX: posix_spawnp with pipes, both streams drained together with poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/platform/process.hpp"
#include "core/utils/console.hpp"

extern char** environ;

namespace vexa_core::platform {
namespace {

// After the child has exited, output that a process it left behind still holds is waited for this
// long (an adb that starts its server leaves one holding the pipes).
constexpr int kGraceMs = 250;
// How often a running child is checked for having exited while its pipes stay open.
constexpr int kCheckMs = 100;

volatile std::sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

// Ctrl-C while a child runs: noted here, so that the child is ended and waited for before this
// process ends the way SIGINT ends it. An ignored SIGINT (a background job) stays ignored.
class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: poll returns at once
    if (sigaction(SIGINT, nullptr, &old_) == 0 && old_.sa_handler != SIG_IGN) {
      g_interrupted = 0;
      installed_ = sigaction(SIGINT, &sa, nullptr) == 0;
    }
  }
  ~InterruptGuard() {
    if (installed_) sigaction(SIGINT, &old_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  bool interrupted() const { return g_interrupted != 0; }
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Ends the child, then this process as SIGINT would (after flushing what was printed).
  [[noreturn]] void finish(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 20; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      ::usleep(25000);
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    console::flush();
    sigaction(SIGINT, &old_, nullptr);
    // The default action ends the process here; a handler of the caller's (the full-screen view
    // gives the terminal back) runs before the exit below.
    ::raise(SIGINT);
    std::_Exit(130);
  }

 private:
  struct sigaction old_ {};
  bool installed_ = false;
};

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::expected<ProcessOutput, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                                      std::uint32_t /*creation_flags*/) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);

  // The child starts with default signal dispositions (our SIGPIPE is ignored) and an open mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  InterruptGuard interrupt;
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  out_w.reset();
  err_w.reset();

  ProcessOutput result;
  char buf[65536];
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // There is no time limit while the child runs; once it has exited, the pipes get a short grace.
  bool exited = false;
  int status = 0;
  std::chrono::steady_clock::time_point grace_end;
  while (open_count > 0) {
    if (interrupt.interrupted()) interrupt.finish(pid);
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
    }
    int wait_ms = kCheckMs;
    if (exited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(grace_end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      wait_ms = static_cast<int>(std::min<long long>(left, kCheckMs));
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      // Without poll the pipes cannot be drained: a child blocked on a full pipe would never end.
      int poll_error = errno;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(std::string(std::strerror(poll_error)));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // the Fd guards close it
        --open_count;
      }
    }
  }

  while (!exited && ::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    if (interrupt.interrupted()) interrupt.finish(pid);
  }
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  else
    result.exit_code = -1;
  return result;
}

}  // namespace vexa_core::platform
