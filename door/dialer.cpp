#include "door/dialer.h"

#include <string>

#include "door/activity_log.h"
#include "door/dial_rules.h"
#include "door/phone_number.h"
#include "runtime/console.h"
#include "runtime/door_context.h"

namespace dialvet {
namespace {

// Texts of the dialer's error records (at most 31 characters) and of the
// matching notes on the local screen.
constexpr std::string_view kUnsafeNumberLog = "Number not all digits, no dial";
constexpr std::string_view kTooLongLog = "Dial command too long, no dial";
constexpr std::string_view kUnsafeNumberLocal =
    "\r\nThe number to call holds characters other than digits; not dialled.\r\n";
constexpr std::string_view kTooLongLocal =
    "\r\nThe modem string leaves no room for the number; not dialled.\r\n";

// Result words, searched for in this order.
constexpr std::string_view kConnect = "CONNECT";
constexpr std::string_view kBusy = "BUSY";
constexpr std::string_view kVoice = "VOICE";

// Waits in ticks.
constexpr unsigned kDtrLowTicks = 72;
constexpr unsigned kAfterHangUpTicks = 9;
constexpr unsigned kRingClearTicks = 18;
constexpr int kCarrierPolls = 1080;
constexpr unsigned kTicksPerSecond = 18;
constexpr unsigned kReplyPauseTicks = 18;

constexpr std::size_t kReplyCapacity = 100;
constexpr std::size_t kCountedLength = 255;

// What the dial command appends to modem_string: the digits as the rules
// (or, without rules, the door's fixed form) say, and a carriage return.
std::string dial_suffix(const door_context& ctx, const dial_rules& rules) {
  const phone_number number(ctx.verify.dial_number.view());
  const bool zone = ctx.verify.zone_call != 0;
  const std::string_view area = ctx.config.area_code.view();
  std::string s = rules.present()
                      ? rules.dial_digits(number,
                                          classify(number, ctx.verify.long_distance_call != 0,
                                                   zone, area),
                                          zone, area)
                      : fixed_dial_digits(number, zone, area);
  s += '\r';
  return s;
}

// Room for the whole command: modem_string's own storage without rules,
// the longer limit of a rules file with them (carriage return not counted).
std::size_t command_room(const door_context& ctx, const dial_rules& rules) {
  return rules.present() ? dial_rules::command_limit + 1 : ctx.config.modem_string.capacity;
}

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Result words that end a try without carrier, as a Hayes modem gives them
// on a line of their own.
constexpr std::string_view kFailureWords[] = {"BUSY", "NO CARRIER", "NO ANSWER", "NO DIALTONE",
                                              "NO DIAL TONE", "ERROR"};

enum class carrier_wait { carrier, busy, failed, timed_out };

bool starts_with_nocase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (fold(text[i]) != fold(word[i])) return false;
  }
  return true;
}

// The result word a reply line holds: BUSY, another failure word, CONNECT,
// or none (an echo, OK, an empty line). `word` is set to the failure word.
enum class line_word { none, connect, busy, failed };

line_word classify(std::string_view line, std::string_view& word) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\0')) line.remove_prefix(1);
  if (starts_with_nocase(line, kConnect)) return line_word::connect;
  for (std::string_view w : kFailureWords) {
    if (!starts_with_nocase(line, w)) continue;
    // The word itself, not the start of a longer one.
    const std::string_view rest = line.substr(w.size());
    if (!rest.empty() && rest.front() != ' ') continue;
    word = w;
    return w == kBusy ? line_word::busy : line_word::failed;
  }
  return line_word::none;
}

// Waits up to kCarrierPolls ticks for carrier after the dial command,
// reading the modem's result lines meanwhile: a failure word ends the wait
// at once. On a line without carrier detect, CONNECT stands for carrier.
// A CONNECT line taken from the ring, and a line not yet complete when
// carrier comes, are kept in `heard` for the reply reader.
carrier_wait wait_for_carrier(door_context& ctx, std::string& heard, std::string_view& word) {
  const bool detects = ctx.port.reports_carrier();
  std::string line;
  for (int poll = 0; poll < kCarrierPolls; ++poll) {
    ctx.clk().wait_ticks(1);
    if (detects && ctx.port.carrier_present()) {
      heard += line;
      return carrier_wait::carrier;
    }
    for (int b = ctx.port.modem_get_char(); b >= 0; b = ctx.port.modem_get_char()) {
      if (b != '\r' && b != '\n') {
        if (line.size() < kReplyCapacity) line += static_cast<char>(b);
        continue;
      }
      const line_word w = classify(line, word);
      if (w == line_word::connect) heard += line + "\r\n";
      line.clear();
      if (w == line_word::busy) return carrier_wait::busy;
      if (w == line_word::failed) return carrier_wait::failed;
      if (w == line_word::connect && !detects) return carrier_wait::carrier;
    }
  }
  return carrier_wait::timed_out;
}

// How one attempt ended, as the verification history names it.
std::string_view attempt_result(carrier_wait w, std::string_view word) {
  switch (w) {
    case carrier_wait::carrier:
      return "carrier";
    case carrier_wait::busy:
      return "busy";
    case carrier_wait::timed_out:
      return "no-result";
    case carrier_wait::failed:
      break;
  }
  if (word == "NO CARRIER") return "no-carrier";
  if (word == "NO ANSWER") return "no-answer";
  if (word == "ERROR") return "error";
  return "no-dialtone";
}

}  // namespace

int find_text_nocase(std::string_view pattern, std::string_view text) {
  pattern = pattern.substr(0, kCountedLength);
  text = text.substr(0, kCountedLength);
  if (pattern.empty() || text.empty() || pattern.size() > text.size()) return 0;
  for (std::size_t start = 0; start + pattern.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < pattern.size() && fold(pattern[i]) == fold(text[start + i])) ++i;
    if (i == pattern.size()) return static_cast<int>(start + 1);
  }
  return 0;
}

int read_modem_reply(door_context& ctx, modem_reply& reply) { return read_reply_after(ctx, {}, reply); }

int read_reply_after(door_context& ctx, std::string_view heard, modem_reply& reply) {
  reply.clear();
  if (heard.empty() && ctx.port.receive_empty()) return 0;
  ctx.clk().wait_ticks(kReplyPauseTicks);
  std::string text(heard.substr(0, kReplyCapacity));
  while (text.size() < kReplyCapacity) {
    const int b = ctx.port.modem_get_char();
    if (b < 0) break;
    // A NUL would end the reply as text; line noise is not allowed to hide
    // the result word after it.
    if (b != 0) text += static_cast<char>(b);
  }
  (void)reply.assign(text);
  return 1;
}

int dial_back(door_context& ctx) { return dial_back(ctx, dial_rules{}); }

int dial_back(door_context& ctx, const dial_rules& rules) {
  if (ctx.call.local_mode != 0) return 1;                   // 1

  // Checked before the caller's call is dropped: a number that cannot be
  // dialled safely leaves the caller on line.
  // Only digits may reach the modem from the caller's number: anything else
  // (a ';', a ',' or an 'S=' register setting) would be a modem command.
  if (!phone_number(ctx.verify.dial_number.view()).dialable()) {
    local_write(ctx, kUnsafeNumberLocal);
    log_event(ctx, dial_error::unsafe_number, kUnsafeNumberLog);
    return 0;
  }
  const std::string suffix = dial_suffix(ctx, rules);
  if (ctx.config.modem_string.size() + suffix.size() > command_room(ctx, rules)) {
    local_write(ctx, kTooLongLocal);
    log_event(ctx, dial_error::command_too_long, kTooLongLog);
    return 0;
  }

  ctx.port.set_command_mode(true);  // from the hang-up on, text would be commands
  ctx.port.set_dtr(0);                                      // 2
  ctx.port.send_command(hook_off_command);                  // 3
  log_event(ctx, event::drop_to_callback);                  // 4
  // 5: built in modem_string's storage when it fits there (always without
  // rules: checked above).
  const std::string command = ctx.config.modem_string.str() + suffix;
  if (command.size() <= ctx.config.modem_string.capacity) {
    (void)ctx.config.modem_string.append(suffix);
  }
  ctx.clk().wait_ticks(kDtrLowTicks);                       // 6
  ctx.port.set_dtr(1);                                      // 7
  ctx.port.send_command(hook_on_command);                   // 8
  ctx.clk().wait_ticks(kAfterHangUpTicks);
  local_write(ctx, command);                                // 9
  local_write(ctx, "\n");

  bool carrier = false;
  bool last_busy = false;  // the last try's BUSY is already in the caller log
  std::string heard;  // CONNECT taken from the ring while waiting for carrier
  for (int attempt = 0; attempt < ctx.config.num_tries && !carrier; ++attempt) {  // 10
    if (ctx.port.ring_detected()) {
      ctx.port.send_command(hook_off_command);
      ctx.clk().wait_ticks(kRingClearTicks);
      ctx.port.send_command(hook_on_command);
      ctx.clk().wait_ticks(kRingClearTicks);
    }
    // What the modem said before (the hang-up's NO CARRIER, OK) is not
    // the answer to this dial.
    ctx.port.flush_receive();
    ctx.port.send_command(command);
    if (ctx.dial_attempt_started) ctx.dial_attempt_started();
    std::string_view word;
    const carrier_wait w = wait_for_carrier(ctx, heard, word);
    if (ctx.dial_attempt_ended) ctx.dial_attempt_ended(attempt_result(w, word));
    last_busy = w == carrier_wait::busy;
    if (last_busy) log_event(ctx, event::busy);
    carrier = w == carrier_wait::carrier;
    if (!carrier) {
      ctx.port.flush_receive();
      heard.clear();
    }
  }
  if (!carrier) {                                           // 12
    if (!last_busy) log_event(ctx, event::no_answer);
    return 0;
  }

  if (ctx.config.connect_wait > 0) {                        // 11
    ctx.clk().wait_ticks(static_cast<unsigned>(ctx.config.connect_wait) * kTicksPerSecond);
  }
  modem_reply reply;
  (void)read_reply_after(ctx, heard, reply);
  if (find_text_nocase(kConnect, reply.view()) != 0) {
    log_event(ctx, event::connected);
    ctx.port.set_command_mode(false);
    return 1;
  }
  if (find_text_nocase(kBusy, reply.view()) != 0) {
    log_event(ctx, event::busy);
    return 0;
  }
  if (find_text_nocase(kVoice, reply.view()) != 0) {
    log_event(ctx, event::voice);
    return 0;
  }
  log_event(ctx, event::no_answer);
  return 0;
}

}  // namespace dialvet
