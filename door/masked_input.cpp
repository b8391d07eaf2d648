#include "door/masked_input.h"

#include "door/phone_number.h"
#include "runtime/console.h"
#include "runtime/door_context.h"

namespace dialvet {
namespace {

constexpr std::string_view kErase = "\b \b";
constexpr std::string_view kLeftAnsi = "\x1B[1D";
constexpr std::string_view kLeftPlain = "\b";
constexpr char kMaskChar = '.';
constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kStatusSignal = -2;

bool remote(const door_context& ctx) { return ctx.call.local_mode == 0; }

void both(door_context& ctx, std::string_view bytes) {
  local_write(ctx, bytes);
  if (remote(ctx)) ctx.port.modem_put_string(bytes);
}

void echo(door_context& ctx, char c) { both(ctx, std::string_view(&c, 1)); }

bool is_input(char t) { return t == '9' || t == 'A' || t == 'a' || t == 'X' || t == 'x'; }

bool fits(char t, int key) {
  if (key < 32 || key > 126) return false;
  if (t == '9') return key >= '0' && key <= '9';
  if (t == 'A' || t == 'a') {
    return (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z') || key == ' ' ||
           key == '\'' || key == ':' || key == ';' || key == '.';
  }
  return t == 'X' || t == 'x';
}

// The positions one editing pass works on.
struct layout {
  std::string_view mask;
  std::size_t n = 0;      // positions edited
  std::size_t first = 0;  // first input position; n when there is none
  long last = -1;         // last input position; -1 when there is none

  layout(std::string_view m, std::size_t field_size) : mask(m) {
    n = field_size < m.size() ? field_size : m.size();
    first = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (!is_input(m[i])) continue;
      if (first == n) first = i;
      last = static_cast<long>(i);
    }
  }
  bool input_at(std::size_t i) const { return i < n && is_input(mask[i]); }
};

void show_field(door_context& ctx, std::string& field, const layout& lay) {
  send_ansi(ctx, ansi_white);
  set_cursor_visible(ctx, false);
  for (std::size_t i = 0; i < lay.n; ++i) {
    if (!lay.input_at(i)) field[i] = lay.mask[i];
    echo(ctx, field[i]);
  }
  // Back over what was shown (n characters), so that a field longer than its
  // template never sends the cursor into the prompt before it.
  cursor_left(ctx, false, lay.n);
  set_cursor_visible(ctx, true);
  for (std::size_t i = 0; i < lay.n && !lay.input_at(i); ++i) echo(ctx, field[i]);
}

void take_backspace(door_context& ctx, std::string& field, const layout& lay, std::size_t& cur) {
  if (cur <= lay.first) return;
  if (static_cast<long>(cur) > lay.last) {
    // Past the last input position: that position is the one erased.
    cursor_left(ctx, true, 1);
    --cur;
    field[cur] = ' ';
    return;
  }
  // Inside the field: step back over fixed characters to the previous input
  // position and erase it. (At the last input position this also keeps a
  // fixed character just before it in place.)
  for (;;) {
    --cur;
    if (lay.input_at(cur)) {
      cursor_left(ctx, true, 1);
      field[cur] = ' ';
      return;
    }
    cursor_left(ctx, false, 1);
    if (cur <= lay.first) return;
  }
}

void take_char(door_context& ctx, std::string& field, const layout& lay, std::size_t& cur,
               int key) {
  if (static_cast<long>(cur) > lay.last || !fits(lay.mask[cur], key)) return;
  field[cur] = static_cast<char>(key);
  echo(ctx, ctx.verify.mask_echo ? kMaskChar : static_cast<char>(key));
  ++cur;
  while (static_cast<long>(cur) < lay.last && !lay.input_at(cur)) {
    echo(ctx, lay.mask[cur]);
    ++cur;
  }
}

// One editing pass from `start`; returns the position at Enter.
std::size_t edit_pass(door_context& ctx, std::string& field, const layout& lay,
                      std::size_t start) {
  std::size_t cur = start;
  for (;;) {
    ctx.call.last_activity = ctx.clk().now();
    const int key = wait_key(ctx);
    if (key == kStatusSignal) {
      send_ansi(ctx, ansi_white);
    } else if (key == kEnter) {
      return cur;
    } else if (key == kBackspace) {
      take_backspace(ctx, field, lay, cur);
    } else {
      take_char(ctx, field, lay, cur, key);
    }
  }
}

}  // namespace

int masked_input(door_context& ctx, std::string& field, std::string_view mask,
                 field_check check) {
  const layout lay(mask, field.size());
  show_field(ctx, field, lay);
  std::size_t p = edit_pass(ctx, field, lay, lay.first);
  int attempts = 0;
  for (;;) {
    const int bad = check ? check(ctx, field) : 0;
    if (bad == 0) {
      new_line(ctx, 1);
      return static_cast<int>(p);
    }
    if (++attempts >= masked_input_attempts) return -1;
    std::size_t b = static_cast<std::size_t>(bad - 1);
    if (b > lay.n) b = lay.n;  // a check never sends the cursor past the field
    if (p > b) cursor_left(ctx, false, p - b);
    p = edit_pass(ctx, field, lay, b);
  }
}

int check_phone_entry(door_context& ctx, std::string_view field) {
  const phone_number number(field);
  const int fault = number.first_entry_fault();
  // A position that is no digit is beeped at; a repeated area-code digit is not.
  if (fault != 0 && !phone_number::digit(number.at(static_cast<std::size_t>(fault - 1)))) {
    error_beep(ctx);
  }
  return fault;
}

void error_beep(door_context& ctx) {
  if (ctx.call.page_bell) {
    tone(ctx, 1000, 3);
    tone(ctx, 500, 3);
  }
  if (remote(ctx)) ctx.port.modem_put_char(0x07);
}

void cursor_left(door_context& ctx, bool erase, std::size_t count) {
  const std::string_view step = erase ? kErase : (ctx.call.ansi_graphics ? kLeftAnsi : kLeftPlain);
  for (std::size_t i = 0; i < count; ++i) both(ctx, step);
}

}  // namespace dialvet
