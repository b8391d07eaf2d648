/*
 * Draws the sysop's two status rows and carries out the sysop's function keys and the chat. Each
 * status draw builds one escape string (cursor saved and hidden, wrap off, both rows blanked then
 * written, all restored) and hands it to the terminal's write_status, with status_busy set around
 * it. console_state records the layout and whether the clock shows, which follow_resize and
 * update_status_clock read back. handle_sysop_key maps a key to the shell, the return to the BBS,
 * a chat or a redraw, and returns the code get_key passes on. The chat loop alternates between the
 * sysop's keys and the caller's received bytes, feeding both to chat_char, which tracks the column
 * and the last word for word wrap.
 */
#include "runtime/sysop_console.h"

#include <cstdio>
#include <string>

#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/local_terminal.h"
#include "runtime/time_limits.h"

namespace dialvet {
namespace {

constexpr std::string_view kStatusAttr = "\x1B[0;30;47m";
constexpr std::string_view kBlinkAttr = "\x1B[30;47;5m";
constexpr std::string_view kShellOut = " Has Exited To Dos, Please Wait ...";
constexpr std::string_view kBack = "I'm Back!";
constexpr std::string_view kReturning = "Returning You To The BBS";
constexpr std::string_view kHi = "Hi, This Is ";
constexpr std::string_view kLegend1 =
    "%s            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
constexpr std::string_view kLegend2 =
    "%s          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time";
constexpr std::string_view kSaveCursor = "\x1B" "7";
constexpr std::string_view kRestoreCursor = "\x1B" "8";
constexpr std::string_view kHideCursor = "\x1B[?25l";
constexpr std::string_view kShowCursor = "\x1B[?25h";
constexpr std::string_view kWrapOff = "\x1B[?7l";
constexpr std::string_view kWrapOn = "\x1B[?7h";

constexpr int kEsc = 27;
constexpr int kCtrlK = 11;
constexpr int kCtrlX = 24;
constexpr int kCredit = 5;

// Measures with a null buffer first, then formats into n + 1 bytes for the terminator and cuts
// back to n; a zero-length result or a formatting error gives an empty string.
template <typename... Args>
std::string format(std::string_view fmt, Args... args) {
  const std::string f(fmt);
  const int n = std::snprintf(nullptr, 0, f.c_str(), args...);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  (void)std::snprintf(out.data(), out.size(), f.c_str(), args...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Converts to the terminal's 1-based positions: row 23, column 0 becomes Esc[24;1H.
std::string cursor_to(int row, int column) {  // 0-based
  return "\x1B[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

std::string clock_text(door_context& ctx) {
  const wall_time t = ctx.clk().time_of_day();
  // The % 100 keeps each field to at most two digits, so the text stays in the hh:mm shape
  // status_rows reads by position.
  return format("%02d:%02d", t.hour % 100, t.minute % 100);
}

// Only a remote call reads the port; in local mode the chat ignores received bytes.
bool remote(const door_context& ctx) { return ctx.call.local_mode == 0; }

// The credit stays a 16-bit number: held at its ends rather than wrapping
// round, so that pressing Up many times never takes the caller's time away.
std::int16_t credit_clamped(int v) {
  // Example: a credit of 32765 plus 5 gives 32767, not a negative number.
  return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

}  // namespace

std::pair<std::string, std::string> status_rows(const door_context& ctx, int layout,
                                                std::string_view clock) {
  const call_values& c = ctx.call;
  const std::string attr(kStatusAttr);
  const std::string blink(kBlinkAttr);
  // The clock text is read by position as hh:mm: "09:05" gives '0', '9', '0', '5', and a shorter
  // text fills missing digits with '0'.
  const char h1 = clock.size() > 0 ? clock[0] : '0';
  const char h2 = clock.size() > 1 ? clock[1] : '0';
  const char m1 = clock.size() > 3 ? clock[3] : '0';
  const char m2 = clock.size() > 4 ? clock[4] : '0';
  if (layout == status_key_legend) {
    return {format(kLegend1, attr.c_str()), format(kLegend2, attr.c_str())};
  }
  if (layout == status_caller_details) {
    // Only the password's length reaches the screen, as that many '*'.
    const std::string masked(c.caller_password.size(), '*');
    return {format("%s %-29s   Home : %-13s   Bus : %-13s", attr.c_str(), c.caller_city.c_str(),
                   c.home_phone.c_str(), c.business_phone.c_str()),
            format(" Pwrd : %-12s     Subscription : %s       Page : %d", masked.c_str(),
                   c.expiration_date.c_str(), static_cast<int>(c.page_length))};
  }
  std::string top;
  if (c.local_mode) {
    // Both forms put the blink attribute on the colon alone and switch back before the minutes,
    // the same sequence update_status_clock writes.
    top = format("%s%2d (%-5s) %-35s                     %s  %c%c%s%c%s%c%c", attr.c_str(),
                 static_cast<int>(c.node_number), "Local", c.caller_name.c_str(),
                 c.entry_time.c_str(), h1, h2, blink.c_str(), ':', attr.c_str(), m1, m2);
  } else {
    top = format("%s%2d (%5d) %-35s                     %s  %c%c%s%c%s%c%c", attr.c_str(),
                 static_cast<int>(c.node_number), static_cast<int>(c.connect_rate),
                 c.caller_name.c_str(), c.entry_time.c_str(), h1, h2, blink.c_str(), ':',
                 attr.c_str(), m1, m2);
  }
  std::string bottom =
      format(" %s  TO = %4ld    Level = %3d    U = %4ld    D = %4ld        [End]=Keys",
             c.last_call_date.c_str(), static_cast<long>(c.times_on),
             static_cast<int>(c.security_level), static_cast<long>(c.uploads),
             static_cast<long>(c.downloads));
  return {top, bottom};
}

void draw_status_line(door_context& ctx, int layout) {
  // Unknown layouts fall back to 0, so status_layout only ever holds 0, 2 or 4.
  if (layout != status_key_legend && layout != status_caller_details) layout = status_user_info;
  const std::string clock = clock_text(ctx);
  console_state& cs = ctx.console;
  cs.status_busy = 1;
  // The rows are the last two of the terminal's current height, read at each draw so a resize is
  // followed.
  const int top = ctx.term().rows() - 2;
  const std::string blank(static_cast<std::size_t>(ctx.term().columns()), ' ');
  auto [row1, row2] = status_rows(ctx, layout, clock);
  const int rows = ctx.term().rows();
  const int columns = ctx.term().columns();
  if (rows < 25 || columns < 80) {
    // The door goes on; the sysop is told why the rows look cut.
    row2 = format(" Screen %d x %d: the door wants at least 80 x 25", columns, rows);
  }
  std::string s;
  s += kSaveCursor;
  s += kHideCursor;
  s += kWrapOff;  // a long value is cut at the screen's edge, never scrolls
  s += kStatusAttr;
  // Both rows are blanked first so that a shorter new row leaves no characters of the previous
  // one.
  s += cursor_to(top, 0) + blank + cursor_to(top + 1, 0) + blank;
  s += cursor_to(top, 0) + row1 + cursor_to(top + 1, 0) + row2;
  s += kWrapOn;
  s += kShowCursor;
  s += kRestoreCursor;
  ctx.term().write_status(s);
  // Only layout 0 shows a clock, so update_status_clock does nothing while 2 or 4 is shown.
  cs.clock_showing = layout == status_user_info ? 1 : 0;
  cs.status_layout = static_cast<std::uint8_t>(layout);
  cs.status_busy = 0;
  // After the status write, ansi_yellow is sent to the local screen.
  local_write(ctx, ansi_yellow);
}

void follow_resize(door_context& ctx) {
  // The redraw keeps the layout last drawn.
  if (ctx.term().take_resize()) draw_status_line(ctx, ctx.console.status_layout);
}

void update_status_clock(door_context& ctx) {
  console_state& cs = ctx.console;
  const std::int64_t now = ctx.clk().now();
  // The first call only starts the count: it records the time and draws nothing.
  if (cs.clock_first_call) {
    cs.clock_first_call = 0;
    cs.clock_last_refresh = now;
    return;
  }
  // Example: last refresh at 100, a call at 159 returns; at 160 the clock is rewritten.
  if (!cs.clock_showing || now - cs.clock_last_refresh < 60) return;
  cs.clock_last_refresh = now;
  const std::string clock = clock_text(ctx);
  cs.status_busy = 1;
  std::string s;
  s += kSaveCursor;
  s += kHideCursor;
  // The clock is rewritten from column 74 of the upper status row.
  s += cursor_to(ctx.term().rows() - 2, 74);
  // The same attributes as the drawn clock, so the colon keeps blinking.
  s += kStatusAttr;
  s += clock.substr(0, 2);
  s += kBlinkAttr;
  s += ':';
  s += kStatusAttr;
  s += clock.substr(3, 2);
  s += kRestoreCursor;
  s += kShowCursor;
  ctx.term().write_status(s);
  cs.status_busy = 0;
}

int handle_sysop_key(door_context& ctx, int code) {
  // Returns 13 after the shell or a chat, -2 after a status redraw, 0 for keys handled here or
  // ignored, and passes Ctrl-F10 on as its own code.
  switch (code) {
    case key::f5:
      dos_shell(ctx);
      return 13;
    case key::f8:
      // return_to_bbs does not return, so this case never runs into the F10 case.
      return_to_bbs(ctx);
    case key::f10:
      // A chat already running is not nested: F10 during a chat is ignored.
      if (ctx.console.chat_active) return 0;
      sysop_chat(ctx);
      return 13;
    case key::home:
      draw_status_line(ctx, status_user_info);
      return -2;
    case key::end:
      draw_status_line(ctx, status_key_legend);
      return -2;
    case key::page_down:
      draw_status_line(ctx, status_caller_details);
      return -2;
    case key::up:
      // Up and Down move the time credit by 5 each; credit_clamped keeps it within 16 bits.
      ctx.call.time_credit = credit_clamped(ctx.call.time_credit + kCredit);
      return 0;
    case key::down:
      ctx.call.time_credit = credit_clamped(ctx.call.time_credit - kCredit);
      return 0;
    case key::ctrl_f10:
      return key::ctrl_f10;
    default:
      return 0;
  }
}

void dos_shell(door_context& ctx) {
  new_line(ctx, 2);
  put_text(ctx, ctx.call.sysop_name.view(), false, false);
  put_text(ctx, kShellOut, true, true);
  // The shell is a child process: whatever directory it changes to, the
  // door's own current directory stays as it was.
  ctx.term().run_shell();
  // The local area is cleared and the status rows redrawn after the shell has had the terminal,
  // and last_activity restarts at the return.
  clear_local_area(ctx);
  draw_status_line(ctx, status_user_info);
  ctx.call.last_activity = ctx.clk().now();
  new_line(ctx, 1);
  put_text(ctx, kBack, true, true);
}

void return_to_bbs(door_context& ctx) {
  ctx.paging.paging_on = 0;  // a display being shown ends here, without prompts
  new_line(ctx, 1);
  send_ansi(ctx, ansi_red);
  put_text(ctx, kReturning, true, true);
  // door_exit with code 0 ends the run; nothing after it runs.
  door_exit(ctx, 0);
}

namespace {

// A caller's chat byte that may reach the sysop's screen: text, carriage
// return and the erase keys. Other control bytes (Esc above all) are dropped,
// so a caller cannot send escape sequences to the sysop's terminal: they
// could clear or move over the screen, or make the terminal answer a query
// into the door's own keyboard input.
bool shown_from_caller(int b) {
  // Every byte from 32 up passes, 127 and 128 to 255 included; below 32 only 13 and 8 do.
  return b >= ' ' || b == '\r' || b == '\b';
}

}  // namespace

void sysop_chat(door_context& ctx) {
  console_state& cs = ctx.console;
  // chat_active is set first, so an F10 pressed during the chat is ignored.
  cs.chat_active = 1;
  cs.chat_column = 0;
  cs.chat_word.clear();
  cs.chat_line_has_blank = 0;
  // The paging state is saved here and put back when the chat ends.
  cs.chat_saved_paging = ctx.paging.paging_on;
  chat_pause(ctx, true);
  send_ansi(ctx, ansi_green);
  new_line(ctx, 2);
  put_text(ctx, kHi, false, false);
  put_text(ctx, ctx.call.sysop_name.view(), true, true);
  new_line(ctx, 1);
  bool done = false;
  while (!done) {
    bool busy = false;
    if (ctx.term().peek_key()) {
      busy = true;
      send_ansi(ctx, ansi_green);
      // All pending sysop keys are taken in one pass before the caller's bytes are read.
      while (!done && ctx.term().peek_key()) {
        // The sysop's keys only: a caller's byte never passes as the sysop's.
        // The status clock keeps running as at any other key wait.
        update_status_clock(ctx);
        const int k = get_local_key(ctx);
        if (k == kEsc || k == kCtrlX) {
          done = true;
        } else if (k != kCtrlK && k != 0 && k != -2 && k != key::ctrl_f10 && k > 0 && k < 256) {
          chat_char(ctx, k);
        }
      }
    }
    if (!done && remote(ctx) && !ctx.port.receive_empty()) {
      busy = true;
      send_ansi(ctx, ansi_white);
      while (!done && !ctx.port.receive_empty()) {
        const int b = ctx.port.modem_get_char();
        // From the caller's side only Ctrl-X ends the chat; the caller's Esc is dropped by
        // shown_from_caller.
        if (b == kCtrlX) {
          done = true;
        } else if (shown_from_caller(b)) {
          chat_char(ctx, b);
        }
      }
    }
    // The carrier check hands a hang-up to the port's handler, which may end the run, so a lost
    // call does not leave the chat waiting.
    if (!done && remote(ctx)) ctx.port.check_carrier();
    // The loop idles only on a pass with nothing to do, so typing is not slowed.
    if (!busy && !done) ctx.clk().idle();
  }
  cs.chat_active = 0;
  ctx.paging.paging_on = cs.chat_saved_paging;
  // last_activity restarts when the chat ends.
  ctx.call.last_activity = ctx.clk().now();
  chat_pause(ctx, false);
  send_ansi(ctx, ansi_yellow);
}

void chat_char(door_context& ctx, int ch) {
  console_state& cs = ctx.console;
  const auto end_line = [&] {
    put_text(ctx, "\r\n", false, false);
    cs.chat_column = 0;
    cs.chat_word.clear();
    cs.chat_line_has_blank = 0;
  };
  // A blank before the wrap column is written and starts a new word: chat_word collects only the
  // characters typed after a blank on this line.
  if (ch == ' ' && cs.chat_column < chat_wrap_column) {
    put_text(ctx, " ", false, false);
    ++cs.chat_column;
    cs.chat_word.clear();
    cs.chat_line_has_blank = 1;
    return;
  }
  // A carriage return, or a blank at or past the wrap column, ends the line instead.
  if (ch == 13 || ch == ' ') {
    end_line();
    count_line(ctx);
    return;
  }
  // Erasing stays within the current line: at column 0 nothing happens, since earlier lines are
  // already sent.
  if (ch == 8 || ch == 127) {
    if (cs.chat_column > 0) {
      backspace(ctx, 1);
      --cs.chat_column;
      const std::string_view w = cs.chat_word.view();
      if (!w.empty()) (void)cs.chat_word.assign(w.substr(0, w.size() - 1));
    }
    return;
  }
  const char c = static_cast<char>(ch);
  if (cs.chat_column < chat_wrap_column) {
    put_text(ctx, std::string_view(&c, 1), false, false);
    ++cs.chat_column;
    // Without a blank on the line no word is tracked, so such a line breaks between characters
    // rather than moving a word.
    if (cs.chat_line_has_blank) (void)cs.chat_word.append(std::string_view(&c, 1));
    return;
  }
  // Word wrap: the word being typed moves whole to a new line.
  const std::string word = cs.chat_line_has_blank ? cs.chat_word.str() : std::string();
  if (!word.empty()) backspace(ctx, static_cast<int>(word.size()));
  put_text(ctx, "\r\n", false, false);
  const std::string moved = word + c;
  put_text(ctx, moved, false, false);
  cs.chat_column = static_cast<int>(moved.size());
  cs.chat_word.clear();
  cs.chat_line_has_blank = 0;
}

}  // namespace dialvet
