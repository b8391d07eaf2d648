/*
 * Provides the door's console. Output is written to the local terminal and, when the call is not
 * local, repeated to the modem. Input comes from the modem's receive ring first, then from the
 * sysop's keyboard. get_key is the single polling step: it also follows resizes, updates the
 * status clock, checks time left and serves sysop function keys. wait_key, input_line,
 * press_any_key and the paging prompt all loop over get_key. count_line runs on every line end and
 * keeps ctx.paging, which decides when a MORE or press-any-key prompt appears.
 */
#include "runtime/console.h"

#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/sysop_console.h"
#include "runtime/time_limits.h"

namespace dialvet {
namespace {

constexpr std::string_view kLostCarrier = "\r\n\r\nLost Carrier!\r\n";
constexpr std::string_view kPressAnsi =
    "\x1B[1;33;40mPress [\x1B[31mAny Key\x1B[33m] To Continue\x1B[0m ";
constexpr std::string_view kPressPlain = "Press [Any Key] To Continue ";
constexpr std::string_view kMoreAnsi0 =
    "\x1B[1;31;40mMORE - \x1B[33m[\x1B[31mY\x1B[33m]es, [\x1B[31mN\x1B[33m]o, "
    "[\x1B[31mC\x1B[33m]ontinous\x1B[0m ";
constexpr std::string_view kMorePlain0 = "MORE - [Y]es, [N]o, [C]ontinous ";
constexpr std::string_view kMoreAnsi1 =
    "\x1B[1;31;40mMORE - \x1B[33m[\x1B[31mY\x1B[33m]es, [\x1B[31mN\x1B[33m]o, "
    "[\x1B[31mC\x1B[33m]ontinous, [\x1B[31mR\x1B[33m]edisplay\x1B[0m ";
constexpr std::string_view kMorePlain1 = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";

// local_mode 0 means a remote caller; every modem write is guarded by this test.
bool remote(const door_context& ctx) { return ctx.call.local_mode == 0; }

void both(door_context& ctx, std::string_view bytes) {
  local_write(ctx, bytes);
  if (remote(ctx)) ctx.port.modem_put_string(bytes);
}

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Local key codes from 256 up are compared as code - 256; count_line takes matching keys through
// get_key while text is printed.
bool is_page_key(int code) {
  const int scan = code - 256;
  return scan == 0x47 || scan == 0x4F || scan == 0x51 || scan == 0x49 ||
         (scan >= 0x3B && scan <= 0x44);
}

}  // namespace

void local_write(door_context& ctx, std::string_view bytes) { ctx.term().write(bytes); }

void put_char(door_context& ctx, int ch) {
  const char c = static_cast<char>(ch);
  both(ctx, std::string_view(&c, 1));
  // Byte 10 counts as a line end for paging.
  if (ch == 10) count_line(ctx);
}

void put_text(door_context& ctx, std::string_view text, bool bell, bool newline) {
  both(ctx, text);
  if (newline) new_line(ctx, 1);
  // The bell goes only to the modem, after the text and any line end.
  if (bell && remote(ctx)) ctx.port.modem_put_char(0x07);
}

void new_line(door_context& ctx, int count) {
  for (int i = 0; i < count; ++i) {
    both(ctx, "\r\n");
    count_line(ctx);
  }
}

void send_ansi(door_context& ctx, std::string_view sequence) {
  if (ctx.call.ansi_graphics) both(ctx, sequence);
}

void clear_screen(door_context& ctx) {
  clear_local_area(ctx);
  // The local side is blanked by cursor sequences; the remote side gets a full clear, ESC [2J for
  // ANSI callers and a form feed otherwise.
  if (remote(ctx)) ctx.port.modem_put_string(ctx.call.ansi_graphics ? "\x1B[2J" : "\x0C");
}

void clear_local_area(door_context& ctx) {
  // Blank the caller area (rows 0-22) in grey on black and home the cursor;
  // the scrolling region keeps the status rows out of reach.
  std::string s = "\x1B[0m";
  const int rows = ctx.term().rows() - 2;
  for (int r = 1; r <= rows; ++r) s += "\x1B[" + std::to_string(r) + ";1H\x1B[2K";
  s += "\x1B[1;1H";
  local_write(ctx, s);
}

void backspace(door_context& ctx, int count) {
  for (int i = 0; i < count; ++i) both(ctx, "\x08 \x08");
}

void set_cursor_visible(door_context& ctx, bool visible) {
  local_write(ctx, visible ? "\x1B[?25h" : "\x1B[?25l");
}

void tone(door_context& ctx, int frequency_hz, unsigned duration_ticks) {
  if (frequency_hz > 0) ctx.term().sound(frequency_hz);
  // A duration of 0 still waits one tick, since wait_ticks needs n >= 1; sound(0) then stops the
  // tone, and a frequency of 0 or below gives only a silent pause.
  ctx.clk().wait_ticks(duration_ticks == 0 ? 1 : duration_ticks);
  ctx.term().sound(0);
}

int read_local_key(door_context& ctx) { return ctx.term().read_key(); }

int peek_key(door_context& ctx) {
  // Local codes of 256 and up read as 0 here, and nothing is taken from either side.
  if (auto k = ctx.term().peek_key()) return *k < 256 ? *k : 0;
  if (remote(ctx)) {
    const int b = ctx.port.peek_char();
    if (b >= 0) return b;
  }
  return 0;
}

int get_local_key(door_context& ctx) {
  // Peeking first means the call returns 0 at once when no key waits, rather than reading.
  if (!ctx.term().peek_key()) return 0;
  const int k = read_local_key(ctx);
  // Keys 1 to 254 are upper-cased unless chat is on; 0 and 255 are dropped.
  if (k >= 1 && k <= 254) return ctx.console.chat_active ? k : upper(k);
  if (k >= 256) return handle_sysop_key(ctx, k);
  return 0;
}

int get_key(door_context& ctx) {
  follow_resize(ctx);
  update_status_clock(ctx);
  check_time_left(ctx);
  if (remote(ctx)) {
    // Taking from the ring also checks the carrier, so a caller who hangs
    // up at a prompt is noticed at once, not after the inactivity limit.
    const int b = ctx.port.modem_get_char();
    // A 0 from the ring ends this poll with no key; a negative value lets the keyboard be tried.
    if (b == 0) return 0;
    if (b > 0) return ctx.console.chat_active ? b : upper(b);
  }
  return get_local_key(ctx);
}

int wait_key(door_context& ctx) {
  for (;;) {
    const int k = get_key(ctx);
    if (k != 0) return k;
    check_inactivity(ctx);
    ctx.clk().idle();
  }
}

// One blank fewer than size, e.g. fill_blanks(21) gives 20 blanks; 0 gives an empty string.
std::string fill_blanks(std::size_t size) { return std::string(size > 0 ? size - 1 : 0, ' '); }

std::string& trim_blanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void input_line(door_context& ctx, std::string& field) {
  send_ansi(ctx, ansi_white);
  // The prepared length caps input: typed characters overwrite blanks, backspace blanks the last
  // one, and keys past the end are ignored until 13 ends the line.
  const std::size_t length = field.size();
  std::size_t pos = 0;
  ctx.call.last_activity = ctx.clk().now();
  for (;;) {
    const int k = wait_key(ctx);
    if (k == -2) {
      send_ansi(ctx, ansi_white);
    } else if (k == 8) {
      if (pos > 0) {
        backspace(ctx, 1);
        --pos;
        field[pos] = ' ';
      }
    } else if (k == 13) {
      break;
    } else if (k >= 32 && k <= 126 && pos < length) {
      field[pos] = static_cast<char>(k);
      const char c = static_cast<char>(k);
      local_write(ctx, std::string_view(&c, 1));
      // The echo goes to both sides but not through put_char, so typed input never counts toward
      // paging.
      if (remote(ctx)) ctx.port.modem_put_char(static_cast<std::uint8_t>(k));
      ++pos;
    }
  }
  trim_blanks(field);
  new_line(ctx, 1);
}

void press_any_key(door_context& ctx) {
  put_text(ctx, ctx.call.ansi_graphics ? kPressAnsi : kPressPlain, false, false);
  ctx.call.last_activity = ctx.clk().now();
  for (;;) {
    check_inactivity(ctx);
    const int k = get_key(ctx);
    // A printable key, 13, 24 or 11 ends the wait; 0 means nothing came and the clock idles.
    if ((k >= 32 && k <= 126) || k == 13 || k == 24 || k == 11) break;
    if (k == 0) ctx.clk().idle();
  }
  if (ctx.call.ansi_graphics) {
    // The prompt is 28 visible characters, so the cursor moves back 28 columns and clears to line
    // end; plain callers get 28 backspaces.
    send_ansi(ctx, "\x1B[28D\x1B[K");
  } else {
    backspace(ctx, 28);
  }
  send_ansi(ctx, ansi_yellow);
}

void count_line(door_context& ctx) {
  paging_state& pg = ctx.paging;
  ++pg.line_count;
  // A waiting local key of this kind is taken and served through get_key, so it acts while output
  // runs.
  if (auto k = ctx.term().peek_key(); k && is_page_key(*k)) (void)get_key(ctx);
  if (pg.line_count < ctx.call.page_length) return;
  pg.line_count = 0;
  // A page length of 0 turns nonstop display on, so no prompt ever appears.
  if (ctx.call.page_length == 0) pg.nonstop = 1;
  if (pg.nonstop) {
    // In nonstop mode a waiting key is read; 11 or 24 returns to prompting, other keys are
    // swallowed.
    if (peek_key(ctx) != 0 || ctx.term().peek_key()) {
      const int k = get_key(ctx);
      if (k == 11 || k == 24) pg.nonstop = 0;
    }
    if (pg.nonstop) return;
  }
  ctx.call.last_activity = ctx.clk().now();
  // Once the caller has asked the display to stop, the line ends that close
  // it never prompt again (with a page length of 1 each of them would).
  if (!pg.paging_on || pg.stop_display) return;
  set_cursor_visible(ctx, true);
  if (pg.more_kind == 2) {
    press_any_key(ctx);
    set_cursor_visible(ctx, false);
    return;
  }
  const bool kind1 = pg.more_kind == 1;
  const bool ansi = ctx.call.ansi_graphics != 0;
  put_text(ctx, kind1 ? (ansi ? kMoreAnsi1 : kMorePlain1) : (ansi ? kMoreAnsi0 : kMorePlain0),
           false, false);
  int answer = 0;
  for (;;) {
    check_inactivity(ctx);
    answer = get_key(ctx);
    if (answer == 13 || answer == 'Y' || answer == 'N' || answer == 'C' || answer == ' ' ||
        (kind1 && answer == 'R'))
      break;
    if (answer == 0) ctx.clk().idle();
  }
  if (ansi) {
    // The prompts are 32 and 45 visible characters, erased the same way as press_any_key's.
    send_ansi(ctx, kind1 ? "\x1B[45D\x1B[K" : "\x1B[32D\x1B[K");
  } else {
    backspace(ctx, kind1 ? 45 : 32);
  }
  send_ansi(ctx, ansi_yellow);
  // N stops the display and C turns nonstop on; R asks for a rewind; 13, Y and space just
  // continue.
  if (answer == 'N') {
    pg.stop_display = 1;
    pg.nonstop = 0;
    new_line(ctx, 1);
  } else if (answer == 'C') {
    pg.nonstop = 1;
  } else if (answer == 'R') {
    pg.rewind_display = 1;
  }
  set_cursor_visible(ctx, false);
}

void lost_carrier(door_context& ctx) {
  // During a dial-back, carrier loss is ignored and the run continues.
  if (ctx.verify.dialback_in_progress != 0) return;
  local_write(ctx, ansi_yellow);
  local_write(ctx, kLostCarrier);
  door_exit(ctx, -99);
}

}  // namespace dialvet
