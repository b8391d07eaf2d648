/*
 * Checks field_editor, the editor for a single form field, and the helpers that move text between
 * a field_def and the variable it is bound to. Each editing case enters a field with a type, a
 * capacity and a starting text. It then feeds keys through handle and checks the final text and
 * cursor. handle's outcome tells the caller whether the key changed the field, was refused, or is
 * left for the form. field_text_of and store_field_text convert between a bound int16_t or string
 * and the text the field shows.
 */
#include "config/kit_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/kit_keys.h"

namespace dvconfig {
namespace {

// One editing scenario: what enter receives, the keys sent to handle, and the text and cursor
// expected afterwards.
struct edit_case {
  const char* rule;
  field_type type;
  std::size_t capacity;
  std::string initial;
  std::vector<int> keys;
  std::string text;
  std::size_t cursor;
};

// Turns typed text into key codes, one per character.
std::vector<int> chars(const std::string& s) { return {s.begin(), s.end()}; }

// Joins several key lists into one sequence, so special keys and typed text can be mixed in one
// case.
std::vector<int> keys(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(field_editor, KeysChangeTheTextAsEachFieldTypeAllows) {
  // In a text or integer field, the first printable key replaces the whole value, and a refused
  // key does not end that rule: "a5" on "714" leaves "5". End, Right, Home or Insert first ends
  // the rule. After that, typing inserts at the cursor; Right on "ABC" moves the cursor to 1, and
  // X then gives "AXBC" with the cursor at 2.
  const edit_case cases[] = {
      {"first key replaces a text", field_type::text, 59, "Quorvane", chars("N"), "N", 1},
      {"first key replaces an integer", field_type::integer, 3, "20", chars("123"), "123", 3},
      {"integer cursor starts at the end", field_type::integer, 3, "20", {}, "20", 2},
      {"text cursor starts at the start", field_type::text, 10, "ABC", {}, "ABC", 0},
      {"digits refuse a letter", field_type::digits, 3, "714", chars("a"), "714", 0},
      {"a refused letter keeps the replace rule", field_type::digits, 3, "714", chars("a5"), "5", 1},
      {"integer refuses a letter", field_type::integer, 3, "20", chars("x"), "20", 2},
      {"word refuses a blank", field_type::word, 24, "ATDT", chars("AT DT"), "ATDT", 4},
      {"text takes a blank", field_type::text, 24, "", chars("A B"), "A B", 3},
      {"capacity is enforced", field_type::integer, 3, "", chars("12345"), "123", 3},
      {"End then typing appends", field_type::text, 10, "ABC", keys({{key_end}, chars("D")}), "ABCD", 4},
      {"Right cancels the replace rule", field_type::text, 10, "ABC", keys({{key_right}, chars("X")}),
       "AXBC", 2},
      {"Backspace erases before the cursor", field_type::integer, 3, "45", {key_backspace}, "4", 1},
      {"Delete erases at the cursor", field_type::text, 10, "ABC", {key_delete}, "BC", 0},
      {"Home goes to the start", field_type::integer, 3, "45", keys({{key_home}, chars("1")}), "145", 1},
      {"Insert switches to overwrite", field_type::text, 10, "ABC", keys({{key_insert}, chars("XY")}),
       "XYC", 2},
      {"overwrite past the end appends", field_type::text, 10, "AB",
       keys({{key_insert, key_end}, chars("C")}), "ABC", 3},
      {"a full field refuses more in insert mode", field_type::text, 3, "ABC",
       keys({{key_end}, chars("D")}), "ABC", 3},
      {"Left at the start is refused", field_type::text, 3, "ABC", {key_left}, "ABC", 0},
      {"Space toggles yes/no", field_type::yes_no, 3, "Yes", {key_space}, "No", 0},
      {"Space toggles back", field_type::yes_no, 3, "No", {key_space}, "Yes", 0},
      {"y sets Yes", field_type::yes_no, 3, "No", chars("y"), "Yes", 0},
      {"N sets No", field_type::yes_no, 3, "Yes", chars("N"), "No", 0},
      {"other letters leave yes/no alone", field_type::yes_no, 3, "Yes", chars("x1"), "Yes", 0},
  };
  for (const edit_case& c : cases) {
    // A fresh editor for every case, so no mode or replace rule carries over from one case to the
    // next.
    field_editor e;
    e.enter(c.type, c.capacity, c.initial);
    // Outcomes are ignored here because only the final text and cursor are checked.
    for (int k : c.keys) (void)e.handle(k);
    EXPECT_EQ(e.text(), c.text) << c.rule;
    EXPECT_EQ(e.cursor(), c.cursor) << c.rule;
  }
}

TEST(field_editor, FormKeysAreLeftToTheForm) {
  field_editor e;
  e.enter(field_type::text, 10, "ABC");
  // Keys that belong to the form come back as not_mine, so the form can act on them.
  for (int k : {key_enter, key_esc, key_up, key_down, key_f1, key_none}) {
    EXPECT_EQ(e.handle(k), field_editor::outcome::not_mine) << k;
  }
  EXPECT_EQ(e.handle('a'), field_editor::outcome::changed);
  e.enter(field_type::digits, 3, "");
  // The same letter that changes a text field is refused by a digits field.
  EXPECT_EQ(e.handle('a'), field_editor::outcome::refused);
}

TEST(field_values, TextsAreStoredInTheBoundValues) {
  std::int16_t number = 20;
  std::string text = "C:\\KOV";
  const field_def integer{0, 0, 3, 3, field_type::integer, "", std::ref(number), false};
  // The same int16_t is bound to an integer field and a yes_no field, so each store shows how that
  // type encodes its text.
  const field_def yes_no{0, 0, 3, 3, field_type::yes_no, "", std::ref(number), false};
  const field_def word{0, 0, 50, 49, field_type::word, "", std::ref(text), true};

  EXPECT_EQ(field_text_of(integer), "20");
  store_field_text(integer, "999");
  EXPECT_EQ(number, 999);
  // An empty integer text is stored as 0.
  store_field_text(integer, "");
  EXPECT_EQ(number, 0);
  // yes_no stores Yes as 1 and No as 0, and reads those numbers back as the words.
  store_field_text(yes_no, "Yes");
  EXPECT_EQ(number, 1);
  EXPECT_EQ(field_text_of(yes_no), "Yes");
  store_field_text(yes_no, "No");
  EXPECT_EQ(number, 0);
  EXPECT_EQ(field_text_of(yes_no), "No");

  // A 60-character text is cut to 49 characters when stored.
  store_field_text(word, std::string(60, 'D'));
  EXPECT_EQ(text, std::string(49, 'D')) << "never more than the capacity";
  // field_value_empty looks at the bound string itself, not at any editor.
  EXPECT_FALSE(field_value_empty(word));
  store_field_text(word, "");
  EXPECT_TRUE(field_value_empty(word));
}

}  // namespace
}  // namespace dvconfig
