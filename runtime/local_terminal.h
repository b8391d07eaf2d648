// The sysop's local screen and keyboard.
//
// The door writes code page 437 bytes and ANSI/VT escape sequences to the
// local screen, and reads local keys as the codes the door knows: the ASCII
// code of a key that has one, otherwise 256 + the PC scan code (F1-F10 are
// 315-324, Home 327, Up 328, PgUp 329, End 335, Down 336, PgDn 337,
// Ctrl-F10 359). Implementations: the POSIX terminal (raw mode, restored on
// every way out) and in-memory fakes for tests.
#pragma once

#include <optional>
#include <string_view>

namespace dialvet {

// Key codes of keys without an ASCII code: 256 + scan code.
namespace key {
inline constexpr int f1 = 256 + 0x3B;
inline constexpr int f5 = 256 + 0x3F;
inline constexpr int f8 = 256 + 0x42;
inline constexpr int f10 = 256 + 0x44;
inline constexpr int home = 256 + 0x47;
inline constexpr int up = 256 + 0x48;
inline constexpr int page_up = 256 + 0x49;
inline constexpr int end = 256 + 0x4F;
inline constexpr int down = 256 + 0x50;
inline constexpr int page_down = 256 + 0x51;
inline constexpr int ctrl_f10 = 256 + 0x67;
}  // namespace key

class local_terminal {
 public:
  virtual ~local_terminal() = default;

  // Writes bytes (code page 437 text and escape sequences) to the screen.
  // Output to the caller area cannot reach the status rows.
  virtual void write(std::string_view bytes) = 0;
  // Writes the status rows themselves (absolute positions on the last two
  // rows, cursor saved and restored around them).
  virtual void write_status(std::string_view bytes) { write(bytes); }
  // The code of the next waiting key without taking it; nullopt when none.
  virtual std::optional<int> peek_key() = 0;
  // Takes the next key; waits until one arrives.
  virtual int read_key() = 0;
  // Starts (frequency > 0) or stops (0) the local speaker.
  virtual void sound(int frequency_hz) = 0;
  // Runs the sysop's shell with the terminal in its normal mode, in the
  // current directory, and puts the terminal back in the door's mode.
  virtual void run_shell() = 0;
  // Takes the screen over for the door (raw mode, the caller area as the
  // scrolling region) and gives it back; leave_door_mode also runs on every
  // way out of the process. Both may be called more than once.
  virtual void enter_door_mode() {}
  virtual void leave_door_mode() {}
  // True once after the screen's size has changed (rows() and columns() are
  // the new size, the caller area already fits it); the door then redraws
  // its status rows.
  virtual bool take_resize() { return false; }
  // True when there is no terminal (output discarded, no keys ever).
  virtual bool headless() const { return false; }
  // Rows and columns of the screen (25 x 80 for the standard layout).
  virtual int rows() const { return 25; }
  virtual int columns() const { return 80; }
};

}  // namespace dialvet
