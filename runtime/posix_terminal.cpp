#include "runtime/posix_terminal.h"

#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "runtime/cp437.h"
#include "runtime/key_decoder.h"
#include "runtime/screen_guard.h"
#include "runtime/terminfo_keys.h"

namespace dialvet {
namespace {

constexpr int kDefaultRows = 25;
constexpr int kDefaultColumns = 80;
constexpr long kPitClock = 1193180;

// Signals that end the process: the terminal is put back before they act.
constexpr std::array<int, 7> kFatalSignals = {SIGTERM, SIGHUP, SIGSEGV, SIGBUS,
                                              SIGFPE,  SIGILL, SIGABRT};
// Signals ignored while the door runs (Ctrl-C, Ctrl-\, Ctrl-Z).
constexpr std::array<int, 3> kIgnoredSignals = {SIGINT, SIGQUIT, SIGTSTP};

// What a signal handler needs to give the terminal back. A signal handler
// can reach nothing but static storage, so this is the one static record of
// the terminal layer; it is written only while signals are blocked.
struct emergency_restore {
  volatile sig_atomic_t armed = 0;
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  char reset[96] = {};
  std::size_t reset_length = 0;
  struct sigaction previous[kFatalSignals.size()] = {};
  // Set by SIGWINCH: the window's size has changed and is read again at the
  // next look for keys.
  volatile sig_atomic_t resized = 0;
  struct sigaction previous_winch {};
};

emergency_restore& emergency() {
  static emergency_restore record;
  return record;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_fatal_signal(int sig) {
  emergency_restore& r = emergency();
  if (r.armed) {
    r.armed = 0;
    write_all(r.out_fd, r.reset, r.reset_length);
    (void)::tcsetattr(r.in_fd, TCSANOW, &r.saved);
  }
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] == sig) (void)::sigaction(sig, &r.previous[i], nullptr);
  }
  (void)::raise(sig);
}

void on_resize(int) { emergency().resized = 1; }

// Blocks every signal for the life of the object.
class signal_block {
 public:
  signal_block() {
    sigset_t all;
    sigfillset(&all);
    (void)::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~signal_block() { (void)::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_{};
};

std::string locale_name() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

class posix_terminal final : public local_terminal {
 public:
  explicit posix_terminal(bool no_terminal)
      : headless_(no_terminal || !::isatty(in_) || !::isatty(out_)),
        translator_(locale_is_utf8(locale_name())) {
    if (const char* t = std::getenv("TERM"); t != nullptr && !headless_) {
      for (const auto& [seq, code] : terminfo_key_sequences(t)) decoder_.add(seq, code);
    }
    int kb_type = 0;
    console_ = !headless_ && ::ioctl(out_, KDGKBTYPE, &kb_type) == 0;
    read_size();
  }
  ~posix_terminal() override { leave_door_mode(); }

  void write(std::string_view bytes) override {
    if (headless_) return;
    const std::string shown = translator_.translate(guard_.filter(bytes));
    write_all(out_, shown.data(), shown.size());
  }

  void write_status(std::string_view bytes) override {
    if (headless_) return;
    const std::string shown = translator_.translate(bytes);
    write_all(out_, shown.data(), shown.size());
  }

  std::optional<int> peek_key() override {
    fill();
    if (keys_.empty()) return std::nullopt;
    return keys_.front();
  }

  int read_key() override {
    while (keys_.empty()) {
      if (headless_ || !raw_) return 0;
      fill();
      if (keys_.empty()) {
        pollfd p{in_, POLLIN, 0};
        (void)::poll(&p, 1, 100);
      }
    }
    const int k = keys_.front();
    keys_.pop_front();
    return k;
  }

  void sound(int frequency_hz) override {
    if (headless_) return;
    if (console_) {
      const long divisor = frequency_hz > 0 ? kPitClock / frequency_hz : 0;
      (void)::ioctl(out_, KIOCSOUND, divisor);
    } else if (frequency_hz > 0) {
      write_all(out_, "\a", 1);
    }
  }

  void run_shell() override {
    if (headless_) return;
    raw_off();
    write("\x1B[0m\x1B[?25h");
    const char* sh = std::getenv("SHELL");
    const std::string shell = sh != nullptr && *sh != '\0' ? sh : "/bin/sh";
    run_program(shell);
    raw_on();
  }

  void enter_door_mode() override {
    if (owned_ || ignoring_) return;
    ignore_stop_signals();
    if (headless_) return;
    if (::tcgetattr(in_, &saved_) != 0) return;
    read_size();
    {
      signal_block block;
      emergency_restore& r = emergency();
      r.in_fd = in_;
      r.out_fd = out_;
      r.saved = saved_;
      const std::string reset = reset_sequence();
      r.reset_length = reset.size() < sizeof r.reset ? reset.size() : 0;
      std::memcpy(r.reset, reset.data(), r.reset_length);
      struct sigaction sa {};
      sa.sa_handler = on_fatal_signal;
      sigemptyset(&sa.sa_mask);
      for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        (void)::sigaction(kFatalSignals[i], &sa, &r.previous[i]);
      }
      r.armed = 1;
      struct sigaction winch {};
      winch.sa_handler = on_resize;
      sigemptyset(&winch.sa_mask);
      winch.sa_flags = SA_RESTART;
      r.resized = 0;
      (void)::sigaction(SIGWINCH, &winch, &r.previous_winch);
    }
    raw_on();
    // The caller area is the scrolling region: nothing written there, and
    // no program run from the shell, scrolls the status rows.
    const std::string region = "\x1B[1;" + std::to_string(rows_ - 2) + "r";
    write_all(out_, region.data(), region.size());
    owned_ = true;
  }

  void leave_door_mode() override {
    if (owned_) {
      owned_ = false;
      const std::string reset = reset_sequence();
      write_all(out_, reset.data(), reset.size());
      raw_off();
      signal_block block;
      emergency_restore& r = emergency();
      r.armed = 0;
      for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        (void)::sigaction(kFatalSignals[i], &r.previous[i], nullptr);
      }
      (void)::sigaction(SIGWINCH, &r.previous_winch, nullptr);
      r.resized = 0;
    }
    if (ignoring_) {
      ignoring_ = false;
      for (std::size_t i = 0; i < kIgnoredSignals.size(); ++i) {
        (void)::sigaction(kIgnoredSignals[i], &ignored_previous_[i], nullptr);
      }
    }
  }

  // After SIGWINCH: the new size, the scrolling region moved to leave the
  // new last two rows to the status line, and the old status rows blanked
  // where they are now inside the caller area. The door redraws the status
  // rows itself.
  bool take_resize() override {
    if (headless_ || !owned_) return false;
    emergency_restore& r = emergency();
    if (r.resized == 0) return false;
    r.resized = 0;
    const int old_rows = rows_;
    read_size();
    std::string s = "\x1B" "7";  // the cursor is saved: setting the region moves it
    s += "\x1B[1;" + std::to_string(rows_ - 2) + "r";
    for (int row = old_rows - 1; row <= old_rows; ++row) {
      if (row >= 1 && row <= rows_ - 2) s += "\x1B[" + std::to_string(row) + ";1H\x1B[0m\x1B[2K";
    }
    s += "\x1B" "8";
    write_all(out_, s.data(), s.size());
    {
      signal_block block;
      const std::string reset = reset_sequence();
      r.reset_length = reset.size() < sizeof r.reset ? reset.size() : 0;
      std::memcpy(r.reset, reset.data(), r.reset_length);
    }
    return true;
  }

  bool headless() const override { return headless_; }
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }

 private:
  // Ctrl-C, Ctrl-\ and Ctrl-Z (and those signals from elsewhere) are
  // ignored while the door runs, with or without a terminal.
  void ignore_stop_signals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    for (std::size_t i = 0; i < kIgnoredSignals.size(); ++i) {
      (void)::sigaction(kIgnoredSignals[i], &ign, &ignored_previous_[i]);
    }
    ignoring_ = true;
  }

  // Attributes off, whole screen scrolling, cursor shown, line wrap on,
  // and a fresh line at the bottom of the screen for whatever comes next.
  std::string reset_sequence() const {
    return "\x1B[0m\x1B[r\x1B[?25h\x1B[?7h\x1B[" + std::to_string(rows_) + ";1H\r\n";
  }

  void read_size() {
    winsize ws{};
    if (!headless_ && ::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_row >= 5 && ws.ws_col >= 20) {
      rows_ = ws.ws_row;
      columns_ = ws.ws_col;
      guard_.set_caller_rows(rows_ - 2);
    }
  }

  void raw_on() {
    if (raw_) return;
    termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    while (::tcsetattr(in_, TCSADRAIN, &t) != 0 && errno == EINTR) {
    }
    raw_ = true;
  }

  void raw_off() {
    if (!raw_) return;
    while (::tcsetattr(in_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
    }
    raw_ = false;
  }

  // Runs the shell in a process group of its own, in the foreground of the
  // terminal, so that its Ctrl-C reaches it and not the door.
  void run_program(const std::string& shell) {
    const pid_t door_group = ::getpgrp();
    const bool foreground = ::tcgetpgrp(in_) == door_group;
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t old;
    (void)::pthread_sigmask(SIG_BLOCK, &ttou, &old);
    const pid_t child = ::fork();
    if (child == 0) {
      (void)::setpgid(0, 0);
      if (foreground) (void)::tcsetpgrp(in_, ::getpid());
      for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU, SIGTTIN, SIGTERM, SIGHUP, SIGPIPE}) {
        (void)::signal(sig, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (child > 0) {
      // Both sides set the group, so neither depends on who runs first.
      (void)::setpgid(child, child);
      if (foreground) (void)::tcsetpgrp(in_, child);
      int status = 0;
      for (;;) {
        const pid_t r = ::waitpid(child, &status, WUNTRACED);
        if (r < 0 && errno == EINTR) continue;
        if (r == child && WIFSTOPPED(status)) {
          (void)::kill(child, SIGCONT);  // nobody else could ever resume it
          continue;
        }
        break;
      }
      if (foreground) (void)::tcsetpgrp(in_, door_group);
    }
    (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  std::size_t read_available() {
    std::size_t total = 0;
    unsigned char buf[256];
    for (;;) {
      const ssize_t n = ::read(in_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return total;
      for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i], scratch_);
      total += static_cast<std::size_t>(n);
      keys_.insert(keys_.end(), scratch_.begin(), scratch_.end());
      scratch_.clear();
    }
  }

  void fill() {
    if (headless_ || !raw_) return;
    (void)read_available();
    while (decoder_.pending()) {
      pollfd p{in_, POLLIN, 0};
      const int r = ::poll(&p, 1, escape_timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && read_available() > 0) continue;
      decoder_.timeout(scratch_);
      keys_.insert(keys_.end(), scratch_.begin(), scratch_.end());
      scratch_.clear();
    }
  }

  const int in_ = 0;
  const int out_ = 1;
  bool headless_;
  bool console_ = false;
  bool raw_ = false;
  bool owned_ = false;
  bool ignoring_ = false;
  int rows_ = kDefaultRows;
  int columns_ = kDefaultColumns;
  termios saved_{};
  struct sigaction ignored_previous_[kIgnoredSignals.size()] = {};
  screen_guard guard_{kDefaultRows - 2};
  cp437_translator translator_;
  key_decoder decoder_;
  std::vector<int> scratch_;
  std::deque<int> keys_;
};

}  // namespace

std::unique_ptr<local_terminal> make_posix_terminal(bool no_terminal) {
  return std::make_unique<posix_terminal>(no_terminal);
}

}  // namespace dialvet
