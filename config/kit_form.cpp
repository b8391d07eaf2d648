/*
 * form_session runs a form's keys without a screen: it moves between fields, runs the check when a
 * field is left, stores accepted text, and enforces required fields. run_form wraps it with a
 * window. Each pass it shows the prompt, draws the fields and cursor, reads a key, gives the
 * form's own keys first pick, then hands the key to the session and turns the resulting step into
 * a beep, a help call or the end of the form. A refusal message replaces the prompt until the next
 * key.
 */
#include "config/kit_form.h"

#include <algorithm>

#include "config/kit_keys.h"

namespace dvconfig {

form_session::form_session(const std::vector<field_def>& fields, esc_rule on_esc,
                           field_check check)
    : fields_(fields), on_esc_(on_esc), check_(std::move(check)) {
  // fields must not be empty; the first field starts current.
  enter_field(0);
}

void form_session::enter_field(std::size_t index) {
  current_ = index;
  const field_def& f = fields_[index];
  // The editor reloads the stored value on every entry, so an unstored edit is lost when the field
  // is entered again.
  editor_.enter(f.type, f.capacity, field_text_of(f));
}

bool form_session::leave_field() {
  if (check_) {
    // A refusal leaves the value unstored and the field current; refusal_ carries the message out
    // to run_form.
    refusal_ = check_(current_, editor_.text());
    if (!refusal_.empty()) return false;
  }
  store_field_text(fields_[current_], editor_.text());
  return true;
}

form_session::step form_session::try_complete() {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].required && field_value_empty(fields_[i])) {
      // The first empty required field in form order becomes current, with its stored (empty)
      // value in the editor.
      enter_field(i);
      return step::refused;
    }
  }
  return step::completed;
}

form_session::step form_session::handle(int key) {
  const std::size_t last = fields_.size() - 1;
  // Cleared on every key so that refusal() only reports this key's check.
  refusal_.clear();
  switch (key) {
    case key_enter:
      if (!leave_field()) return step::refused;
      // Enter on the last field stores it first, then checks the required fields.
      if (current_ == last) return try_complete();
      enter_field(current_ + 1);
      return step::go_on;
    case key_down:
      // Down on the last field does nothing, not even store its text.
      if (current_ == last) return step::go_on;
      if (!leave_field()) return step::refused;
      enter_field(current_ + 1);
      return step::go_on;
    case key_up:
      if (current_ == 0) return step::go_on;
      if (!leave_field()) return step::refused;
      enter_field(current_ - 1);
      return step::go_on;
    case key_esc:
      // Abandoning skips leave_field, so the current edit is dropped, but fields left earlier keep
      // their stored values.
      if (on_esc_ == esc_rule::abandon) return step::abandoned;
      if (!leave_field()) return step::refused;
      // This path does not go through try_complete, so required fields are not checked here.
      return step::completed;
    case key_f1:
      return step::help;
    default:
      break;
  }
  switch (editor_.handle(key)) {
    case field_editor::outcome::changed: return step::go_on;
    case field_editor::outcome::refused: return step::refused;
    // Keys no one handles are ignored without a beep.
    case field_editor::outcome::not_mine: return step::go_on;
  }
  return step::go_on;
}

namespace {

std::string padded(std::string text, int width) {
  // Pads with blanks or cuts to exactly the field width.
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

void draw_fields(window& win, const form_def& form, const form_session& session) {
  const window_spec& shape = win.shape();
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const field_def& f = form.fields[i];
    const bool current = i == session.current();
    // The current field shows the editor's unstored text; the others show their stored values.
    const std::string text = current ? session.editor().text() : field_text_of(f);
    win.put(f.row, f.col, padded(text, f.width), current ? shape.current_attr : shape.field_attr);
  }
}

void place_cursor(window& win, const form_def& form, const form_session& session) {
  const field_def& f = form.fields[session.current()];
  // Clamped to the last column: width 5 with the cursor after a full 5-character text gives offset
  // 4.
  const int offset = std::min(static_cast<int>(session.editor().cursor()), f.width - 1);
  win.scr().show_cursor(win.screen_row(f.row), win.screen_col(f.col + offset));
}

}  // namespace

run_result run_form(screen& scr, const form_def& form, const help_hook& help) {
  window win(scr, form.window);
  for (const static_text& t : form.texts) win.put(t.row, t.col, t.text, form.window.text_attr);
  form_session session(form.fields, form.on_esc, form.check);
  // An index that no field has, so setting prompted to it forces the prompt to be written again.
  const std::size_t no_prompt = form.fields.size();
  std::size_t prompted = no_prompt;
  bool refusal_shown = false;  // a check's message stands until the next key
  for (;;) {
    // While a refusal message stands, the prompt is not written over it.
    if (!refusal_shown && prompted != session.current()) {
      prompted = session.current();
      win.set_message(form.fields[prompted].prompt);
    }
    draw_fields(win, form, session);
    place_cursor(win, form, session);
    scr.update();
    const int key = scr.read_key();
    if (refusal_shown) {
      refusal_shown = false;
      // After the key that follows a refusal, the prompt is due again on the next pass.
      prompted = no_prompt;
    }
    const auto own = std::find_if(form.keys.begin(), form.keys.end(),
                                  [key](const form_key& k) { return k.key == key; });
    // Form keys are checked before the session, so a listed key overrides Enter, Esc or editing
    // and never reaches the editor.
    if (own != form.keys.end()) {
      scr.hide_cursor();
      if (own->action) own->action();
      continue;
    }
    const form_session::step step = session.handle(key);
    if (!session.refusal().empty()) {
      win.set_message(" " + session.refusal() + " ");
      refusal_shown = true;
    }
    switch (step) {
      case form_session::step::completed:
      case form_session::step::abandoned:
        scr.hide_cursor();
        return step == form_session::step::completed ? run_result::completed
                                                     : run_result::abandoned;
      case form_session::step::refused: scr.beep(); break;
      case form_session::step::help:
        if (help) {
          scr.hide_cursor();
          // The paragraph is the field's position counted from 1.
          help(form.help_chapter, static_cast<int>(session.current()) + 1);
        }
        break;
      case form_session::step::go_on: break;
    }
  }
}

}  // namespace dvconfig
