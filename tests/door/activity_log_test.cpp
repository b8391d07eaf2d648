/*
 * Checks the 73-byte caller-log records of make_log_record against a layout built by hand, and the
 * CALLER file that log_event appends them to. The 7xx codes tested become DR records, several with
 * texts of their own, while the others become ER records carrying the passed text and, for some
 * codes, a file number.
 */
#include "door/activity_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using testing::door_harness;

// Copies the record into a string so a mismatch prints both records, NUL bytes included.
std::string bytes(const log_record& r) { return std::string(r.begin(), r.end()); }

// The expected record, assembled by hand from the documented layout.
std::string expected(std::string_view kind, std::string_view code, std::string_view file,
                     std::string_view text) {
  // Layout: blanks throughout, NUL at 0, HH:MM at 10 to 14 and NUL at 15, kind at 17 and 18 and
  // NUL at 19, code from 22, NUL at 27, file from 31, text from 39, CR LF at 71 and 72; for code
  // "700" the NUL lands at 25 and 26 stays blank.
  std::string r(73, ' ');
  r[0] = '\0';
  r.replace(10, 5, "09:05");
  r[15] = '\0';
  r.replace(17, 2, kind);
  r[19] = '\0';
  r.replace(22, code.size(), code);
  r[22 + code.size()] = '\0';
  r[27] = '\0';
  r.replace(31, file.size(), file);
  r[31 + file.size()] = '\0';
  r.replace(39, text.size(), text);
  r[39 + text.size()] = '\0';
  r[71] = '\r';
  r[72] = '\n';
  return r;
}

TEST(CallerLogRecord, WholeRecordsMatchTheLayout) {
  // The last argument shows in the file field only for some codes: for 12 and 231 here, not for
  // 202 or 999.
  const wall_time t{9, 5};
  EXPECT_EQ(bytes(make_log_record(700, "", t, 0)), expected("DR", "700", "", "Entered Dialvet Door"));
  EXPECT_EQ(bytes(make_log_record(12, "Open_Isam", t, 1)), expected("ER", "12", "1", "Open_Isam"));
  EXPECT_EQ(bytes(make_log_record(202, "check_ld", t, 5)), expected("ER", "202", "", "check_ld"));
  EXPECT_EQ(bytes(make_log_record(231, "Fatal", t, 3)), expected("ER", "231", "3", "Fatal"));
  EXPECT_EQ(bytes(make_log_record(999, "odd", t, 3)), expected("ER", "999", "", "odd"));
}

TEST(CallerLogRecord, FixedTextsIgnoreThePassedText) {
  const wall_time t{9, 5};
  EXPECT_EQ(bytes(make_log_record(717, "ignored", t, 0)),
            expected("DR", "717", "", "Zone Call Auto-Upgrade"));
  EXPECT_EQ(bytes(make_log_record(708, "", t, 0)), expected("DR", "708", "", "Other User's Phone"));
}

TEST(CallerLogRecord, DialBackWithoutAnswerIsADoorEventWithItsOwnText) {
  const wall_time t{9, 5};
  EXPECT_EQ(bytes(make_log_record(716, "ignored", t, 4)),
            expected("DR", "716", "", "No Connect No Answer"));
}

TEST(CallerLogRecord, WrongPasswordNeverCarriesTheTypedEntry) {
  // The typed password must not appear anywhere in the 73 bytes.
  const std::string r = bytes(make_log_record(712, "HUNTER2", {9, 5}, 0));
  EXPECT_EQ(r, expected("DR", "712", "", "Wrong Password"));
  EXPECT_EQ(r.find("HUNTER2"), std::string::npos);
}

TEST(CallerLogRecord, LongTextIsCutToThirtyOneCharacters) {
  const std::string text(40, 'x');
  // Forty characters are cut to 31 at 39 to 69, with the closing NUL at 70.
  EXPECT_EQ(bytes(make_log_record(202, text, {23, 59}, 0)).substr(39, 32),
            std::string(31, 'x') + std::string(1, '\0'));
}

TEST(CallerLog, MissingFileIsCreatedAndRecordsAppend) {
  door_harness h;
  h.make_context();
  h.ctx->call.main_directory.assign(h.bbs.path());
  ASSERT_FALSE(h.bbs.exists("CALLER"));
  log_event(*h.ctx, 700);
  log_event(*h.ctx, 202, "check_ld");
  // Two records of 73 bytes each, the second appended directly after the first.
  EXPECT_EQ(h.bbs.read("CALLER"),
            expected("DR", "700", "", "Entered Dialvet Door") + expected("ER", "202", "", "check_ld"));
}

TEST(CallerLog, FileErrorsCarryTheKeyedFileNumber) {
  door_harness h;
  h.make_context();
  h.ctx->call.main_directory.assign(h.bbs.path());
  // For log_event the file number comes from the context's isam_error_file hook rather than an
  // argument.
  h.ctx->isam_error_file = [] { return 1; };
  log_event(*h.ctx, 12, "Open_Isam");
  EXPECT_EQ(h.bbs.read("CALLER"), expected("ER", "12", "1", "Open_Isam"));
}

TEST(CallerLog, ExistingFileWithOtherCaseIsUsed) {
  door_harness h;
  h.make_context();
  h.ctx->call.main_directory.assign(h.bbs.path());
  h.bbs.write("caller", "");
  log_event(*h.ctx, 700);
  // One record written into the existing lowercase file, and no second file made.
  EXPECT_EQ(h.bbs.read("caller").size(), 73u);
  EXPECT_FALSE(h.bbs.exists("CALLER"));
}

TEST(CallerLog, UnwritableLogIsSilent) {
  door_harness h;
  h.make_context();
  // A directory that does not exist, so the log file cannot be opened.
  h.ctx->call.main_directory.assign(h.bbs.file("no-such-dir"));
  log_event(*h.ctx, 700);  // nothing to assert but that it returns
  EXPECT_FALSE(h.bbs.exists("no-such-dir"));
}

}  // namespace
}  // namespace dialvet
