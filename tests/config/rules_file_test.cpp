// The rules file as dvconfig's second form reads and writes it: what the form
// writes is what the door reads, lines without a field survive a rewrite,
// field values the door would refuse are refused, the file is replaced whole.
#include "config/rules_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/whole_file.h"
#include "config/rules_form.h"
#include "door/dial_rules.h"

namespace dvconfig {
namespace {

namespace fs = std::filesystem;
using dialvet::dial_rules;
using dialvet::local_moment;
using dialvet::number_class;
using dialvet::phone_number;

// Indexes into the per-row dial and hours arrays of rules_values; these are the only rows the
// tests touch.
constexpr std::size_t local_row = 0;
constexpr std::size_t other_area_row = 2;
constexpr std::size_t zone_row = 3;
constexpr std::size_t all_row = 4;

// Parses the text the way the door does and turns each line the door rejects into a test failure,
// so form output is also checked to be free of errors.
dial_rules door_reads(const std::string& text) {
  std::vector<dialvet::rules_error> errors;
  dial_rules r = dial_rules::parse(text, errors);
  for (const auto& e : errors) ADD_FAILURE() << "line " << e.line << ": " << e.reason;
  return r;
}

TEST(rules_file, WhatAFilledFormWritesTheDoorReadsAsTheFormMeantIt) {
  rules_values v;
  v.outside = "9,";
  v.refuse_user_file = 1;
  v.dial[local_row] = "{AAA}{EEE}{NNNN}";
  v.dial[other_area_row] = "10288,1{AAA}{EEE}{NNNN}";
  v.dial[zone_row] = "1{EEE}{NNNN}";
  v.hours[other_area_row] = "MON-FRI 18:00-08:00 SAT,SUN 10:00-22:00";
  v.hours[all_row] = "DAILY 08:00-22:00";
  // An empty document has no lines to keep, so text() writes only lines built from the values.
  const std::string text = rules_document::parse("").text(v);

  // DOS text: every line ends in CR LF, and no LF stands alone.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      // i > 0 guards the look-back when an LF is the very first character.
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "at " << i;
    }
  }

  const dial_rules r = door_reads(text);
  EXPECT_EQ(r.outside_prefix(), "9,");
  EXPECT_TRUE(r.refuse_user_file_numbers());
  const phone_number home("(714)555-1212");
  const phone_number far("(907)555-0100");
  // Every dialled string starts with the 9, prefix; the local template gives area, exchange and
  // line as 7145551212, and 10288,1 comes before the 907 number for other-area calls.
  EXPECT_EQ(r.dial_digits(home, number_class::local, false, "714"), "9,7145551212");
  EXPECT_EQ(r.dial_digits(far, number_class::other_area, false, "714"), "9,10288,19075550100");
  EXPECT_EQ(r.dial_digits(home, number_class::zone, true, "714"), "9,15551212");
  EXPECT_EQ(r.dial_digits(phone_number("(714)321-0000"), number_class::same_area, false, "714"),
            "9,3210000")
      << "a class without a template keeps the door's own form";

  struct moment_case {
    number_class cls;
    int weekday;
    int minute;
    bool allowed;
  };
  // Weekdays run from 0 for Sunday to 6 for Saturday, and minutes count from midnight. The
  // 18:00-08:00 window crosses midnight, so Tuesday 07:59 is inside it. Local calls take their
  // hours from the ALL row.
  const moment_case moments[] = {
      {number_class::other_area, 1, 17 * 60 + 59, false},  // Monday before the evening window
      {number_class::other_area, 1, 18 * 60, true},
      {number_class::other_area, 2, 7 * 60 + 59, true},    // Tuesday morning, past midnight
      {number_class::other_area, 6, 9 * 60, false},        // Saturday before 10:00
      {number_class::other_area, 0, 21 * 60, true},        // Sunday evening
      {number_class::local, 3, 7 * 60, false},             // ALL: daily from 08:00
      {number_class::local, 3, 21 * 60 + 59, true},
  };
  for (const moment_case& m : moments) {
    // Local moments use the 714 number and other-area moments the 907 one.
    EXPECT_EQ(r.allows(m.cls == number_class::local ? home : far, m.cls, {m.weekday, m.minute}),
              m.allowed)
        << dialvet::class_name(m.cls) << " day " << m.weekday << " minute " << m.minute;
  }

  // And the form shows the same values when it reads the file again.
  const rules_values back = rules_document::parse(text).values();
  EXPECT_EQ(back.outside, v.outside);
  EXPECT_EQ(back.refuse_user_file, v.refuse_user_file);
  EXPECT_EQ(back.dial, v.dial);
  EXPECT_EQ(back.hours, v.hours);
}

// Mixes value lines, pattern lines such as (907) and (714)555-12XX, a second local DIAL, split
// other-area HOURS, a line the door refuses and lower-case keywords, to cover everything a rewrite
// must keep.
constexpr const char* existing_file =
    "; DIALVET.RUL for node 1\r\n"
    "OUTSIDE  8,     ; the old PBX\r\n"
    "\r\n"
    "DIAL     (907)       1{AAA}{EEE}{NNNN}\r\n"
    "dial     local       {EEE}{NNNN}   ; seven digits\r\n"
    "DIAL     (714)555-12XX  #{NNNN}          ; a block on the same PBX\r\n"
    "HOURS    (9XX)       FRI 22:00-06:00\r\n"
    "HOURS    other-area  MON-FRI 18:00-22:00\r\n"
    "DIAL     local       1{AAA}{EEE}{NNNN}  ; never used: the first wins\r\n"
    "HOURS    other-area  SAT,SUN 10:00-22:00 ; weekends\r\n"
    "DIAL     zone        $$$   ; the door refuses this line\r\n"
    "USERFILE ALLOW\r\n";

TEST(rules_file, AnExistingFilesValuesReachTheFormsFields) {
  const rules_values v = rules_document::parse(existing_file).values();
  EXPECT_EQ(v.outside, "8,");
  EXPECT_EQ(v.dial[local_row], "{EEE}{NNNN}") << "the first DIAL of a class is the door's";
  EXPECT_EQ(v.dial[zone_row], "") << "a line the door refuses is not a value";
  // The two other-area HOURS lines are joined into one field value, separated by a blank.
  EXPECT_EQ(v.hours[other_area_row], "MON-FRI 18:00-22:00 SAT,SUN 10:00-22:00");
  // USERFILE ALLOW reads as 0.
  EXPECT_EQ(v.refuse_user_file, 0);
}

TEST(rules_file, PatternLinesCommentsAndRefusedLinesSurviveARewrite) {
  const rules_document doc = rules_document::parse(existing_file);
  rules_values v = doc.values();
  v.outside = "9,";
  v.dial[local_row] = "{AAA}{EEE}{NNNN}";
  v.hours[other_area_row] = "DAILY 18:00-22:00";
  v.hours[local_row] = "MON-SAT 08:00-21:00";
  v.refuse_user_file = 1;
  // Value lines are rewritten in place with upper-case keywords and aligned columns, and they keep
  // their comments. The second local DIAL and the second other-area HOURS, whose value is now in
  // the first line, shrink to their comments. The local hours, which had no line, are appended at
  // the end.
  EXPECT_EQ(doc.text(v),
            "; DIALVET.RUL for node 1\r\n"
            "OUTSIDE  9,     ; the old PBX\r\n"
            "\r\n"
            "DIAL     (907)       1{AAA}{EEE}{NNNN}\r\n"
            "DIAL     LOCAL       {AAA}{EEE}{NNNN} ; seven digits\r\n"
            "DIAL     (714)555-12XX  #{NNNN}          ; a block on the same PBX\r\n"
            "HOURS    (9XX)       FRI 22:00-06:00\r\n"
            "HOURS    OTHER-AREA  DAILY 18:00-22:00\r\n"
            "; never used: the first wins\r\n"
            "; weekends\r\n"
            "DIAL     zone        $$$   ; the door refuses this line\r\n"
            "USERFILE REFUSE\r\n"
            "HOURS    LOCAL       MON-SAT 08:00-21:00\r\n");
}

TEST(rules_file, UnchangedValuesGiveTheDoorTheSameRules) {
  const rules_document doc = rules_document::parse(existing_file);
  std::vector<dialvet::rules_error> before_errors;
  std::vector<dialvet::rules_error> after_errors;
  const dial_rules before = dial_rules::parse(existing_file, before_errors);
  // Writing back unchanged values must not alter any dial string, or any allow decision at
  // half-hour steps across a week, for local and other-area calls on four numbers, including one
  // inside the pattern block.
  const dial_rules after = dial_rules::parse(doc.text(doc.values()), after_errors);
  // The same number of errors shows that the refused zone line is still written.
  EXPECT_EQ(after_errors.size(), before_errors.size()) << "the refused line is kept";
  EXPECT_EQ(after.outside_prefix(), before.outside_prefix());
  const phone_number numbers[] = {phone_number("(714)555-1234"), phone_number("(714)555-9999"),
                                  phone_number("(907)555-0100"), phone_number("(212)555-0100")};
  for (const phone_number& n : numbers) {
    for (number_class c : {number_class::local, number_class::other_area}) {
      EXPECT_EQ(after.dial_digits(n, c, false, "714"), before.dial_digits(n, c, false, "714"))
          << n.text();
      for (int day = 0; day < 7; ++day) {
        for (int minute = 0; minute < 24 * 60; minute += 30) {
          ASSERT_EQ(after.allows(n, c, {day, minute}), before.allows(n, c, {day, minute}))
              << n.text() << " day " << day << " minute " << minute;
        }
      }
    }
  }
}

TEST(rules_file, AClearedValueTakesAllItsLinesOutSoNoDeadOneComesAlive) {
  const rules_document doc = rules_document::parse(existing_file);
  rules_values v = doc.values();
  v.outside.clear();
  // If only the first local DIAL were removed, the ignored 1{AAA}{EEE}{NNNN} line would take
  // effect; clearing must remove both.
  v.dial[local_row].clear();
  v.hours[other_area_row].clear();
  const std::string text = doc.text(v);
  std::vector<dialvet::rules_error> errors;  // the refused zone line stays refused
  const dial_rules r = dial_rules::parse(text, errors);
  EXPECT_EQ(r.outside_prefix(), "");
  // With no local template and no prefix, the door falls back to seven digits.
  EXPECT_EQ(r.dial_digits(phone_number("(714)321-0000"), number_class::local, false, "714"),
            "3210000")
      << text;
  // Monday 03:00 is allowed for other-area calls only if no old HOURS line is left.
  EXPECT_TRUE(r.allows(phone_number("(212)555-0100"), number_class::other_area, {1, 3 * 60}));
  EXPECT_NE(text.find("; the old PBX\r\n"), std::string::npos) << "the comment stays";
}

// A value too long for its form field is not shown there, so saving with unchanged values cannot
// cut it short; its line is written back as it was.
TEST(rules_file, AValueLongerThanItsFieldIsLeftToItsLine) {
  struct long_case {
    const char* text;
    const char* shown_hours;  // what the other-area hours field shows
    const char* rewritten;    // the text written back with the values unchanged
  };
  const long_case cases[] = {
      // a template of 42 characters
      {"DIAL other-area 1{AAA}{EEE}{NNNN},,,,,,,,,,,,,,,,,,,,,,,,,\r\n", "",
       "DIAL other-area 1{AAA}{EEE}{NNNN},,,,,,,,,,,,,,,,,,,,,,,,,\r\n"},
      // a prefix of 17
      {"OUTSIDE 9,,,,,,,,,,,,,,,,\r\n", "", "OUTSIDE 9,,,,,,,,,,,,,,,,\r\n"},
      // the second line would make the field's 48 characters 71
      {"HOURS other-area MON-FRI 18:00-22:00 SAT,SUN 10:00-22:00\r\n"
       "HOURS other-area WED 12:00-13:00 THU 12:00-13:00\r\n",
       "MON-FRI 18:00-22:00 SAT,SUN 10:00-22:00",
       "HOURS    OTHER-AREA  MON-FRI 18:00-22:00 SAT,SUN 10:00-22:00\r\n"
       "HOURS other-area WED 12:00-13:00 THU 12:00-13:00\r\n"},
  };
  for (const long_case& c : cases) {
    const rules_document doc = rules_document::parse(c.text);
    EXPECT_EQ(doc.values().dial[other_area_row], "") << c.text;
    EXPECT_EQ(doc.values().outside, "") << c.text;
    EXPECT_EQ(doc.values().hours[other_area_row], c.shown_hours) << c.text;
    // In the HOURS case only the first line fills the field and is rewritten in the form's layout;
    // the second line would overflow the field, so it stays as it was.
    EXPECT_EQ(doc.text(doc.values()), c.rewritten);
  }
}

TEST(rules_file, AFileWithoutLineEndsOrWithLfOnlyComesBackAsDosText) {
  const rules_document doc = rules_document::parse("; lf only\nHOURS (9XX) DAILY 09:00-17:00");
  // A last line without a line end gets CR LF, and LF-only ends become CR LF.
  EXPECT_EQ(doc.text(doc.values()), "; lf only\r\nHOURS (9XX) DAILY 09:00-17:00\r\n");
  // The line starting with Ctrl-Z, and what follows it, is not written back.
  EXPECT_EQ(rules_document::parse("; before\r\n\x1A junk").text({}), "; before\r\n");
}

struct refusal_case {
  // Field 0 is OUTSIDE; the cases give templates at 2, 3 and 6 and hours at 7 to 11.
  std::size_t field;  // in the rules form's order
  const char* text;
  const char* reason;  // a part of the message, empty when the text is taken
};

TEST(rules_file, FieldValuesTheDoorWouldRefuseAreRefusedWithItsReason) {
  const refusal_case cases[] = {
      {0, "9,", ""},
      {0, "", ""},
      {0, "ATZ", "OUTSIDE takes one prefix of dial characters"},
      {0, "9;", "comment"},
      {2, "{AAA}{EEE}{NNNN}", ""},
      {2, "", ""},
      {2, "1{AREA}5551212", "template may hold only"},
      {3, "{EEE}-{NNNN}", "template may hold only"},
      {6, "*70,{EEE}{NNNN};", "comment"},
      {7, "MON-FRI 18:00-08:00 SAT,SUN 10:00-22:00", ""},
      {7, "", ""},
      {8, "DAILY 25:00-26:00", "a window is HH:MM-HH:MM"},
      {9, "MON-FRI", "HOURS takes a selector, days and at least one"},
      {10, "WEEKDAYS 08:00-17:00", "days must be SUN..SAT"},
      {11, "08:00-17:00 MON", "a window needs days before it"},
      {11, "MON 08:00-17:00 TUE", "days without a window"},
      {11, "DAILY 08:00-17:00 ; lunch", "comment"},
  };
  for (const refusal_case& c : cases) {
    // An empty message means the text is taken. A refusal is matched on part of its message, and
    // an empty text is taken for every field kind.
    const std::string message = check_rules_field(c.field, c.text);
    if (std::string(c.reason).empty()) {
      // A ';' is refused because in the file it starts a comment.
      EXPECT_EQ(message, "") << c.field << ": " << c.text;
    } else {
      EXPECT_NE(message.find(c.reason), std::string::npos)
          << c.field << ": " << c.text << " gave \"" << message << "\"";
    }
  }
}

class rules_files_on_disk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "rules-file-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX and creates the directory, giving each test its own directory.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing if removal fails.
    fs::remove_all(dir_, ec);
  }
  static std::string slurp(const fs::path& p) {
    // Binary mode returns CR LF exactly as written.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries() const {
    // Counts the directory's entries to show that only the intended file was left.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(rules_files_on_disk, ReplacingAFileLeavesTheWholeNewTextItsModeAndNoTemporaryFile) {
  const std::string path = (dir_ / "DIALVET.RUL").string();
  ASSERT_EQ(dialvet::replace_whole_file(path, "OUTSIDE 8,\r\n"), 0);
  // The mode is changed between the two writes, so the second write must carry 0640 over to the
  // new file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(dialvet::replace_whole_file(path, "OUTSIDE 9,\r\nUSERFILE REFUSE\r\n"), 0);
  EXPECT_EQ(slurp(path), "OUTSIDE 9,\r\nUSERFILE REFUSE\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 07777 masks off the file-type bits, leaving only the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // One entry means nothing besides the target remains in the directory.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(rules_files_on_disk, AFileThatCannotBeWrittenGivesItsErrorAndLeavesNothing) {
  // A missing directory gives the errno value ENOENT as the result, and no file is created.
  EXPECT_EQ(dialvet::replace_whole_file((dir_ / "NO-SUCH-DIR" / "DIALVET.RUL").string(), "x\r\n"), ENOENT);
  EXPECT_EQ(entries(), 0u);
}

TEST_F(rules_files_on_disk, TheRulesFileIsTheConfigurationsNameWithRulFoundWhateverItsCase) {
  const std::string d = dir_.string() + "/";
  // The part after the last dot of the file name becomes RUL, or .RUL is appended when there is
  // none.
  EXPECT_EQ(rules_file_name(d + "DIALVET.CNF"), d + "DIALVET.RUL");
  EXPECT_EQ(rules_file_name(d + "NODE2"), d + "NODE2.RUL");
  std::ofstream(dir_ / "node3.rul") << "; lower case\r\n";
  // An existing file whose name differs only in case is returned under its own spelling.
  EXPECT_EQ(rules_file_name(d + "NODE3.CNF"), d + "node3.rul");
  fs::create_directory(dir_ / "a.b");
  // The dot in the directory name a.b does not count as the file's extension.
  EXPECT_EQ(rules_file_name(d + "a.b/NODE4"), d + "a.b/NODE4.RUL");

  std::string text;
  int error = -1;
  // Success comes back as the result and an errno in error.
  EXPECT_TRUE(read_text_file(d + "node3.rul", text, error));
  EXPECT_EQ(text, "; lower case\r\n");
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(read_text_file(d + "NODE4.RUL", text, error));
  // A missing file gives false with error 0, which tells it apart from a failed read.
  EXPECT_EQ(error, 0) << "a missing file is no error";
}

}  // namespace
}  // namespace dvconfig
