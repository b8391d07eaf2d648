// call_history: the door's own verification history, DIALVET.HIS in the BBS
// main directory beside the door file, one JSON object per line and per
// verification run, for the sysop and dvreport.
//
// A line (fields always present, in this order; texts are JSON strings,
// pure ASCII: other characters of the board's code page 437 as \uXXXX):
//
//   time            entry into the door, local time with its offset,
//                   "2026-12-13T09:05:00+01:00"
//   node            the node number from the drop file
//   caller          the caller's name
//   home_before, business_before   the numbers the drop file gave
//   home, business  the numbers at the end (after the caller's changes)
//   number          the number chosen for the call-back, "" when none was
//   class           "local", "same-area", "other-area", "zone", or ""
//   screening       "passed" (to the dial-back), "nocall", "long-distance",
//                   "zone", "other-caller", "user-file", "hours",
//                   "already-verified", or "" when the run ended before it
//   dials           [{"time": ..., "result": R, "seconds": n}]: one per
//                   dial attempt of the dial-back, from its dial command
//                   to its end, R "connect", "busy", "voice", "no-connect"
//                   (carrier came but no CONNECT followed), the modem's
//                   own "no-carrier", "no-answer", "no-dialtone", "error",
//                   "no-result" (nothing within the wait); "not-dialled"
//                   (the number or command could not be dialled), "local"
//                   (a local call, nothing dialled)
//   password_tries  passwords typed after the call-back
//   outcome         "verified", "busy", "no-connect" (the last attempt
//                   ended without a connection for any reason but busy or
//                   voice), "voice",
//                   "wrong-password", "nocall", "long-distance", "zone",
//                   "other-caller", "user-file", "hours", "already-verified",
//                   "not-dialled", "error" (files or the save), or "ended"
//                   (carrier lost, time up, the sysop sent the caller back)
//   seconds         from entry into the door to the end of the run
//
// No password is ever written.
//
// Several nodes append to the one file: each line is one write() on a
// descriptor opened with O_APPEND, as the caller log's records are, so
// lines never interleave; a missing file is created by the open (never
// truncated) and the directory synced. Lines are not synced one by one. A
// history that cannot be written is left alone: the door never stops for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialvet {

class door_context;

inline constexpr std::string_view history_file_name = "DIALVET.HIS";

struct dial_attempt {
  std::string time;
  std::string result;
  std::int64_t seconds = 0;

  bool operator==(const dial_attempt&) const = default;
};

struct history_entry {
  std::string time;
  int node = 0;
  std::string caller;
  std::string home_before;
  std::string business_before;
  std::string home;
  std::string business;
  std::string number;
  std::string number_class;
  std::string screening;
  std::vector<dial_attempt> dials;
  int password_tries = 0;
  std::string outcome;
  std::int64_t seconds = 0;

  bool operator==(const history_entry&) const = default;
};

// Local time of calendar second `seconds` with its offset from UTC.
[[nodiscard]] std::string iso_local_time(std::int64_t seconds);

// The line for `e`, ending in "\n". Texts are taken as code page 437.
[[nodiscard]] std::string history_line(const history_entry& e);

// Reads one line; nullopt with `error` set when it is not a history line
// (texts come back as UTF-8).
[[nodiscard]] std::optional<history_entry> parse_history_line(std::string_view line,
                                                              std::string& error);

// Appends `line` to the file at `path` with one write. False on failure.
bool append_history_line(const std::string& path, std::string_view line);

// Watches one verification run and writes its line when it is destroyed,
// however the run ends (an exit unwinding through it included). While it
// exists it is told every caller-log event (door_context::event_logged).
class history_recorder {
 public:
  explicit history_recorder(door_context& ctx);
  ~history_recorder();
  history_recorder(const history_recorder&) = delete;
  history_recorder& operator=(const history_recorder&) = delete;

  // The number chosen, and its class once the screening let it through.
  void chose(std::string_view number) { entry_.number = std::string(number); }
  void screened(std::string_view screening, std::string_view number_class = {});
  // The dial-back returned `connected`.
  void dial_ended(bool connected);
  // What the line says so far (for tests).
  [[nodiscard]] const history_entry& entry() const { return entry_; }

 private:
  void on_event(int code);
  void attempt_started();
  void attempt_ended(std::string_view result);
  void finish();

  door_context& ctx_;
  history_entry entry_;
  std::int64_t start_ = 0;
  std::int64_t attempt_start_ = 0;
  bool dial_open_ = false;     // a dial-back is under way
  bool last_carrier_ = false;  // its last attempt brought carrier
  bool error_ = false;
  int uncaught_ = 0;
};

}  // namespace dialvet
