// Typed fields of the screen kit and the editor that changes a field's text
// as keys arrive. No terminal here: the editor is a pure state machine (keys
// in, text and cursor out), so its rules are tested without a screen.
//
// Field types:
//   text     any printable ASCII character
//   word     text without blanks (values the door reads as one word)
//   digits   only 0-9; the value is the text
//   integer  only 0-9; the value is a 16-bit number (empty means 0)
//   yes_no   shows "Yes" or "No"; Space toggles, Y/N (either case) set
//
// Editing: the first printable key after entering a field replaces its whole
// content, unless a cursor or editing key came first. Home, End, Left, Right,
// Backspace and Del edit in place; Ins toggles insert and overwrite (insert
// at start). The text never grows beyond the field's capacity.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace dvconfig {

enum class field_type { text, word, digits, integer, yes_no };

inline constexpr const char* yes_text = "Yes";
inline constexpr const char* no_text = "No";

// Where a field's value lives: a text or a 16-bit number owned by the caller.
using field_binding = std::variant<std::reference_wrapper<std::string>,
                                   std::reference_wrapper<std::int16_t>>;

struct field_def {
  int row = 0;
  int col = 0;
  int width = 1;
  std::size_t capacity = 1;  // most characters the text may hold (<= width)
  field_type type = field_type::text;
  std::string prompt;
  field_binding value;
  bool required = false;  // a window cannot end completed while it is empty
};

// The text a field shows for the value it is bound to.
std::string field_text_of(const field_def& field);
// Stores `text` into the field's value (integer: its digits, empty = 0;
// yes_no: 1 for "Yes", 0 otherwise).
void store_field_text(const field_def& field, const std::string& text);
// True when the field's stored value is empty text.
bool field_value_empty(const field_def& field);

class field_editor {
 public:
  enum class outcome { changed, refused, not_mine };

  // Starts editing `text` of a field; the cursor goes to the start (integer
  // fields: the end).
  void enter(field_type type, std::size_t capacity, std::string text);
  // Applies one key. `not_mine` for keys that the form handles (Enter,
  // arrows up and down, Esc, F1 and unknown keys); `refused` for keys the
  // field type does not accept.
  outcome handle(int key);

  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }
  bool insert_mode() const { return insert_; }

 private:
  bool accepts(int ch) const;
  outcome type_char(char ch);
  outcome handle_yes_no(int key);

  field_type type_ = field_type::text;
  std::size_t capacity_ = 0;
  std::string text_;
  std::size_t cursor_ = 0;
  bool fresh_ = false;  // no key used since entering: the next printable key replaces
  bool insert_ = true;
};

}  // namespace dvconfig
