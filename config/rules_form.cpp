/*
 * Runs the dialling rules editor and builds its two windows. edit_rules derives a .RUL name from
 * the configuration name and lets the sysop confirm or change it in the name window. It then reads
 * that file if there is one, parses it into rules_values and shows those values in the rules form,
 * whose twelve fields are bound to them by reference. When the form completes, it writes the
 * document's text back. The field order (outside prefix, user-file rule, five dial templates, five
 * hours rows) is what check_rules_field uses to pick each field's check. A read or write failure
 * pops up a window naming the file and the errno text.
 */
#include "config/rules_form.h"

#include <algorithm>
#include <cstring>

#include "config/config_values.h"
#include "config/kit_popup.h"
#include "door/whole_file.h"

namespace dvconfig {
namespace {

// Texts of the rules windows.
constexpr const char* rules_title = "[ Dialling Rules ]";
constexpr const char* rules_heading = "Dialvet Dialling Rules";
constexpr const char* rules_file_label = "Rules file           :";
constexpr const char* outside_label = "Outside line prefix  :";
constexpr const char* user_file_label = "Refuse numbers of other users in USERS.DAT :";
constexpr const char* dial_heading = "Dial Templates";
constexpr const char* hours_heading = "Call-back Hours";
constexpr const char* rules_keys_text = "Enter on the last field saves the file;  Esc returns unsaved";
constexpr const char* rules_name_label = " Rules file to edit:";
constexpr const char* read_failed_text = " Unable to read ";
constexpr const char* write_failed_text = " Unable to write ";

constexpr std::array<const char*, rules_rows> row_labels = {
    "Local      :", "Same area  :", "Other area :", "Zone       :", "All numbers:"};
constexpr std::array<const char*, rules_rows> dial_prompts = {
    " Dial template for local numbers, such as {AAA}{EEE}{NNNN} ",
    " Dial template for long distance in your area code ",
    " Dial template for other area codes, such as 1{AAA}{EEE}{NNNN} ",
    " Dial template for zone numbers ",
    " Dial template for numbers no other line covers ",
};
constexpr std::array<const char*, rules_rows> hours_prompts = {
    " Hours for local call-backs, such as DAILY 08:00-22:00 ",
    " Hours for long-distance call-backs in your area code ",
    " Hours for other area codes, such as MON-FRI 18:00-08:00 ",
    " Hours for zone call-backs ",
    " Hours for numbers no other line covers ",
};
constexpr const char* outside_prompt = " Dialled before every number for an outside line, such as 9, ";
constexpr const char* user_file_prompt = " Turn away a caller whose number another user registered? ";

constexpr int label_col = 6;
constexpr int rules_field_col = 19;
constexpr int first_dial_row = 8;
constexpr int first_hours_row = 14;
// Must equal the number of fields rules_form pushes before its two loops, or check_rules_field
// sends fields to the wrong check.
constexpr std::size_t fields_before_rows = 2;  // outside prefix, user-file rule

constexpr pc_attr failure_attr = 0x4E;

window_spec name_window() {
  window_spec w;
  w.top = 8;
  w.left = 22;
  w.height = 4;
  w.width = 35;
  w.frame = frame_style::single_line;
  w.frame_attr = 0x3F;
  w.shadow = true;
  w.text_attr = 0x4F;
  w.field_attr = 0x4F;
  w.current_attr = 0x0E;
  return w;
}

// The pop-up is at least 26 columns wide, wide enough for its longer line, and at most 4 columns
// narrower than the screen. For example, " Unable to write " (17) plus a 15-character name plus "!
// " gives 34. With error 0 the second line is blank.
void tell_failure(screen& scr, const char* what, const std::string& name, int error) {
  const std::string first = std::string(what) + name + "! ";
  const std::string second = std::string(" ") + (error != 0 ? std::strerror(error) : "") + " ";
  const int longest = static_cast<int>(std::max(first.size(), second.size()));
  const int width = std::min(std::max(26, longest), scr.cols() - 4);
  pop_up(scr, first + "\n" + second, width, failure_attr, frame_style::double_line);
}

}  // namespace

form_def rules_name_form(std::string& rules_name) {
  form_def f;
  f.window = name_window();
  f.texts = {{1, 0, rules_name_label}};
  // The field holds a reference to the caller's rules_name, so whatever the sysop types is left in
  // that string for edit_rules.
  f.fields = {{2, 11, 12, file_name_capacity, field_type::text, "", std::ref(rules_name), true}};
  f.on_esc = esc_rule::abandon;
  f.help_chapter = rules_name_chapter;
  return f;
}

form_def rules_form(rules_values& v, const std::string& rules_name) {
  form_def f;
  f.window.top = 1;
  f.window.left = 5;
  f.window.height = 20;
  f.window.width = 68;
  f.window.frame = frame_style::single_line;
  f.window.frame_attr = 0x4E;
  f.window.title = rules_title;
  f.window.shadow = true;
  f.window.text_attr = 0x1F;
  f.window.field_attr = 0x1E;
  f.window.current_attr = 0x0E;
  f.texts = {
      {1, 23, rules_heading},
      {3, 2, rules_file_label},
      {3, 25, rules_name},
      {4, 2, outside_label},
      {5, 2, user_file_label},
      {7, 27, dial_heading},
      {13, 26, hours_heading},
      {19, 4, rules_keys_text},
  };
  // These two fields are 0 and 1. The dial rows follow as 2 to 6 and the hours rows as 7 to 11.
  f.fields = {
      {4, 25, static_cast<int>(rules_prefix_capacity), rules_prefix_capacity, field_type::word,
       outside_prompt, std::ref(v.outside), false},
      {5, 47, 3, 3, field_type::yes_no, user_file_prompt, std::ref(v.refuse_user_file), false},
  };
  // Row r of each loop is bound to v.dial[r] and v.hours[r]. That is index r of
  // rules_row_selectors, so the labels are shared by both blocks. Dial rows sit on screen rows 8
  // to 12 and hours rows on 14 to 18.
  for (std::size_t r = 0; r < rules_rows; ++r) {
    const int row = first_dial_row + static_cast<int>(r);
    f.texts.push_back({row, label_col, row_labels[r]});
    f.fields.push_back({row, rules_field_col, static_cast<int>(rules_template_capacity),
                        rules_template_capacity, field_type::word, dial_prompts[r],
                        std::ref(v.dial[r]), false});
  }
  for (std::size_t r = 0; r < rules_rows; ++r) {
    const int row = first_hours_row + static_cast<int>(r);
    f.texts.push_back({row, label_col, row_labels[r]});
    f.fields.push_back({row, rules_field_col, static_cast<int>(rules_hours_capacity),
                        rules_hours_capacity, field_type::text, hours_prompts[r],
                        std::ref(v.hours[r]), false});
  }
  f.on_esc = esc_rule::abandon;
  f.help_chapter = rules_form_chapter;
  f.check = check_rules_field;
  return f;
}

// Maps a field index to its check. For example, field 4 is below 2 + 5, so it gets the
// dial-template check (row 2, other area). Field 9 falls through to the hours check.
std::string check_rules_field(std::size_t field, const std::string& text) {
  if (field == 0) return check_outside(text);
  // Field 1 is the yes/no user-file rule; any answer may be stored.
  if (field < fields_before_rows) return {};
  if (field < fields_before_rows + rules_rows) return check_dial_template(text);
  return check_hours(text);
}

void edit_rules(screen& scr, const std::string& config_name, const help_hook& help) {
  std::string name = rules_file_name(config_name);
  // A name that would not fit the field is cleared rather than shown cut off.
  if (name.size() > file_name_capacity) name.clear();  // a long path: the sysop names it
  form_def ask = rules_name_form(name);
  // Esc, or a lost screen, leaves before any file is read.
  if (run_form(scr, ask, help) != run_result::completed || scr.lost()) return;
  // The typed name goes through rules_file_name again, so it gets the .RUL extension and an
  // existing file differing only in case is used.
  name = rules_file_name(name);
  std::string old_text;
  int error = 0;
  const bool existed = read_text_file(name, old_text, error);
  // A file that exists but cannot be read stops here, so it is never replaced by a file built from
  // defaults. A missing file gives false with error 0 and empty text.
  if (error != 0) {
    tell_failure(scr, read_failed_text, name, error);
    return;
  }
  // The form edits a copy of the values. doc keeps the lines the form has no field for, and text()
  // merges the edited values back among them.
  const rules_document doc = rules_document::parse(old_text);
  rules_values values = doc.values();
  form_def form = rules_form(values, name);
  if (run_form(scr, form, help) != run_result::completed || scr.lost()) return;
  const std::string text = doc.text(values);
  // No file is created when there was none and the values produce no text.
  if (!existed && text.empty()) return;  // nothing to say: the door runs as without rules
  // A nonzero return is passed to tell_failure as the errno to show.
  if (const int err = dialvet::replace_whole_file(name, text); err != 0) {
    tell_failure(scr, write_failed_text, name, err);
  }
}

}  // namespace dvconfig
