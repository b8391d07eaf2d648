/*
 * Filters the caller area's terminal output byte by byte, holding each escape sequence in held_
 * until it is complete and passing every finished CSI sequence to rewrite. rewrite turns
 * screen-wide erases and out-of-range cursor moves into operations bounded by caller_rows_. state_
 * and held_ carry an unfinished sequence from one filter call to the next, so one guard must see a
 * stream's writes in order.
 */
#include "runtime/screen_guard.h"

#include <charconv>

namespace dialvet {
namespace {

constexpr char kEsc = '\x1B';

// The first parameter of a CSI parameter string ("" gives fallback).
int first_parameter(std::string_view params, int fallback) {
  const auto semi = params.find(';');
  const std::string_view p = params.substr(0, semi);
  if (p.empty()) return fallback;
  int v = 0;
  const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc{} || end != p.data() + p.size()) return fallback;
  return v;
}

}  // namespace

std::string screen_guard::rewrite(const std::string& seq) const {
  // seq is ESC [ params final.
  const char final_byte = seq.back();
  // params leaves out ESC [ and the final byte, so for ESC [ 2 J it is "2".
  const std::string_view params = std::string_view(seq).substr(2, seq.size() - 3);
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return seq;  // private
  const std::string rows = std::to_string(caller_rows_);
  switch (final_byte) {
    case 'J': {
      const int mode = first_parameter(params, 0);
      // With 22 caller rows, ESC [ 2 J becomes cursor home and then delete 22 lines, which stays
      // inside the scrolling region.
      if (mode == 2 || mode == 3) return "\x1B[1;1H\x1B[" + rows + "M";
      if (mode == 0) return "\x1B[K\x1B" "7\x1B[1B\x1B[" + rows + "M\x1B" "8";
      return seq;
    }
    case 'H':
    case 'f':
      // The first parameter is the row and defaults to 1. With 22 caller rows, ESC [ 30;5 H
      // becomes row 22, column 1, then a line feed that scrolls the region.
      if (first_parameter(params, 1) > caller_rows_) return "\x1B[" + rows + ";1H\n";
      return seq;
    case 'r':
      return {};
    default:
      return seq;
  }
}

std::string screen_guard::filter(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    switch (state_) {
      case state::text:
        if (c == kEsc) {
          held_.assign(1, c);
          state_ = state::escape;
        } else {
          out.push_back(c);
        }
        break;
      case state::escape:
        held_.push_back(c);
        if (c == '[') {
          state_ = state::csi;
        } else {
          if (c != 'c') out += held_;  // ESC c (full reset) is dropped
          held_.clear();
          state_ = state::text;
        }
        break;
      case state::csi:
        held_.push_back(c);
        if (u >= 0x40 && u <= 0x7E) {
          out += rewrite(held_);
        } else if (u >= 0x20 && u <= 0x3F && held_.size() < max_sequence) {
          break;
        } else {
          out += held_;  // not a sequence we know the shape of
        }
        held_.clear();
        state_ = state::text;
        break;
    }
  }
  return out;
}

}  // namespace dialvet
