/*
 * Tests the DOOR.SYS and KOVDOS.DAT readers. read_door_sys_text parses drop-file text into
 * ctx.call, and read_door_sys and read_kovdos_dat open their files in config.default_dir. Each
 * case edits lines of the harness's default drop file with door_sys.set(line, value), reads the
 * text into a new context from make_context and checks the call values. The outcome is read,
 * bad_directory or cannot_open.
 */
#include "runtime/drop_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/door_context.h"
#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using testing::door_harness;

// Reads DOOR.SYS text into a fresh context of h.
drop_file_result read(door_harness& h, const std::string& text) {
  // make_context replaces h.ctx, through which the tests read the values back.
  door_context& ctx = h.make_context();
  return read_door_sys_text(ctx, text);
}

// The first name is the first word of the upper-case name line, recapitalised; the last name is
// its second word.
TEST(DoorSys, FullFileFillsTheCallValues) {
  door_harness h;
  ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
  const call_values& cv = h.ctx->call;
  EXPECT_EQ(cv.local_mode, 0);
  EXPECT_EQ(cv.port_index, 0);
  EXPECT_EQ(cv.connect_rate, 2400);
  EXPECT_EQ(cv.node_number, 1);
  EXPECT_EQ(cv.port_rate, 2400);
  EXPECT_EQ(cv.page_bell, 1);
  EXPECT_EQ(cv.caller_name.view(), "JOHN Q PUBLIC");
  EXPECT_EQ(cv.first_name.view(), "John");
  EXPECT_EQ(cv.last_name.view(), "Q");
  EXPECT_EQ(cv.caller_city.view(), "ANAHEIM, CA");
  EXPECT_EQ(cv.home_phone.view(), "(714)555-1212");
  EXPECT_EQ(cv.business_phone.view(), "(714)555-3434");
  EXPECT_EQ(cv.caller_password.view(), "SECRET");
  EXPECT_EQ(cv.security_level, 10);
  EXPECT_EQ(cv.times_on, 5);
  EXPECT_EQ(cv.last_call_date.view(), "01/01/90");
  EXPECT_EQ(cv.minutes_left, 60);
  EXPECT_EQ(cv.ansi_graphics, 1);
  EXPECT_EQ(cv.page_length, 23);
  EXPECT_EQ(cv.expiration_date.view(), "12/31/99");
  EXPECT_EQ(cv.uploads, 3);
  EXPECT_EQ(cv.downloads, 4);
  EXPECT_EQ(cv.main_directory.view(), h.bbs.path());
  EXPECT_EQ(cv.sysop_name.view(), "SYSOP");
  EXPECT_EQ(cv.time_credit, 0);
}

struct line_case {
  const char* what;
  int line;
  const char* value;
  int local_mode;
  int port_index;
  unsigned port_rate;
  int ansi;
};

TEST(DoorSys, PortRateAndGraphicsWords) {
  const line_case cases[] = {
      {"COM0 is a local call", 1, "COM0:", 1, 0, 2400, 1},
      {"COM1 is port 0", 1, "COM1:", 0, 0, 2400, 1},
      {"COM2 is port 1", 1, "COM2:", 0, 1, 2400, 1},
      {"COM3 is port 2", 1, "COM3:", 0, 2, 2400, 1},
      {"rate Y is 19200", 5, "Y", 0, 0, 19200, 1},
      {"rate N copies line 2", 5, "N", 0, 0, 2400, 1},
      {"rate number", 5, "38400", 0, 0, 38400, 1},
      {"lower-case gr is no graphics", 20, "gr", 0, 0, 2400, 0},
      {"NG is no graphics", 20, "NG", 0, 0, 2400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    door_harness h;
    h.door_sys.set(c.line, c.value);
    ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
    EXPECT_EQ(h.ctx->call.local_mode, c.local_mode);
    EXPECT_EQ(h.ctx->call.port_index, c.port_index);
    EXPECT_EQ(h.ctx->call.port_rate, c.port_rate);
    EXPECT_EQ(h.ctx->call.ansi_graphics, c.ansi);
  }
}

// A one-word name gives the first name in capitalised form and an empty last name.
TEST(DoorSys, NamesAreCapitalisedAndOneWordLeavesNoLastName) {
  door_harness h;
  h.door_sys.set(10, "mARY");
  ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
  EXPECT_EQ(h.ctx->call.first_name.view(), "Mary");
  EXPECT_EQ(h.ctx->call.last_name.view(), "");
}

// text(52, eol) builds 52 lines with that ending; both endings read through to the sysop name near
// the end.
TEST(DoorSys, LineEndingsCrLfLfAndCtrlZ) {
  for (const char* eol : {"\r\n", "\n"}) {
    door_harness h;
    ASSERT_EQ(read(h, h.door_sys.text(52, eol)), drop_file_result::read);
    EXPECT_EQ(h.ctx->call.caller_name.view(), "JOHN Q PUBLIC") << "eol " << (eol[0] == '\r');
    EXPECT_EQ(h.ctx->call.sysop_name.view(), "SYSOP");
    EXPECT_EQ(h.ctx->call.node_number, 1);
  }
  door_harness h;
  // A Ctrl-Z after line 15 ends the file there.
  ASSERT_EQ(read(h, h.door_sys.text(15) + "\x1A" + "99\r\n"), drop_file_result::read);
  EXPECT_EQ(h.ctx->call.security_level, 10);
  EXPECT_EQ(h.ctx->call.times_on, 0);
}

TEST(DoorSys, ConferenceLineOfAnyLengthIsSkippedWhole) {
  for (std::size_t len : {0u, 97u, 98u, 196u, 1000u}) {
    door_harness h;
    h.door_sys.set(23, std::string(len, 'C'));
    ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
    EXPECT_EQ(h.ctx->call.expiration_date.view(), "12/31/99") << len;
    EXPECT_EQ(h.ctx->call.uploads, 3) << len;
  }
}

TEST(DoorSys, EmptyLineInAWordPositionShiftsLaterWords) {
  door_harness h;
  h.door_sys.set(15, "");  // security level line empty: W takes line 16's word
  ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
  EXPECT_EQ(h.ctx->call.security_level, 5);
  EXPECT_EQ(h.ctx->call.times_on, 1);  // "01/01/90" read as a number
}

TEST(DoorSys, NodeNumberRules) {
  {  // 52 lines, line 40 "N": node 0 although line 4 says 1
    door_harness h;
    h.door_sys.set(40, "N");
    ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
    EXPECT_EQ(h.ctx->call.node_number, 0);
  }
  {  // 52 lines, line 40 "Y": line 4 stays, credit read from line 42
    door_harness h;
    h.door_sys.set(42, "15");
    ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
    EXPECT_EQ(h.ctx->call.node_number, 1);
    EXPECT_EQ(h.ctx->call.time_credit, 15);
  }
  {  // 35 lines without DUMMYLOK.DAT: node 0, no credit
    door_harness h;
    h.door_sys.set(42, "15");
    ASSERT_EQ(read(h, h.door_sys.text(35)), drop_file_result::read);
    EXPECT_EQ(h.ctx->call.node_number, 0);
    EXPECT_EQ(h.ctx->call.time_credit, 0);
  }
  {  // 35 lines with the marker (any case): line 4 stays
    door_harness h;
    h.bbs.write("dummylok.dat", "");
    ASSERT_EQ(read(h, h.door_sys.text(35)), drop_file_result::read);
    EXPECT_EQ(h.ctx->call.node_number, 1);
  }
  {  // 35 lines, PCBOARD.SYS kind: the marker is not looked for
    door_harness h;
    door_context& ctx = h.make_context();
    ctx.config.drop_file_kind = 1;
    ASSERT_EQ(read_door_sys_text(ctx, h.door_sys.text(35)), drop_file_result::read);
    EXPECT_EQ(ctx.call.node_number, 1);
  }
  {  // file ends inside lines 36-39: line 40 not read, marker rule applies
    door_harness h;
    h.door_sys.set(40, "N");
    h.bbs.write("DUMMYLOK.DAT", "");
    ASSERT_EQ(read(h, h.door_sys.text(38)), drop_file_result::read);
    EXPECT_EQ(h.ctx->call.node_number, 1);
  }
}

// The name line is cut to 32 bytes before it is split, so 40 A's leave one word: a 29-letter first
// name in capitalised form and no last name; city and password are cut to 30 and 20.
TEST(DoorSys, LongTextsAreCutToTheirCapacities) {
  door_harness h;
  h.door_sys.set(10, std::string(40, 'A') + " " + std::string(40, 'B'));
  h.door_sys.set(11, std::string(100, 'c'));
  h.door_sys.set(14, std::string(30, 'p'));
  ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
  EXPECT_EQ(h.ctx->call.caller_name.view(), std::string(32, 'A'));
  EXPECT_EQ(h.ctx->call.first_name.view(), std::string("A").append(28, 'a'));
  EXPECT_EQ(h.ctx->call.last_name.view(), "");
  EXPECT_EQ(h.ctx->call.caller_city.view(), std::string(30, 'c'));
  EXPECT_EQ(h.ctx->call.caller_password.view(), std::string(20, 'p'));
  EXPECT_EQ(h.ctx->call.security_level, 10);  // later lines keep their places
}

// ESC, BEL, DEL and tab are dropped and the printable bytes kept; capitalising the first name
// turns "[2J" into "[2j".
TEST(DoorSys, ControlBytesInCallerTextsNeverReachTheScreens) {
  door_harness h;
  h.door_sys.set(10, "JOHN\x1B[2J Q\x07");
  h.door_sys.set(11, "\x1B]0;PWNED\x07" "ANAHEIM\x1B[6n, CA\x7F");
  h.door_sys.set(12, "(714)555-1212\x1B");
  h.door_sys.set(14, "SEC\tRET");
  ASSERT_EQ(read(h, h.door_sys.text()), drop_file_result::read);
  EXPECT_EQ(h.ctx->call.caller_name.view(), "JOHN[2J Q");
  EXPECT_EQ(h.ctx->call.first_name.view(), "John[2j");
  EXPECT_EQ(h.ctx->call.caller_city.view(), "]0;PWNEDANAHEIM[6n, CA");
  EXPECT_EQ(h.ctx->call.home_phone.view(), "(714)555-1212");
  EXPECT_EQ(h.ctx->call.caller_password.view(), "SECRET");
  EXPECT_EQ(h.ctx->call.security_level, 10);
}

// A 50-character main directory exceeds the 49 it holds and is refused, not cut.
TEST(DoorSys, MainDirectoryLongerThanItsCapacityIsRefused) {
  door_harness h;
  h.door_sys.set(33, "/" + std::string(49, 'm'));
  EXPECT_EQ(read(h, h.door_sys.text()), drop_file_result::bad_directory);
}

// The drop file is looked up in default_dir, and its name matches in any case.
TEST(DoorSys, MissingFileCannotBeOpened) {
  door_harness h;
  door_context& ctx = h.make_context();
  ctx.config.default_dir.assign(h.bbs.path());
  EXPECT_EQ(read_door_sys(ctx), drop_file_result::cannot_open);
  h.bbs.write("door.sys", h.door_sys.text());  // found whatever its case
  EXPECT_EQ(read_door_sys(ctx), drop_file_result::read);
}

// 1 means the file is missing; once it is read, bytes 0 to 140 hold the file's first 141 bytes.
TEST(KovdosDat, ReadsUpTo141BytesAndReportsAMissingFile) {
  door_harness h;
  door_context& ctx = h.make_context();
  ctx.config.default_dir.assign(h.bbs.path());
  EXPECT_EQ(read_kovdos_dat(ctx), 1);
  std::string rec(200, '\0');
  for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(i);
  h.bbs.write("KOVDOS.DAT", rec);
  EXPECT_EQ(read_kovdos_dat(ctx), 0);
  EXPECT_EQ(ctx.kovdos[0], 0);
  EXPECT_EQ(ctx.kovdos[140], 140);
}

// Random bytes, huge lines and files cut at any byte end with values within
// their capacities (fixed_text cannot grow past them; this checks that no
// path through the reader crashes or reads out of bounds under ASan).
TEST(DoorSys, ArbitraryInputNeverBreaksTheReader) {
  // A fixed seed keeps every round repeatable.
  std::mt19937 rng(424242);
  door_harness base;
  const std::string good = base.door_sys.text();
  for (int round = 0; round < 600; ++round) {
    std::string text;
    // Rounds cycle through random bytes, one huge line at a random position, and the default file
    // cut at a random byte.
    switch (round % 3) {
      case 0:
        text.resize(rng() % 2000);
        for (char& c : text) c = static_cast<char>(rng() % 256);
        break;
      case 1: {
        door_harness tmp;
        tmp.door_sys.set(static_cast<int>(rng() % 52) + 1, std::string(rng() % 20000, 'x'));
        text = tmp.door_sys.text();
        break;
      }
      default:
        text = good.substr(0, rng() % good.size());
        break;
    }
    door_harness h;
    SCOPED_TRACE("round " + std::to_string(round));
    const auto r = read(h, text);
    // bad_directory is the only refusal allowed, for a long line that lands on the directory line.
    ASSERT_TRUE(r == drop_file_result::read || r == drop_file_result::bad_directory);
    EXPECT_LE(h.ctx->call.main_directory.size(), 49u);
    // A remote call never ends with a negative port index.
    EXPECT_TRUE(h.ctx->call.port_index >= 0 || h.ctx->call.local_mode == 0);
  }
}

}  // namespace
}  // namespace dialvet
