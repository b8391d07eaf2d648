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

int read_modem_reply(door_context& ctx, modem_reply& reply) {
  reply.clear();
  if (ctx.port.receive_empty()) return 0;
  ctx.clk().wait_ticks(kReplyPauseTicks);
  std::string text;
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

  ctx.port.set_dtr(0);                                      // 2
  ctx.port.modem_put_string(hook_off_command);              // 3
  log_event(ctx, event::drop_to_callback);                  // 4
  // 5: built in modem_string's storage when it fits there (always without
  // rules: checked above).
  const std::string command = ctx.config.modem_string.str() + suffix;
  if (command.size() <= ctx.config.modem_string.capacity) {
    (void)ctx.config.modem_string.append(suffix);
  }
  ctx.clk().wait_ticks(kDtrLowTicks);                       // 6
  ctx.port.set_dtr(1);                                      // 7
  ctx.port.modem_put_string(hook_on_command);               // 8
  ctx.clk().wait_ticks(kAfterHangUpTicks);
  local_write(ctx, command);                                // 9
  local_write(ctx, "\n");

  bool carrier = false;
  for (int attempt = 0; attempt < ctx.config.num_tries && !carrier; ++attempt) {  // 10
    if (ctx.port.ring_detected()) {
      ctx.port.modem_put_string(hook_off_command);
      ctx.clk().wait_ticks(kRingClearTicks);
      ctx.port.modem_put_string(hook_on_command);
      ctx.clk().wait_ticks(kRingClearTicks);
    }
    ctx.port.modem_put_string(command);
    for (int poll = 0; poll < kCarrierPolls; ++poll) {
      ctx.clk().wait_ticks(1);
      if (ctx.port.carrier_present()) {
        carrier = true;
        break;
      }
    }
    if (!carrier) ctx.port.flush_receive();
  }
  if (!carrier) return 0;                                   // 12

  if (ctx.config.connect_wait > 0) {                        // 11
    ctx.clk().wait_ticks(static_cast<unsigned>(ctx.config.connect_wait) * kTicksPerSecond);
  }
  modem_reply reply;
  (void)read_modem_reply(ctx, reply);
  if (find_text_nocase(kConnect, reply.view()) != 0) {
    log_event(ctx, event::connected);
    return 1;
  }
  if (find_text_nocase(kBusy, reply.view()) != 0) {
    log_event(ctx, event::busy);
    return 0;
  }
  if (find_text_nocase(kVoice, reply.view()) != 0) {
    log_event(ctx, event::voice);
  }
  return 0;
}

}  // namespace dialvet
