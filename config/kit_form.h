// Forms of the screen kit: positioned static text and typed fields inside a
// window, run modally until the user completes or abandons them.
//
// Keys while a form runs:
//   Enter      leave the field for the next one; on the last field the form
//              ends completed
//   Up / Down  previous / next field (nothing beyond the first or last)
//   Esc        esc_rule::abandon: the form ends abandoned and the field being
//              edited keeps its old value; esc_rule::keep_answer: the form
//              ends completed with the value shown
//   F1         the help hook with (chapter, number of the current field, from 1)
//   others     the current field's editor (kit_field.h)
// Leaving a field stores its text into its value, so values already left stay
// changed even when the form is abandoned. While a field is current its prompt
// is shown in the window's bottom frame line.
//
// A form with a required field that is empty cannot end completed: the field
// becomes current again and the terminal beeps.
//
// A form may check what is typed into a field (form_def::check): a text the
// check refuses is not stored, the field stays current (Enter, Up and Down do
// not leave it), the terminal beeps and the check's message stands in the
// bottom frame line until the next key. A form may also give keys of its own
// (form_def::keys), such as a key that opens another window: their action
// runs with the form still shown and the field's edit kept as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/kit_field.h"
#include "config/kit_screen.h"
#include "config/kit_window.h"

namespace dvconfig {

struct static_text {
  int row = 0;
  int col = 0;
  std::string text;
};

enum class esc_rule { abandon, keep_answer };

// The check of a field's text: empty when it may be stored, else the reason
// shown to the user. `field` counts from 0 in the form's order.
using field_check = std::function<std::string(std::size_t field, const std::string& text)>;

struct form_key {
  int key = 0;
  std::function<void()> action;
};

struct form_def {
  window_spec window;
  std::vector<static_text> texts;
  std::vector<field_def> fields;
  esc_rule on_esc = esc_rule::abandon;
  int help_chapter = 0;
  field_check check;           // none: every text the field takes is stored
  std::vector<form_key> keys;  // keys of this form's own
};

enum class run_result { completed, abandoned };

using help_hook = std::function<void(int chapter, int paragraph)>;

// The key handling of a running form, without the screen.
// Requires: `fields` is not empty and outlives the session.
class form_session {
 public:
  enum class step { go_on, refused, completed, abandoned, help };

  form_session(const std::vector<field_def>& fields, esc_rule on_esc, field_check check = {});
  step handle(int key);

  std::size_t current() const { return current_; }
  const field_editor& editor() const { return editor_; }
  // Why the last key was refused, when a check refused it; empty otherwise.
  const std::string& refusal() const { return refusal_; }

 private:
  void enter_field(std::size_t index);
  // Stores the field's text; false (and refusal_ set) when the check refuses it.
  bool leave_field();
  step try_complete();

  const std::vector<field_def>& fields_;
  esc_rule on_esc_;
  field_check check_;
  std::string refusal_;
  std::size_t current_ = 0;
  field_editor editor_;
};

// Shows the form's window and runs it until it ends; the window is gone
// again when this returns.
[[nodiscard]] run_result run_form(screen& scr, const form_def& form, const help_hook& help);

}  // namespace dvconfig
