// A local terminal for tests: records what the sysop sees and hands out
// keys that the test queued or that a script releases when the screen shows
// an expected text.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "runtime/local_terminal.h"

namespace dialvet::testing {

class fake_terminal final : public local_terminal {
 public:
  void write(std::string_view bytes) override { output.append(bytes); }
  std::optional<int> peek_key() override;
  int read_key() override;
  void sound(int frequency_hz) override { sounds.push_back(frequency_hz); }
  void run_shell() override { ++shell_runs; }
  void enter_door_mode() override {
    ++entered;
    in_door_mode = true;
  }
  void leave_door_mode() override {
    if (in_door_mode) ++left;
    in_door_mode = false;
  }
  bool headless() const override { return is_headless; }

  // Queues keys to be read now.
  void type(std::string_view text);
  void press(int code) { keys.push_back(code); }
  // When the screen output shows `expect` (after the previous step's point),
  // queue `text` (or `codes`). Steps run in order.
  void when(std::string expect, std::string text);
  void when_key(std::string expect, int code);
  // Runs the script against the output so far; called on every clock advance.
  void pump();
  bool script_done() const { return script_.empty(); }

  std::string output;
  std::deque<int> keys;
  std::vector<int> sounds;
  int shell_runs = 0;
  int entered = 0;
  int left = 0;
  bool in_door_mode = false;
  bool is_headless = false;

 private:
  struct step {
    std::string expect;
    std::vector<int> codes;
  };
  std::deque<step> script_;
  std::size_t seen_ = 0;  // output position after the last matched step
};

}  // namespace dialvet::testing
