/*
 * Checks form_session, which walks a list of field_defs with one field_editor and reports each
 * key's effect as a step. Keys the editor does not take (Enter, Up, Down, Esc, F1) move between
 * fields, store values, ask for help or end the form. A field's text reaches its bound variable
 * when the field is left, so an unconfirmed edit is lost when the form is abandoned. The esc_rule
 * given at construction decides whether Esc abandons or completes. An optional field_check can
 * refuse a text, and then the session neither stores it nor leaves the field.
 */
#include "config/kit_form.h"

#include <gtest/gtest.h>

#include "config/kit_keys.h"

namespace dvconfig {
namespace {

using step = form_session::step;

// Three fields: a required word, an integer and a yes/no.
class form_session_test : public ::testing::Test {
 protected:
  std::string dir = "C:\\KOV";
  std::int16_t level = 20;
  std::int16_t answer = 0;
  // The bound variables start at C:\KOV, 20 and 0, so a test can tell whether a field was stored
  // by whether its variable changed.
  std::vector<field_def> fields{
      {0, 0, 50, 49, field_type::word, "dir", std::ref(dir), true},
      {1, 0, 3, 3, field_type::integer, "level", std::ref(level), false},
      {2, 0, 3, 3, field_type::yes_no, "answer", std::ref(answer), false},
  };

  static void type(form_session& s, const std::string& text) {
    // Sends each character as one key and ignores the steps, leaving the checks to the caller.
    for (char c : text) (void)s.handle(c);
  }
};

TEST_F(form_session_test, EnterStoresTheFieldAndEndsCompletedOnTheLast) {
  form_session s(fields, esc_rule::abandon);
  // The first key replaces the whole word, as in the field editor, so the result is D:\BBS rather
  // than text appended to C:\KOV.
  type(s, "D:\\BBS");
  EXPECT_EQ(s.handle(key_enter), step::go_on);
  EXPECT_EQ(dir, "D:\\BBS");
  EXPECT_EQ(s.current(), 1u);
  type(s, "45");
  EXPECT_EQ(s.handle(key_enter), step::go_on);
  EXPECT_EQ(level, 45);
  (void)s.handle(key_space);
  // Space has turned the answer from No to Yes; Enter on the last field stores it and reports
  // completed instead of moving on.
  EXPECT_EQ(s.handle(key_enter), step::completed);
  EXPECT_EQ(answer, 1);
}

TEST_F(form_session_test, UpAndDownMoveAndStopAtTheEnds) {
  form_session s(fields, esc_rule::abandon);
  // Up on the first field, like Down on the last, keeps the current field and still reports go_on
  // rather than refused.
  EXPECT_EQ(s.handle(key_up), step::go_on);
  EXPECT_EQ(s.current(), 0u);
  (void)s.handle(key_down);
  (void)s.handle(key_down);
  EXPECT_EQ(s.current(), 2u);
  EXPECT_EQ(s.handle(key_down), step::go_on);
  EXPECT_EQ(s.current(), 2u);
  (void)s.handle(key_up);
  EXPECT_EQ(s.current(), 1u);
}

TEST_F(form_session_test, EscAbandonsKeepingLeftFieldsButNotTheEditInProgress) {
  form_session s(fields, esc_rule::abandon);
  (void)s.handle(key_enter);
  type(s, "77");
  (void)s.handle(key_down);
  (void)s.handle('y');
  EXPECT_EQ(s.handle(key_esc), step::abandoned);
  EXPECT_EQ(level, 77);
  EXPECT_EQ(answer, 0);
}

TEST_F(form_session_test, EscKeepsTheAnswerShownWhenTheFormSaysSo) {
  form_session s(fields, esc_rule::keep_answer);
  (void)s.handle(key_down);
  (void)s.handle(key_down);
  (void)s.handle('Y');
  // With keep_answer, Esc stores the Y that was typed but never confirmed and reports completed.
  EXPECT_EQ(s.handle(key_esc), step::completed);
  EXPECT_EQ(answer, 1);
}

TEST_F(form_session_test, ARequiredEmptyFieldStopsCompletionAndBecomesCurrent) {
  form_session s(fields, esc_rule::abandon);
  (void)s.handle(key_backspace);  // nothing before the cursor
  (void)s.handle(key_delete);
  (void)s.handle(key_end);
  for (int i = 0; i < 6; ++i) (void)s.handle(key_backspace);
  (void)s.handle(key_enter);
  EXPECT_TRUE(dir.empty());
  (void)s.handle(key_enter);
  // Completion is refused and the empty required field becomes current again so it can be filled.
  EXPECT_EQ(s.handle(key_enter), step::refused);
  EXPECT_EQ(s.current(), 0u);
  // The typed text replaces the empty field, Down stores it, and Enter on the last field now
  // completes.
  type(s, "E:\\KOV");
  (void)s.handle(key_down);
  (void)s.handle(key_down);
  EXPECT_EQ(s.handle(key_enter), step::completed);
}

TEST_F(form_session_test, F1AsksForHelpAndKeepsTheEdit) {
  form_session s(fields, esc_rule::abandon);
  (void)s.handle(key_down);
  type(s, "9");
  // F1 neither stores nor drops the edit, so help can be shown and the same field resumed with its
  // text.
  EXPECT_EQ(s.handle(key_f1), step::help);
  EXPECT_EQ(s.current(), 1u);
  EXPECT_EQ(s.editor().text(), "9");
}

TEST_F(form_session_test, KeysAFieldRefusesAreReportedAsRefused) {
  form_session s(fields, esc_rule::abandon);
  // The editor's refused outcome comes out as the refused step: a blank in the word field, then a
  // letter in the integer field.
  EXPECT_EQ(s.handle(' '), step::refused) << "no blank in a word field";
  (void)s.handle(key_down);
  EXPECT_EQ(s.handle('x'), step::refused);
}

TEST_F(form_session_test, ACheckedFieldRefusedByItsCheckIsNeitherStoredNorLeft) {
  // The level field refuses 0; the others take anything.
  const field_check no_zero_level = [](std::size_t field, const std::string& text) {
    return field == 1 && text == "0" ? std::string("level 0 locks everyone out") : std::string();
  };
  // The check is called with the field index and its text; a non-empty message refuses the text.
  form_session s(fields, esc_rule::abandon, no_zero_level);
  (void)s.handle(key_down);
  type(s, "0");
  for (int key : {key_enter, key_down, key_up}) {
    // Enter, Down and Up all try to leave the field, so each is refused with the message, while
    // level stays 20 and the editor keeps "0".
    EXPECT_EQ(s.handle(key), step::refused) << key;
    EXPECT_EQ(s.refusal(), "level 0 locks everyone out") << key;
    EXPECT_EQ(s.current(), 1u) << key;
    EXPECT_EQ(level, 20) << key;
    EXPECT_EQ(s.editor().text(), "0") << key;
  }
  // Backspace is an editing key, so it goes on, and the refusal message is gone after that next
  // key.
  EXPECT_EQ(s.handle(key_backspace), step::go_on);
  EXPECT_TRUE(s.refusal().empty()) << "the message lasts one key";
  type(s, "5");
  // The 5 typed into the emptied field passes the check, so Enter stores it and moves to the
  // answer field.
  EXPECT_EQ(s.handle(key_enter), step::go_on);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(s.current(), 2u);
}

}  // namespace
}  // namespace dvconfig
