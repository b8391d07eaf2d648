// phone_number: a telephone number as the door keeps it, the 13 characters
// (AAA)EEE-NNNN.
//
//   position  0   1-3   4   5-7       8   9-12
//   content   (   area  )   exchange  -   line number
//
// A phone_number holds whatever text it was given (a drop file may carry any
// form) and answers for it by position, the way the lists, the dialer and
// the door file look at it: a position past the end of the text reads as a
// zero byte, a view past the end is short or empty. well_formed() tells the
// text that is exactly the form above, dialable() one whose ten digit
// positions all hold digits, whatever stands in the fixed places.
//
// A pattern (number_pattern) is a list entry or a rule selector in the same
// positions, in which "X" (or "x") stands for any one digit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dialvet {

class phone_number {
 public:
  static constexpr std::size_t length = 13;
  // The masked-input template of a number.
  static constexpr std::string_view entry_mask = "(999)999-9999";
  static constexpr std::size_t area_at = 1;
  static constexpr std::size_t exchange_at = 5;
  static constexpr std::size_t line_at = 9;
  static constexpr std::size_t prefix_length = 8;  // (AAA)EEE

  phone_number() = default;
  explicit phone_number(std::string_view text) : text_(text) {}

  [[nodiscard]] std::string_view text() const { return text_; }
  // The character at `i`, or a zero byte past the end.
  [[nodiscard]] char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  // Views by position (shorter or empty when the text is short).
  [[nodiscard]] std::string_view area() const { return part(area_at, 3); }
  [[nodiscard]] std::string_view exchange() const { return part(exchange_at, 3); }
  [[nodiscard]] std::string_view line() const { return part(line_at, 4); }
  [[nodiscard]] std::string_view prefix() const { return part(0, prefix_length); }

  [[nodiscard]] static bool digit(char c) { return c >= '0' && c <= '9'; }
  // Whether position i holds one of "(", ")" or "-" in the form.
  [[nodiscard]] static bool fixed_position(std::size_t i) { return i == 0 || i == 4 || i == 8; }
  // Exactly 13 characters, digits where digits belong and "(", ")", "-".
  [[nodiscard]] bool well_formed() const;
  // Digits in all ten digit positions (whatever the fixed positions hold).
  [[nodiscard]] bool dialable() const;
  // The ten digits AAAEEENNNN (only meaningful when dialable()).
  [[nodiscard]] std::string digits() const;
  // The seven digits EEENNNN.
  [[nodiscard]] std::string local_digits() const;
  // The number as the caller must enter it: 0 when every position but 0, 4
  // and 8 holds a digit and the area code is not one digit three times,
  // otherwise the 1-based position to send the cursor back to (the first
  // non-digit, or 2 for such an area code).
  [[nodiscard]] int first_entry_fault() const;
  // True when the text holds nothing but blanks (it names nobody).
  [[nodiscard]] bool blank() const;

 private:
  [[nodiscard]] std::string_view part(std::size_t from, std::size_t count) const;
  std::string text_;
};

// A pattern character against a number character: "X"/"x" matches any
// digit, anything else only itself.
[[nodiscard]] inline bool pattern_char_matches(char pattern, char number) {
  if (pattern == 'X' || pattern == 'x') return phone_number::digit(number);
  return pattern == number;
}

// Whether `pattern` matches `number` at positions [from, from + count),
// positions past the end of either reading as zero bytes.
[[nodiscard]] bool pattern_matches_at(std::string_view pattern, const phone_number& number,
                                      std::size_t from, std::size_t count);
// Whether `pattern` matches the first pattern.size() characters of `number`
// and `number` has exactly that many when `whole` (else at least that many).
[[nodiscard]] bool pattern_matches_text(std::string_view pattern, std::string_view number,
                                        bool whole);

}  // namespace dialvet
