/*
 * Runs a program on the slave side of a fresh pseudo-terminal and feeds everything it writes
 * through a libvterm screen, so tests can read rows and cell attributes. The constructor forks
 * after openpty. The child makes the slave its controlling terminal and standard streams, applies
 * env and cwd, then execs, exiting 126 if the directory change fails and 127 if exec fails. The
 * parent sets the master non-blocking, and pump is its only reader, appending bytes to raw_ and to
 * the emulator. Every wait (wait_for, settle, wait_exit, and send on a full buffer) drives pump in
 * short slices until a predicate holds or a deadline passes.
 */
#include "tests/terminal/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "runtime/cp437.h"

namespace dialvet::testing {
namespace {

using steady = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, so callers can treat 0 as "time is up".
int ms_left(steady::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

int palette_index(const VTermColor& c) {
  // Maps libvterm's colour to the cell_info convention: -1 for either default, the palette index
  // for indexed colours, -2 for direct RGB.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;  // an RGB colour
}

}  // namespace

pty_session::pty_session(const options& opt) : rows_(opt.rows), columns_(opt.columns) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(opt.rows);
  ws.ws_col = static_cast<unsigned short>(opt.columns);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::tcgetattr(slave_, &initial_);
  // argv is built before fork, so the child only uses pointers into argv_store's strings for exec.
  std::vector<std::string> argv_store{opt.program};
  argv_store.insert(argv_store.end(), opt.args.begin(), opt.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // setsid comes first so the child has no controlling terminal, letting TIOCSCTTY adopt the
  // slave.
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    ::close(master_);
    // Closes the original descriptor only when it is not one of the three just duplicated onto.
    if (slave_ > 2) ::close(slave_);
    for (const auto& [k, v] : opt.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  vt_ = vterm_new(opt.rows, opt.columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

pty_session::~pty_session() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (vt_ != nullptr) vterm_free(vt_);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

void pty_session::send(std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
    // When the terminal's input buffer is full, draining the child's output lets the child run and
    // read, which makes room. Without this, a child blocked on writing could stall the send
    // forever.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pump(10);
      continue;
    }
    // Any other error, or a zero-byte write, gives up and leaves the rest unsent.
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void pty_session::pump(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  // Waits once with the timeout, then reads until read reports nothing more.
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    raw_.append(buf, static_cast<std::size_t>(n));
    vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
    char sink[256];
    // The emulator can queue replies to queries the program sends; they are read and dropped so
    // its output buffer does not fill.
    while (vterm_output_read(vt_, sink, sizeof sink) > 0) {
    }
  }
}

void pty_session::resize(int rows, int columns) {
  pump(0);  // what was written for the old size is rendered at that size
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  // The emulator is resized before the ioctl, so redraws the program makes on SIGWINCH land on a
  // screen of the new size.
  vterm_set_size(vt_, rows, columns);
  rows_ = rows;
  columns_ = columns;
  // The kernel sends SIGWINCH to the terminal's foreground process group.
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

void pty_session::render(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

bool pty_session::wait_for(const std::function<bool()>& pred, int timeout_ms) {
  const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (pred()) return true;
    const int left = ms_left(deadline);
    if (left == 0) return false;
    // Pumps in slices of at most 50 ms so pred is rechecked after each batch. For example, 120 ms
    // left gives slices of 50, 50 and 20, or shorter ones when output arrives earlier.
    pump(left < 50 ? left : 50);
  }
}

bool pty_session::screen_has(std::string_view text) const {
  for (int r = 0; r < rows_; ++r) {
    if (row(r).find(text) != std::string::npos) return true;
  }
  return false;
}

bool pty_session::wait_for_text(std::string_view text, int timeout_ms) {
  return wait_for([&] { return screen_has(text); }, timeout_ms);
}

void pty_session::settle(int ms) {
  const auto deadline = steady::now() + std::chrono::milliseconds(ms);
  while (ms_left(deadline) > 0) pump(ms_left(deadline));
}

std::string pty_session::row(int r) const {
  std::string s;
  // Each empty cell gives a space, so an all-ASCII row is always columns_ characters long,
  // trailing blanks included.
  for (int c = 0; c < columns_; ++c) s += cell(r, c).text;
  return s;
}

pty_session::cell_info pty_session::cell(int r, int c) const {
  VTermScreenCell sc{};
  cell_info info;
  // For a position libvterm refuses, the default info is returned: empty text and default colours.
  if (vterm_screen_get_cell(screen_, VTermPos{r, c}, &sc) == 0) return info;
  if (sc.chars[0] == 0) {
    info.text.push_back(' ');  // not = " ": GCC 12 -O2 warns falsely (-Wrestrict)
  } else {
    // A cell may hold a base character followed by combining characters; all of them are appended
    // in order.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && sc.chars[i] != 0; ++i) {
      append_utf8(static_cast<char32_t>(sc.chars[i]), info.text);
    }
  }
  info.fg = palette_index(sc.fg);
  info.bg = palette_index(sc.bg);
  info.blink = sc.attrs.blink != 0;
  return info;
}

std::optional<int> pty_session::wait_exit(int timeout_ms) {
  const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited_) {
    // WNOHANG keeps the loop pumping output while waiting, so a child still writing is not blocked
    // on a full terminal.
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      // exited_ stops the destructor from killing a reaped pid and makes later calls return the
      // stored status at once.
      exited_ = true;
      break;
    }
    const int left = ms_left(deadline);
    if (left == 0) return std::nullopt;
    pump(left < 20 ? left : 20);
  }
  // Picks up output written just before the exit.
  pump(0);
  return status_;
}

termios pty_session::modes() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

}  // namespace dialvet::testing
