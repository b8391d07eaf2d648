// modemsim's Hayes-compatible modem, as a pure state machine: bytes and
// line changes in, bytes and modem-state changes out, time passed in as
// milliseconds. No sockets, no threads, no clock of its own.
//
// The modem has two sides: the DTE (the computer on its serial port, here
// the door over RFC 2217) and the far end (the telephone line: a scripted
// caller or a person at a terminal). It starts on line with a caller (or
// idle), hangs up when DTR drops, answers AT, ATZ, ATE0/1, ATV0/1 (verbose
// or numeric result codes), ATQ0/1 (quiet), ATI, ATX, ATL, ATM, ATS (S0 is
// auto-answer after that many rings, S2 the escape character, S12 the guard
// time in 1/50 s), AT&C, AT&D, ATA, ATO, ATH0, ATH1 and ATD, rings when told
// to, and on a dial gives the next of its chosen outcomes after the
// outcome's delay. A failed dial (BUSY, NO ANSWER, NO DIALTONE, ...) is
// reported without carrier ever rising. On line, "+++" with the guard time
// of silence before and after it returns to command mode with the call kept
// ("OK"); ATO goes back on line, ATH0 ends the call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialvet::modemsim {

// Modem status bits as a UART's modem status register has them.
namespace msr {
inline constexpr std::uint8_t dcts = 0x01;
inline constexpr std::uint8_t teri = 0x04;
inline constexpr std::uint8_t ddcd = 0x08;
inline constexpr std::uint8_t cts = 0x10;
inline constexpr std::uint8_t dsr = 0x20;
inline constexpr std::uint8_t ri = 0x40;
inline constexpr std::uint8_t dcd = 0x80;
}  // namespace msr

enum class outcome_kind { connect, busy, voice, no_carrier, no_answer, no_dialtone };

struct dial_outcome {
  outcome_kind kind = outcome_kind::connect;
  int delay_ms = 500;       // from the dial command to the result
  std::string result;       // result text; empty: the kind's usual text
  bool ring_after = false;  // an incoming call rings after this result
};

// "KIND[:DELAY_MS[:TEXT]]" with KIND connect, busy, voice, no-carrier,
// no-answer or no-dialtone, optionally prefixed "ring+" for ring_after; nullopt when bad.
std::optional<dial_outcome> parse_outcome(std::string_view text);
// The usual result text of a kind ("CONNECT 2400", "BUSY", ...).
std::string_view default_result(outcome_kind kind);

struct modem_settings {
  bool start_online = true;   // a caller is on line at the start
  bool dcd_always = false;    // &C0: DCD on whatever the line does
  std::vector<dial_outcome> outcomes;  // one per dial, the last repeats
  int ring_on_ms = 400;
  int ring_off_ms = 400;
  int rings = 8;               // rings before an unanswered call gives up
};

// Things the modem does; the server turns them into bytes on sockets and
// the test or the operator reads them as events.
class modem_output {
 public:
  virtual ~modem_output() = default;
  virtual void to_dte(std::string_view bytes) = 0;
  // The modem status register changed: new levels and delta bits.
  virtual void modem_state(std::uint8_t value) = 0;
  virtual void to_far_end(std::string_view bytes) = 0;
  // A call event: "dial" (detail: the dial string), "connect", "busy",
  // "voice", "no-carrier", "no-answer", "hang-up" (the DTE ended the call),
  // "caller-hang-up", "ring", "ring-answered", "ring-stopped",
  // "command" (detail: the command line).
  virtual void call_event(std::string_view kind, std::string_view detail) = 0;
};

class hayes_modem {
 public:
  hayes_modem(modem_settings settings, modem_output& out);

  void begin(std::int64_t now_ms);
  void from_dte(std::string_view bytes, std::int64_t now_ms);
  void set_dtr(bool on, std::int64_t now_ms);
  void from_far_end(std::string_view bytes);
  void far_end_hangs_up(std::int64_t now_ms);
  // An incoming call starts ringing (ignored while on line or off hook).
  void ring(std::int64_t now_ms);
  // Raises or lowers CTS (flow control toward the DTE).
  void set_cts(bool on);
  // Runs what is due by now_ms.
  void advance(std::int64_t now_ms);
  std::optional<std::int64_t> next_deadline() const;

  std::uint8_t status() const;
  bool online() const { return state_ == state::online; }
  // On a call, on line or in command mode after "+++".
  bool in_call() const { return state_ == state::online || state_ == state::online_command; }
  bool dtr() const { return dtr_; }
  bool off_hook() const { return off_hook_; }
  bool ringing() const { return ringing_; }

 private:
  enum class state { command, dialling, online, online_command };
  void command_byte(char c, std::int64_t now_ms);
  void online_byte(char c, std::int64_t now_ms);
  void answer_call();
  int guard_ms() const { return s_[12] * 20; }
  void command_line(std::string line, std::int64_t now_ms);
  void result(std::string_view text);
  void set_lines(bool dcd, bool ri);
  void end_call(std::string_view why, bool say_no_carrier);
  void dial(std::string dial_string, std::int64_t now_ms);
  void finish_dial(std::int64_t now_ms);
  void stop_ringing(std::string_view why);

  modem_settings settings_;
  modem_output& out_;
  state state_ = state::command;
  bool dtr_ = true;
  bool off_hook_ = false;
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int s_[100] = {};
  std::int64_t last_dte_ms_ = -1000000;  // when the DTE last sent a byte
  int pluses_ = 0;                       // escape characters after a silence
  std::int64_t escape_due_ = 0;
  int rings_counted_ = 0;
  bool dcd_always_ = false;
  bool dcd_ = false;
  bool ri_ = false;
  bool cts_ = true;
  std::string line_;
  bool line_started_ = false;  // "A" seen
  std::size_t dials_ = 0;
  dial_outcome pending_;
  std::int64_t dial_due_ = 0;
  bool ringing_ = false;
  int rings_left_ = 0;
  std::int64_t ring_due_ = 0;
};

}  // namespace dialvet::modemsim
