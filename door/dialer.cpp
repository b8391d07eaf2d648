#include "door/dialer.h"

#include <string>

#include "door/activity_log.h"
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

// The positions of dial_number (AAA)EEE-NNNN that the dial command takes:
// the area code, the exchange and the line number.
constexpr int kDigitPositions[] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 12};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only digits may reach the modem from the caller's number: anything else
// (a ';', a ',' or an 'S=' register setting) would be a modem command.
bool number_is_dialable(const fixed_text<13>& number) {
  for (int p : kDigitPositions) {
    if (!is_digit(number[static_cast<std::size_t>(p)])) return false;
  }
  return true;
}

// What the dial command appends to modem_string: the long-distance prefix
// and area digits as the table of area code and zone call says, the seven
// digits of exchange and line number, and a carriage return.
std::string dial_suffix(const door_context& ctx) {
  const std::string_view number = ctx.verify.dial_number.view();
  const std::string_view area = number.substr(1, 3);
  const bool same_area = area == ctx.config.area_code.view();
  std::string s;
  if (!same_area && ctx.verify.zone_call == 0) {
    s += '1';
    s += area;
  } else if (ctx.verify.zone_call != 0) {
    s += '1';
  }
  s += number.substr(5, 3);
  s += number.substr(9, 4);
  s += '\r';
  return s;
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

int dial_back(door_context& ctx) {
  if (ctx.call.local_mode != 0) return 1;                   // 1

  // Checked before the caller's call is dropped: a number that cannot be
  // dialled safely leaves the caller on line.
  if (!number_is_dialable(ctx.verify.dial_number)) {
    local_write(ctx, kUnsafeNumberLocal);
    log_event(ctx, dial_error::unsafe_number, kUnsafeNumberLog);
    return 0;
  }
  const std::string suffix = dial_suffix(ctx);
  if (ctx.config.modem_string.size() + suffix.size() > ctx.config.modem_string.capacity) {
    local_write(ctx, kTooLongLocal);
    log_event(ctx, dial_error::command_too_long, kTooLongLog);
    return 0;
  }

  ctx.port.set_dtr(0);                                      // 2
  ctx.port.modem_put_string(hook_off_command);              // 3
  log_event(ctx, event::drop_to_callback);                  // 4
  (void)ctx.config.modem_string.append(suffix);             // 5 (fits: checked above)
  const std::string command = ctx.config.modem_string.str();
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
  if (!carrier) {                                           // 12
    log_event(ctx, event::no_answer);
    return 0;
  }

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
    return 0;
  }
  log_event(ctx, event::no_answer);
  return 0;
}

}  // namespace dialvet
