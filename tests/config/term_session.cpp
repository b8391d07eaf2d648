/*
 * Runs a program on a pseudo-terminal made by forkpty and feeds everything it writes into a
 * libvterm screen, which the query methods then read cell by cell. pump is the only reader of the
 * master descriptor: each chunk goes both to raw_ and to the emulator, and a read that ends other
 * than with EAGAIN or EINTR sets closed_ for good. wait_for, settle, wait_exit and resize all read
 * through pump, while reap stores the child's waitpid status once in exit_status_. Bytes the
 * emulator itself produces go back to the program through write_back on the same descriptor.
 */
#include "term_session.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <stdexcept>
#include <vector>

// Read by child_environment, which copies this process's environment for the child.
extern char** environ;

namespace dvconfig_test {
namespace {

// Encodes one code point as one to four UTF-8 bytes; for example U+00FC is below 0x800, giving
// 0xC0|(0xFC>>6) = 0xC3 and 0x80|(0xFC&0x3F) = 0xBC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Builds the child's environment as NAME=VALUE strings: the current environment, then forced TERM,
// LANG and LC_ALL so the program writes xterm sequences and UTF-8 the emulator understands, with
// KOVCOLOR, LINES and COLUMNS removed so the size comes only from the pty.
std::vector<std::string> child_environment(const session_options& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    // Entries without '=' are dropped; for a repeated name the later entry wins.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["TERM"] = "xterm-256color";
  env["LANG"] = "C.UTF-8";
  env["LC_ALL"] = "C.UTF-8";
  env.erase("KOVCOLOR");
  env.erase("LINES");
  env.erase("COLUMNS");
  // Applied last, so a test can override or remove even the forced values.
  for (const auto& [name, value] : options.env) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  // The map yields the entries sorted by name.
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// libvterm's output callback; user points at master_. It retries on EINTR but stops on any other
// failure or zero-length write, including EAGAIN on the non-blocking descriptor, and drops the
// rest of the bytes.
void write_back(const char* bytes, size_t len, void* user) {
  const int fd = *static_cast<int*>(user);
  while (len > 0) {
    const ssize_t n = ::write(fd, bytes, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    len -= static_cast<size_t>(n);
  }
}

// Returns -1 for the default colour of the side asked about, the palette index for an indexed
// colour, and -2 for an RGB colour.
int colour_index(const VTermColor& c, bool foreground) {
  if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&c)) return -1;
  if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;  // a colour given as RGB: not something these tests expect
}

}  // namespace

term_session::term_session(const session_options& options) : rows_(options.rows), cols_(options.cols) {
  const std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must stay alive until execve; the const_cast only
  // fits execve's signature.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(options.program.c_str()), nullptr};

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  // The window size is set before the child runs, so the program sees rows by cols from the start.
  child_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (child_ < 0) throw std::runtime_error("forkpty failed");
  if (child_ == 0) {
    // In the child only _exit may follow: 126 when the directory change fails, 127 when execve
    // fails; wait_exit reports these codes.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    execve(options.program.c_str(), argv, envp.data());
    _exit(127);
  }
  // Non-blocking, so pump's read loop ends with EAGAIN instead of blocking and send can wait with
  // poll.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  // Passes the address of master_, which lives as long as the session.
  vterm_output_set_callback(vt_, write_back, &master_);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

// Kills and waits for a child whose status has not been collected, so no zombie is left; the
// descriptor and emulator are freed after.
term_session::~term_session() {
  if (child_ > 0 && !exit_status_) {
    kill(child_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

// Does nothing once a status is stored or when there is no child; with WNOHANG a still-running
// child makes waitpid return 0, leaving exit_status_ empty.
void term_session::reap(bool block) {
  if (exit_status_ || child_ <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == child_) exit_status_ = status;
}

// Writes all of keys; on EAGAIN or EINTR it waits up to 100 ms for room and retries, and on any
// other failure it stops without reporting.
void term_session::send(std::string_view keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

// Waits up to slice for data, then drains until EAGAIN; a poll timeout or poll error returns true
// with nothing read.
bool term_session::pump(std::chrono::milliseconds slice) {
  if (closed_) return false;
  pollfd p{master_, POLLIN, 0};
  const int r = poll(&p, 1, static_cast<int>(slice.count()));
  if (r <= 0) return true;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      raw_.append(buf, static_cast<std::size_t>(n));
      vterm_input_write(vt_, buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    closed_ = true;  // EIO: the child's side of the terminal is gone
    return false;
  }
}

// done is checked, the output is let settle, and done is checked again, so a half-drawn update
// that matched briefly is not accepted; reads go in slices of at most 50 ms, and when the terminal
// closes the last value of done is the answer.
bool term_session::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A screen update can arrive in pieces: a condition counts only once the
    // output has paused.
    if (done() && settle() && done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (!pump(std::min(left, std::chrono::milliseconds(50)))) {
      return done();
    }
  }
}

// Pumps in 40 ms slices until one slice brings no bytes or the terminal closes, for at most 100
// slices (about 4 s of steady output); it returns true in every case.
bool term_session::settle() {
  const auto quiet = std::chrono::milliseconds(40);
  for (int i = 0; i < 100; ++i) {
    const std::size_t before = raw_.size();
    if (!pump(quiet)) return true;
    if (raw_.size() == before) return true;
  }
  return true;
}

// The lambda compares expected.size() cells, one cell per byte of expected, read through text;
// wait_for calls it only during this call, so the reference captures stay valid.
bool term_session::wait_text(int row, int col, std::string_view expected,
                             std::chrono::milliseconds timeout) {
  return wait_for([&] { return text(row, col, static_cast<int>(expected.size())) == expected; },
                  timeout);
}

// Pumps in 20 ms slices until reap stores a status; after the terminal closes it sleeps 10 ms
// between checks through poll with no descriptors, so the loop does not spin.
std::optional<int> term_session::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_status_) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (!pump(std::chrono::milliseconds(20))) {
      // The terminal's other side is closed; wait a little for the exit.
      reap(false);
      if (!exit_status_) poll(nullptr, 0, 10);
    }
    reap(false);
  }
  // Output still buffered after the exit is read so the screen shows the program's last writes;
  // the loop ends when the terminal closes or nothing more is readable.
  while (pump(std::chrono::milliseconds(0)) && !closed_) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  // Only a normal exit yields a code; death by a signal yields nullopt.
  if (WIFEXITED(*exit_status_)) return WEXITSTATUS(*exit_status_);
  return std::nullopt;
}

// Returns 0 when libvterm gives no cell for the position, a space for an empty cell, and otherwise
// only the cell's first code point.
char32_t term_session::char_at(int row, int col) const {
  VTermScreenCell cell;
  if (vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell) == 0) return 0;
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

// Clipped at the right edge by cols_; a position libvterm gives no cell for adds a NUL byte
// through char_at.
std::string term_session::text(int row, int col, int len) const {
  std::string out;
  for (int c = col; c < col + len && c < cols_; ++c) append_utf8(out, char_at(row, c));
  return out;
}

// A position without a cell gives the default cell_look; an RGB colour shows as -2.
cell_look term_session::look(int row, int col) const {
  VTermScreenCell cell;
  cell_look out;
  if (vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell) == 0) return out;
  out.fg = colour_index(cell.fg, true);
  out.bg = colour_index(cell.bg, false);
  out.bold = cell.attrs.bold != 0;
  out.reverse = cell.attrs.reverse != 0;
  return out;
}

// Starts with a newline so the screen begins on its own line in a failure message; each row ends
// in '|' so trailing blanks are visible.
std::string term_session::dump() const {
  std::string out = "\n";
  for (int r = 0; r < rows_; ++r) {
    out += row_text(r);
    out += "|\n";
  }
  return out;
}

// Output for the old size is read before the grid changes, and the emulator is resized before
// TIOCSWINSZ delivers SIGWINCH, so the program's redraw lands on a screen already of the new size.
void term_session::resize(int rows, int cols) {
  (void)pump(std::chrono::milliseconds(0));
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);
}

}  // namespace dvconfig_test
