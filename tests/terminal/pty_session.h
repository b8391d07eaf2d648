// A program run in a pseudo-terminal whose output is rendered by a real
// terminal emulator (libvterm), for tests that look at the screen the sysop
// would see. Waits are event-driven with a deadline; nothing sleeps blindly.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace dialvet::testing {

class pty_session {
 public:
  struct options {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;  // set in the child
    int rows = 25;
    int columns = 80;
  };
  struct cell_info {
    std::string text;  // UTF-8; " " for an empty cell
    int fg = -1;       // palette index, -1 for the default colour
    int bg = -1;
    bool blink = false;
  };

  explicit pty_session(const options& opt);
  ~pty_session();
  pty_session(const pty_session&) = delete;
  pty_session& operator=(const pty_session&) = delete;

  void send(std::string_view bytes);
  // Renders output until pred holds or the deadline passes.
  bool wait_for(const std::function<bool()>& pred, int timeout_ms = 5000);
  bool wait_for_text(std::string_view text, int timeout_ms = 5000);
  // Renders whatever arrives within ms (for "nothing more happens" checks).
  void settle(int ms);
  bool screen_has(std::string_view text) const;

  std::string row(int r) const;  // the row's characters, UTF-8, full width
  cell_info cell(int r, int c) const;
  // Resizes the terminal (emulator and pseudo-terminal; the program gets
  // SIGWINCH).
  void resize(int rows, int columns);
  // Feeds bytes to the emulator as if the program had written them.
  void render(std::string_view bytes);

  // The child's wait status once it has ended, or nullopt at the deadline.
  std::optional<int> wait_exit(int timeout_ms = 5000);
  pid_t pid() const { return pid_; }
  termios modes() const;           // the terminal's modes now
  const termios& initial() const { return initial_; }
  const std::string& raw() const { return raw_; }  // every byte the program wrote

 private:
  void pump(int timeout_ms);

  int master_ = -1;
  int slave_ = -1;  // kept open so the modes outlive the child
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  termios initial_{};
  int rows_;
  int columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string raw_;
};

}  // namespace dialvet::testing
