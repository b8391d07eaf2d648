// The dialling rules file as dvconfig's second form edits it: the values the
// form has fields for, the lines it keeps as they are, and the checks of
// each field (the door's own rules parser, door/dial_rules.h, decides).
//
// The form has a field for the outside-line prefix (OUTSIDE), a dial
// template (DIAL) and call-back hours (HOURS) for each class of number and
// for ALL, and the user-file rule (USERFILE). Every other line (pattern
// selectors, comments, blank lines, lines the door cannot use) is kept
// exactly as it stood, in its place. When the form's values are written
// back, the first line of each value is rewritten where it stood, keeping
// its comment; further lines of the same value (the door reads only the
// last OUTSIDE and USERFILE, the first DIAL of a class, and every HOURS
// line of a class, which the field shows joined) are taken out, their
// comments kept as lines of their own; a value that had no line gets one at
// the end. A value the field cannot hold (longer than its capacity) is left
// to its lines, which are then kept as they are. Text after a Ctrl-Z is
// not part of the file and is not kept.
//
// The file is DOS text: every line written ends in CR LF.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dvconfig {

inline constexpr std::size_t rules_prefix_capacity = 16;
inline constexpr std::size_t rules_template_capacity = 40;
inline constexpr std::size_t rules_hours_capacity = 48;

// The selectors the form has a row for, in the form's order.
inline constexpr std::size_t rules_rows = 5;
inline constexpr std::array<const char*, rules_rows> rules_row_selectors = {
    "LOCAL", "SAME-AREA", "OTHER-AREA", "ZONE", "ALL"};

struct rules_values {
  std::string outside;                     // empty: no outside-line prefix
  std::array<std::string, rules_rows> dial;   // empty: no DIAL line for the row
  std::array<std::string, rules_rows> hours;  // DAYS HH:MM-HH:MM ...; empty: none
  std::int16_t refuse_user_file = 0;       // yes/no: 1 = REFUSE
};

class rules_document {
 public:
  // Reads the text of an existing file (CR LF or LF lines); never fails:
  // what the form cannot show is kept.
  [[nodiscard]] static rules_document parse(std::string_view text);

  // The values the file gave (defaults for a new file).
  [[nodiscard]] const rules_values& values() const { return values_; }
  // The file's text with `values` in it, as written to disk.
  [[nodiscard]] std::string text(const rules_values& values) const;

 private:
  enum class slot_kind { kept, outside, user_file, dial, hours };
  struct line {
    std::string text;     // as it stood, without its line end
    slot_kind slot = slot_kind::kept;
    std::size_t row = 0;  // dial and hours: the form's row
    std::size_t code_width = 0;  // columns before its comment
    std::string comment;  // from ";" on, empty when none
  };
  [[nodiscard]] bool first_of(std::size_t index) const;
  [[nodiscard]] std::string value_line(const line& l, const rules_values& values) const;

  std::vector<line> lines_;
  rules_values values_;
};

// The checks of the form's fields: empty when the text may be stored, else
// the reason, as the door would give it for the line in the file.
[[nodiscard]] std::string check_outside(const std::string& prefix);
[[nodiscard]] std::string check_dial_template(const std::string& number_template);
[[nodiscard]] std::string check_hours(const std::string& hours);

// The rules file's name for configuration file `config_name`: the same name
// with the extension .RUL; an existing file whose name differs only in case
// is taken (the door finds it so too).
[[nodiscard]] std::string rules_file_name(const std::string& config_name);

// Reads a whole file into `text`: false (text empty) when there is none;
// `error` is set to the errno when it exists but cannot be read.
[[nodiscard]] bool read_text_file(const std::string& path, std::string& text, int& error);

}  // namespace dvconfig
