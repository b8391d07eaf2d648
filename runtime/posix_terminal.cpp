// Interim terminal: raw mode and plain key reading. The full terminal layer
// (key decoding through terminfo, code page 437 on UTF-8, the scrolling
// region, signals) replaces it.
#include "runtime/posix_terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>

namespace dialvet {
namespace {

class posix_terminal final : public local_terminal {
 public:
  posix_terminal() : headless_(!::isatty(0) || !::isatty(1)) {}
  ~posix_terminal() override { leave_door_mode(); }

  void write(std::string_view bytes) override {
    if (headless_) return;
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(1, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  std::optional<int> peek_key() override {
    fill();
    if (keys_.empty()) return std::nullopt;
    return keys_.front();
  }
  int read_key() override {
    while (keys_.empty()) {
      fill();
      if (keys_.empty()) {
        if (headless_) return 0;
        pollfd p{0, POLLIN, 0};
        (void)::poll(&p, 1, 100);
      }
    }
    const int k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void sound(int frequency_hz) override {
    if (frequency_hz > 0) write("\a");
  }
  void run_shell() override {
    leave_door_mode();
    const char* sh = std::getenv("SHELL");
    const std::string cmd = sh && *sh ? sh : "/bin/sh";
    (void)std::system(cmd.c_str());
    enter_door_mode();
  }
  void enter_door_mode() override {
    if (headless_ || raw_) return;
    if (::tcgetattr(0, &saved_) != 0) return;
    termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    (void)::tcsetattr(0, TCSANOW, &t);
    raw_ = true;
  }
  void leave_door_mode() override {
    if (!raw_) return;
    (void)::tcsetattr(0, TCSANOW, &saved_);
    raw_ = false;
  }
  bool headless() const override { return headless_; }

 private:
  void fill() {
    if (headless_ || !raw_) return;
    unsigned char buf[64];
    const ssize_t n = ::read(0, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) keys_.push_back(buf[i] == 127 ? 8 : buf[i]);
  }

  bool headless_;
  bool raw_ = false;
  termios saved_{};
  std::deque<int> keys_;
};

}  // namespace

std::unique_ptr<local_terminal> make_posix_terminal() { return std::make_unique<posix_terminal>(); }

}  // namespace dialvet
