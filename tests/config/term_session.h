// Runs a program on a pseudo-terminal of a given size, with a real terminal
// emulator (libvterm) reading everything it writes, so that tests can send
// keys and then look at the text and colours of every cell.
//
// Waits are event-driven: the session reads the program's output until a
// condition on the emulated screen holds, or a (generous) timeout passes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace dvconfig_test {

using namespace std::chrono_literals;

// Key sequences of an xterm in keypad-transmit mode.
inline constexpr std::string_view k_enter = "\r";
inline constexpr std::string_view k_esc = "\x1b";
inline constexpr std::string_view k_f1 = "\x1bOP";
inline constexpr std::string_view k_up = "\x1bOA";
inline constexpr std::string_view k_down = "\x1bOB";
inline constexpr std::string_view k_right = "\x1bOC";
inline constexpr std::string_view k_left = "\x1bOD";
inline constexpr std::string_view k_backspace = "\x7f";

inline constexpr auto default_wait = 15s;

// A cell's look: colours are terminal colour indexes (0-15), -1 for the
// terminal's default colour.
struct cell_look {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
  bool operator==(const cell_look&) const = default;
};

struct session_options {
  std::string program;
  std::string directory;  // the program's current directory
  int rows = 25;
  int cols = 80;
  // Environment entries added to (or, with an empty optional, removed from)
  // this process's environment for the child.
  std::map<std::string, std::optional<std::string>> env;
};

class term_session {
 public:
  explicit term_session(const session_options& options);
  ~term_session();
  term_session(const term_session&) = delete;
  term_session& operator=(const term_session&) = delete;

  void send(std::string_view keys);
  // Resizes the terminal; the program gets SIGWINCH.
  void resize(int rows, int cols);

  // Reads output until `done` holds; false after `timeout`.
  [[nodiscard]] bool wait_for(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout = default_wait);
  [[nodiscard]] bool wait_text(int row, int col, std::string_view text,
                               std::chrono::milliseconds timeout = default_wait);
  // Waits for the program to end; its exit code, or nullopt on timeout or
  // when it died by a signal.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout = default_wait);

  // The text of `len` cells from (row, col); characters outside ASCII are
  // written as UTF-8.
  std::string text(int row, int col, int len) const;
  std::string row_text(int row) const { return text(row, 0, cols_); }
  char32_t char_at(int row, int col) const;
  cell_look look(int row, int col) const;
  // The whole screen, for failure messages.
  std::string dump() const;
  // Everything the program wrote, as raw bytes.
  const std::string& raw_output() const { return raw_; }

 private:
  // Reads what is available within `slice`; false when the terminal closed.
  bool pump(std::chrono::milliseconds slice);
  void reap(bool block);
  // Reads until the program's output pauses.
  bool settle();

  int master_ = -1;
  pid_t child_ = -1;
  std::optional<int> exit_status_;  // raw waitpid status
  bool closed_ = false;
  int rows_;
  int cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string raw_;
};

}  // namespace dvconfig_test
