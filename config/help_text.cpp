/*
 * Lays out help-screen text at a given width as a help_page of positioned items. Plain characters
 * gather into runs, each link becomes its own item with its index listed in page.links, and
 * page.rows tracks the rows used. lay_out_help feeds characters one at a time; an "@" starts a
 * code parsed by layout_code, and when the code does not parse the "@" is kept as a plain
 * character. Text wraps at the width, and centring applies to the items placed after "@c" until
 * the next line end, wrap, move or the end of the page.
 */
#include "config/help_text.h"

#include <algorithm>
#include <optional>

namespace dvconfig {
namespace {

// repeat_limit caps how many times "@[n,c]" repeats its character, and row_limit caps the row
// given to "@p".
constexpr int repeat_limit = 2000;
constexpr int row_limit = 1000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at `at`; capped so it never overflows.
std::optional<int> number_at(std::string_view s, std::size_t& at) {
  if (at >= s.size() || !is_digit(s[at])) return std::nullopt;
  int n = 0;
  while (at < s.size() && is_digit(s[at])) {
    if (n < 100000) n = n * 10 + (s[at] - '0');
    ++at;
  }
  return n;
}

bool char_at(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

class layout {
 public:
  explicit layout(int width) : width_(width) {}

  // The last item is extended only when it is a plain run on this row ending at the current
  // column; after a link, a move or a wrap, a new item starts.
  void put_char(char c) {
    if (col_ >= width_) wrap();
    help_item* last = page_.items.empty() ? nullptr : &page_.items.back();
    if (last == nullptr || last->link != 0 || last->row != row_ ||
        last->col + static_cast<int>(last->text.size()) != col_) {
      page_.items.push_back({row_, col_, {}, 0});
      last = &page_.items.back();
    }
    last->text.push_back(c);
    ++col_;
    note_row();
  }

  void put_link(int target, std::string_view label) {
    // The label is cut to the width, so it always fits on a fresh row.
    label = label.substr(0, static_cast<std::size_t>(width_));
    // A link that would cross the right edge moves whole to the next row instead of being split.
    if (col_ + static_cast<int>(label.size()) > width_) wrap();
    page_.links.push_back(page_.items.size());
    page_.items.push_back({row_, col_, std::string(label), target});
    col_ += static_cast<int>(label.size());
    note_row();
  }

  void new_line() {
    finish_centring();
    ++row_;
    col_ = 0;
  }

  void move_to(int row, int col) {
    finish_centring();
    row_ = std::min(row, row_limit);
    col_ = std::min(col, width_ - 1);
  }

  void tab() {
    // The tab fills spaces to the next multiple of 8, so column 3 goes to 8 and column 8 goes to
    // 16, stopping at the width.
    const int next = (col_ / 8 + 1) * 8;
    while (col_ < next && col_ < width_) put_char(' ');
  }

  void centre_rest() {
    finish_centring();
    centre_from_ = page_.items.size();
    centring_ = true;
  }

  help_page finish() {
    finish_centring();
    return std::move(page_);
  }

 private:
  void wrap() {
    finish_centring();
    ++row_;
    col_ = 0;
  }

  void note_row() { page_.rows = std::max(page_.rows, row_ + 1); }

  void finish_centring() {
    if (!centring_) return;
    centring_ = false;
    if (centre_from_ >= page_.items.size()) return;
    int start = width_, end = 0;
    for (std::size_t i = centre_from_; i < page_.items.size(); ++i) {
      start = std::min(start, page_.items[i].col);
      end = std::max(end, page_.items[i].col + static_cast<int>(page_.items[i].text.size()));
    }
    // For example, at width 60, items spanning columns 0 to 10 get a shift of (60 - 10) / 2 - 0 =
    // 25.
    const int shift = (width_ - (end - start)) / 2 - start;
    for (std::size_t i = centre_from_; i < page_.items.size(); ++i) page_.items[i].col += shift;
  }

  int width_;
  int row_ = 0;
  int col_ = 0;
  bool centring_ = false;
  std::size_t centre_from_ = 0;
  help_page page_;
};

// Tries the code after an "@" at `at` (pointing after the "@"). Returns
// false, leaving `at` alone, when no code starts there.
bool layout_code(std::string_view s, std::size_t& at, layout& out) {
  std::size_t p = at;
  if (char_at(s, p, '@')) {
    out.put_char('@');
  } else if (char_at(s, p, 'c')) {
    out.centre_rest();
  } else if (char_at(s, p, '[')) {
    const std::optional<int> n = number_at(s, p);
    // The character to repeat is taken as is, so "@[3,]]" repeats ']' three times.
    if (!n || !char_at(s, p, ',') || p >= s.size()) return false;
    const char c = s[p++];
    if (!char_at(s, p, ']')) return false;
    for (int i = 0; i < std::min(*n, repeat_limit); ++i) out.put_char(c);
  } else if (char_at(s, p, 'p')) {
    std::optional<int> r, c;
    if (!char_at(s, p, '[') || !(r = number_at(s, p)) || !char_at(s, p, ',') ||
        !(c = number_at(s, p)) || !char_at(s, p, ']'))
      return false;
    out.move_to(*r, *c);
  } else {
    const std::optional<int> target = number_at(s, p);
    // The link form is "@n[label]" with n at least 1; the label ends at the first ']', and a
    // newline before it rejects the code.
    if (!target || *target < 1 || !char_at(s, p, '[')) return false;
    const std::size_t close = s.find_first_of("]\n", p);
    if (close == std::string_view::npos || s[close] != ']') return false;
    out.put_link(*target, s.substr(p, close - p));
    p = close + 1;
  }
  at = p;
  return true;
}

}  // namespace

help_page lay_out_help(std::string_view text, int width) {
  layout out(std::max(width, 1));
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '@' && layout_code(text, at, out)) continue;
    if (c == '\n') {
      out.new_line();
    } else if (c == '\t') {
      out.tab();
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      out.put_char(c);
    }
  }
  return out.finish();
}

}  // namespace dvconfig
