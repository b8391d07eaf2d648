/*
 * Converts between a field's bound value and its text, and implements field_editor, which holds
 * the edited text, the cursor, insert mode and a fresh flag. enter loads the text; handle sends
 * each key to yes/no setting, to type_char for printable keys the type accepts, or to cursor and
 * deletion keys, and returns not_mine for the rest so the form can act. The edited text reaches
 * the bound value only through store_field_text.
 */
#include "config/kit_field.h"

#include "config/kit_keys.h"

namespace dvconfig {

std::string field_text_of(const field_def& field) {
  if (const auto* s = std::get_if<std::reference_wrapper<std::string>>(&field.value)) {
    return s->get();
  }
  const std::int16_t n = std::get<std::reference_wrapper<std::int16_t>>(field.value).get();
  // Any nonzero number shows as "Yes".
  if (field.type == field_type::yes_no) return n != 0 ? yes_text : no_text;
  return std::to_string(n);
}

void store_field_text(const field_def& field, const std::string& text) {
  if (const auto* s = std::get_if<std::reference_wrapper<std::string>>(&field.value)) {
    // Text longer than the capacity is cut to fit.
    s->get() = text.substr(0, field.capacity);
    return;
  }
  std::int16_t& n = std::get<std::reference_wrapper<std::int16_t>>(field.value).get();
  if (field.type == field_type::yes_no) {
    n = text == yes_text ? 1 : 0;
    return;
  }
  // At most three digits reach here, so the number always fits 16 bits.
  int value = 0;
  // Reading stops at the first non-digit: "12a" stores 12, "250" stores 250, and empty stores 0.
  for (char c : text.substr(0, 4)) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  n = static_cast<std::int16_t>(value);
}

bool field_value_empty(const field_def& field) {
  const auto* s = std::get_if<std::reference_wrapper<std::string>>(&field.value);
  // A numeric binding never counts as empty, so required only has effect on text fields.
  return s != nullptr && s->get().empty();
}

void field_editor::enter(field_type type, std::size_t capacity, std::string text) {
  type_ = type;
  capacity_ = capacity;
  text_ = std::move(text);
  // A stored value longer than the capacity is trimmed on entry.
  if (text_.size() > capacity_) text_.resize(capacity_);
  cursor_ = type == field_type::integer ? text_.size() : 0;
  fresh_ = true;
}

bool field_editor::accepts(int ch) const {
  switch (type_) {
    case field_type::text: return is_printable_key(ch);
    case field_type::word: return is_printable_key(ch) && ch != ' ';
    case field_type::digits:
    case field_type::integer: return ch >= '0' && ch <= '9';
    case field_type::yes_no: return false;
  }
  return false;
}

field_editor::outcome field_editor::type_char(char ch) {
  // Only the first printable key after enter gets here with fresh_ set; it wipes the old text.
  if (fresh_) {
    text_.clear();
    cursor_ = 0;
    fresh_ = false;
  }
  // At the end of the text even overwrite mode appends, so the capacity check applies there too:
  // capacity 3 with "abc" refuses a fourth character.
  if (insert_ || cursor_ >= text_.size()) {
    if (text_.size() >= capacity_) return outcome::refused;
    text_.insert(cursor_, 1, ch);
  } else {
    text_[cursor_] = ch;
  }
  ++cursor_;
  return outcome::changed;
}

field_editor::outcome field_editor::handle_yes_no(int key) {
  switch (key) {
    case key_space: text_ = text_ == yes_text ? no_text : yes_text; return outcome::changed;
    case 'y': case 'Y': text_ = yes_text; return outcome::changed;
    case 'n': case 'N': text_ = no_text; return outcome::changed;
    default: break;
  }
  // Other printable keys are refused (the form beeps); non-printable keys go back to the form.
  return is_printable_key(key) ? outcome::refused : outcome::not_mine;
}

field_editor::outcome field_editor::handle(int key) {
  if (type_ == field_type::yes_no) return handle_yes_no(key);
  if (is_printable_key(key)) {
    if (!accepts(key)) return outcome::refused;
    return type_char(static_cast<char>(key));
  }
  switch (key) {
    case key_home: cursor_ = 0; break;
    case key_end: cursor_ = text_.size(); break;
    case key_left:
      if (cursor_ == 0) return outcome::refused;
      --cursor_;
      break;
    case key_right:
      if (cursor_ >= text_.size()) return outcome::refused;
      ++cursor_;
      break;
    case key_backspace:
      if (cursor_ == 0) return outcome::refused;
      // The cursor is moved back first, then the character before the old cursor is removed.
      text_.erase(--cursor_, 1);
      break;
    case key_delete:
      if (cursor_ >= text_.size()) return outcome::refused;
      text_.erase(cursor_, 1);
      break;
    case key_insert: insert_ = !insert_; break;
    default: return outcome::not_mine;
  }
  // Any accepted editing key, even Ins, ends the fresh state, so the next typed character edits in
  // place.
  fresh_ = false;
  return outcome::changed;
}

}  // namespace dvconfig
