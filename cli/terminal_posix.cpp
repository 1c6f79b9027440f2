// The full-screen terminal on POSIX: termios raw mode, poll on the terminal and a wake-up pipe, and
// signal handlers that give the terminal back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/terminal.hpp"

namespace vexa_cli::term {
namespace {

// Signal handlers can reach nothing but globals: the saved terminal mode and the wake-up pipe are
// kept here while a Terminal is open (there is only ever one).
struct termios g_saved {};
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_resized = 0;
int g_wake[2] = {-1, -1};

// CAN first: a sequence cut off mid-way by the signal is dropped, not completed by what follows.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeave[] = "\x18\x1b[0m\x1b[?25h\x1b[?1049l";

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_old_end[std::size(kEndSignals)]{};
struct sigaction g_old_crash[std::size(kCrashSignals)]{};
struct sigaction g_old_winch {};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: write and tcsetattr only.
void give_back() {
  if (g_active == 0) return;
  g_active = 0;
  write_all(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void restore_handlers() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) ::sigaction(kEndSignals[i], &g_old_end[i], nullptr);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) ::sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
  ::sigaction(SIGWINCH, &g_old_winch, nullptr);
}

// A signal that ends the program: the terminal first, then the signal as if never caught, so the
// exit status tells the parent what happened.
void on_end_signal(int sig) {
  const int saved_errno = errno;
  give_back();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered when this handler returns (the signal is blocked inside it)
  errno = saved_errno;
}

// A crash: the terminal first, then whatever handled the signal before (the sanitizers' report,
// or the default core dump) when the faulting instruction runs again. A signal sent by a process
// (kill) or by abort() has no instruction to run again: it is raised anew.
void on_crash_signal(int sig, siginfo_t* info, void*) {
  give_back();
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
    if (kCrashSignals[i] == sig) ::sigaction(sig, &g_old_crash[i], nullptr);
  if (sig == SIGABRT || info == nullptr || info->si_code <= 0) ::raise(sig);
}

void on_winch(int) {
  const int saved_errno = errno;
  g_resized = 1;
  if (g_wake[1] >= 0) {
    const char c = 'w';
    (void)!::write(g_wake[1], &c, 1);
  }
  errno = saved_errno;
}

void install(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ::sigaction(sig, &sa, old);
}

}  // namespace

std::optional<std::string> Terminal::unusable() {
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0)
    return std::string("browse needs an interactive terminal; use `vexa list` to print the packages");
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0)
    return std::string("browse needs a terminal that can show a full screen (TERM is ") +
           (term == nullptr || *term == '\0' ? "not set" : "dumb") + "); use `vexa list` to print the packages";
  return std::nullopt;
}

std::expected<std::unique_ptr<Terminal>, std::string> Terminal::open() {
  if (auto why = unusable()) return std::unexpected(*why);
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0)
    return std::unexpected(std::string("Can't read the terminal's mode: ") + std::strerror(errno));
  if (::pipe(g_wake) != 0) return std::unexpected(std::string("Can't make a pipe: ") + std::strerror(errno));
  for (int fd : g_wake) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  struct termios raw = g_saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  std::unique_ptr<Terminal> t(new Terminal());
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) install(kEndSignals[i], on_end_signal, &g_old_end[i]);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_crash_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    ::sigaction(kCrashSignals[i], &sa, &g_old_crash[i]);
  }
  install(SIGWINCH, on_winch, &g_old_winch);
  g_active = 1;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    const int e = errno;
    t->restore();
    return std::unexpected(std::string("Can't set the terminal's mode: ") + std::strerror(e));
  }
  write_all(STDOUT_FILENO, kEnter, sizeof kEnter - 1);
  return t;
}

Terminal::~Terminal() { restore(); }

void Terminal::restore() {
  if (restored_) return;
  restored_ = true;
  give_back();
  restore_handlers();
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

Size Terminal::size() const {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
  return {ws.ws_row, ws.ws_col};
}

void Terminal::write(std::string_view bytes) { write_all(STDOUT_FILENO, bytes.data(), bytes.size()); }

Input Terminal::wait(int timeout_ms) {
  Input in;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
  int rc = ::poll(fds, 2, timeout_ms);
  if (rc < 0 && errno != EINTR) in.closed = true;
  if (g_resized != 0) {
    g_resized = 0;
    in.resized = true;
    char drain[64];
    while (::read(g_wake[0], drain, sizeof drain) > 0) {
    }
  }
  if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), in.keys);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      in.closed = true;
    }
  }
  // A lone ESC is the Escape key unless the rest of a sequence follows at once.
  while (decoder_.pending()) {
    pollfd more{STDIN_FILENO, POLLIN, 0};
    if (::poll(&more, 1, 40) <= 0) {
      decoder_.flush(in.keys);
      break;
    }
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      decoder_.flush(in.keys);
      break;
    }
    decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), in.keys);
  }
  return in;
}

}  // namespace vexa_cli::term
