/*
 * Implements phone_number's position-based reads and the pattern matchers the screening lists use;
 * a short or malformed text gives short or empty views and zero bytes, never an error.
 */
#include "door/phone_number.h"

namespace dialvet {

// substr clamps the count, so the text "(714)55" gives exchange() "55"; the early return keeps
// substr from throwing on a start past the end.
std::string_view phone_number::part(std::size_t from, std::size_t count) const {
  if (from >= text_.size()) return {};
  return std::string_view(text_).substr(from, count);
}

bool phone_number::well_formed() const {
  if (text_.size() != length) return false;
  // The length test comes first, so positions 0, 4 and 8 are known to exist.
  if (text_[0] != '(' || text_[4] != ')' || text_[8] != '-') return false;
  return dialable();
}

bool phone_number::dialable() const {
  for (std::size_t i = area_at; i < length; ++i) {
    if (!fixed_position(i) && !digit(at(i))) return false;
  }
  return true;
}

std::string phone_number::digits() const {
  std::string d;
  d += area();
  d += local_digits();
  return d;
}

std::string phone_number::local_digits() const {
  std::string d;
  d += exchange();
  d += line();
  return d;
}

int phone_number::first_entry_fault() const {
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (!digit(text_[i]) && !fixed_position(i)) return static_cast<int>(i) + 1;
  }
  // The fixed positions accept any character; "(111)555-1234" passes the digit loop and returns 2
  // here.
  if (text_.size() > 3 && text_[1] == text_[2] && text_[2] == text_[3]) return 2;
  return 0;
}

bool phone_number::blank() const { return text_.find_first_not_of(' ') == std::string::npos; }

bool pattern_matches_at(std::string_view pattern, const phone_number& number, std::size_t from,
                        std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    // A zero byte from a short pattern also equals the zero byte at() gives past the number's end,
    // so a short pattern against a short number can match there.
    const char p = i < pattern.size() ? pattern[i] : '\0';
    if (!pattern_char_matches(p, number.at(i))) return false;
  }
  return true;
}

bool pattern_matches_text(std::string_view pattern, std::string_view number, bool whole) {
  if (whole ? number.size() != pattern.size() : number.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (!pattern_char_matches(pattern[i], number[i])) return false;
  }
  return true;
}

}  // namespace dialvet
