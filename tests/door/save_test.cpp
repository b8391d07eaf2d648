// The save of a verification when other nodes and the BBS share the keyed
// files, run in-process: the order in which the door's writes reach the
// files, the number checked again under the hold, a user record the BBS
// changed meanwhile or that cannot be written, a door file made by another
// node while this one was about to make it, and screening lists created
// whole and never over another node's list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "door/activity_log.h"
#include "door/door_files.h"
#include "door/whole_file.h"
#include "keyfile/posix_file_system.h"
#include "runtime/door_context.h"
#include "tests/support/door_nodes.h"
#include "tests/support/door_steps.h"
#include "tests/support/watched_file_system.h"

namespace dialvet {
namespace {

using testing::board_node;
using testing::door_harness;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::john_caller;
using testing::mary_caller;
using ::testing::Not;
using testing::run_steps;
using testing::shared_board;
using testing::steps_returned;
using testing::watched_file_system;
using testing::write_call;

bool contains(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// ------------------------------------------------------------ order

// What each write to a data file carried, in the order the writes reached
// the files: "door 0" / "door 1" for the caller's door record with that
// flag and the chosen number, "user" for the caller's upgraded user record.
struct save_writes {
  door_record door0, door1;
  user_record user;
  std::vector<std::string> seen;

  void note(const write_call& w) {
    if (w.path.ends_with("DIALVET.DAT")) {
      if (contains(w.bytes, door0)) seen.push_back("door 0");
      if (contains(w.bytes, door1)) seen.push_back("door 1");
    } else if (w.path.ends_with("USERS.DAT") && contains(w.bytes, user)) {
      seen.push_back("user");
    }
  }
};

struct order_case {
  const char* what;
  std::function<void(shared_board&, board_node&)> setup;
  std::int16_t level;
  std::vector<int> codes;
  std::vector<std::string> writes;
  std::uint8_t final_flag;
};

TEST(SaveOrder, DoorRecordUnverifiedThenUserRecordThenTheVerifiedFlag) {
  const order_case cases[] = {
      {"dial-back passed",
       [](shared_board&, board_node&) {},
       50,
       {700, 706, 707, 703},
       {"door 0", "user", "door 1"},
       1},
      {"retry after a prior failure",
       [](shared_board& b, board_node&) {
         ASSERT_TRUE(b.add_door_records({make_door_record("JOHN Q PUBLIC", "(714)555-9999", 0)}));
       },
       50,
       {700, 705, 706, 707, 703},
       {"door 0", "user", "door 1"},
       1},
      // An automatic upgrade never sets the flag: nothing after the user record.
      {"long-distance upgrade",
       [](shared_board&, board_node& n) {
         n.h.config.set(10, "0");  // do_ld 0
         n.h.bbs.write("LOCAL.DAT", "(213)\r\n");
       },
       45,
       {700, 701},
       {"door 0", "user"},
       0},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.what);
    shared_board b({john_caller()});
    board_node n(b, 0);
    c.setup(b, n);
    keyfile::posix_file_system posix;
    watched_file_system fs(posix);
    save_writes w{make_door_record("JOHN Q PUBLIC", "(714)555-1212", 0),
                  make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1),
                  b.upgraded(0, c.level),
                  {}};
    fs.on_write = [&](const write_call& call) { w.note(call); };
    EXPECT_EQ(n.run(&fs), 0);
    EXPECT_THAT(b.logged_codes(), ElementsAreArray(c.codes));
    EXPECT_THAT(w.seen, ElementsAreArray(c.writes));
    EXPECT_THAT(b.users(), ElementsAre(b.upgraded(0, c.level)));
    EXPECT_THAT(b.doors(),
                ElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", c.final_flag)));
    EXPECT_THAT(b.pair_findings(), IsEmpty());
  }
}

// ------------------------------------------------------------ the re-check

TEST(SaveRecheck, NumberAnotherNodeStoredAfterTheFirstCheckTurnsTheCallerAway) {
  struct recheck_case {
    const char* what;
    std::vector<door_record> before;  // the caller's own records from earlier calls
    std::vector<int> codes;
  };
  const recheck_case cases[] = {
      {"new caller", {}, {700, 706, 707, 708}},
      {"retry", {make_door_record("JOHN Q PUBLIC", "(714)555-9999", 0)}, {700, 705, 706, 707, 708}},
  };
  for (const recheck_case& c : cases) {
    SCOPED_TRACE(c.what);
    shared_board b({john_caller(), mary_caller()});
    if (!c.before.empty()) {
      ASSERT_TRUE(b.add_door_records(c.before));
    }
    board_node n(b, 0);
    // While John types his password, Mary's node stores John's number as hers.
    const door_record marys = make_door_record("MARY MAJOR", "(714)555-1212", 1);
    n.caller.before("Password: ", [&] { EXPECT_TRUE(b.add_door_records({marys})); });
    EXPECT_EQ(n.run(), 0);
    EXPECT_THAT(b.logged_codes(), ElementsAreArray(c.codes));
    EXPECT_THAT(n.caller_saw(),
                HasSubstr("One of the Phone Numbers you registered with belongs to\r\n"
                          "another caller!\r\n"));
    EXPECT_THAT(n.caller_saw(), HasSubstr("and requesting a manual upgrade.\r\n"));
    // Neither upgraded nor recorded: the files hold what they held.
    EXPECT_THAT(b.users(), ElementsAre(b.callers[0].user.record(), b.callers[1].user.record()));
    std::vector<door_record> want = c.before;
    want.push_back(marys);
    EXPECT_THAT(b.doors(), ElementsAreArray(want));
    EXPECT_THAT(b.pair_findings(), IsEmpty());
  }
}

// ------------------------------------------------------------ the user record

// Writes `value` at `offset` of caller i's user record, as the BBS made it,
// straight into USERS.DAT, as the BBS does (it takes no lock of the door's).
void bbs_writes_user_byte(const shared_board& b, std::size_t i, std::size_t offset,
                          std::uint8_t value) {
  const std::string path = b.main.file("USERS.DAT");
  const std::string all = b.main.read("USERS.DAT");
  const user_record before = b.callers.at(i).user.record();
  const auto at = all.find(std::string(before.begin(), before.end()));
  ASSERT_NE(at, std::string::npos);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at + offset));
  f.put(static_cast<char>(value));
  ASSERT_TRUE(f.good());
}

TEST(SaveUserRecord, RecordTheBbsChangedSinceTheReadIsReadAgainAndKeepsTheChange) {
  shared_board b({john_caller()});
  board_node n(b, 0);
  keyfile::posix_file_system posix;
  watched_file_system fs(posix);
  // Between the door's read of the user record and its rewrite (while the
  // door record claiming the number is written), the BBS changes another
  // byte of the record.
  const door_record claim = make_door_record("JOHN Q PUBLIC", "(714)555-1212", 0);
  bool changed = false;
  fs.on_write = [&](const write_call& w) {
    if (changed || !w.path.ends_with("DIALVET.DAT") || !contains(w.bytes, claim)) return;
    changed = true;
    bbs_writes_user_byte(b, 0, 200, 0x7E);
  };
  EXPECT_EQ(n.run(&fs), 0);
  ASSERT_TRUE(changed);
  EXPECT_THAT(b.logged_codes(), ElementsAre(700, 706, 707, 703));
  user_record want = b.upgraded(0, 50);
  want[200] = 0x7E;
  EXPECT_THAT(b.users(), ElementsAre(want));
  EXPECT_THAT(b.doors(), ElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1)));
  EXPECT_THAT(b.pair_findings(), IsEmpty());
}

// The user record's change cannot be made (its journal write fails): the
// caller is told the save failed, the door record keeps flag 0, and the next
// call is a retry that completes the verification.
TEST(SaveUserRecord, UserRecordThatCannotBeWrittenLeavesTheClaimForARetry) {
  shared_board b({john_caller()});
  {
    board_node n(b, 0);
    keyfile::posix_file_system posix;
    watched_file_system fs(posix);
    const user_record upgraded = b.upgraded(0, 50);
    fs.fails = [&](const write_call& w) {
      return w.path.ends_with("USERS.JNL") && contains(w.bytes, upgraded);
    };
    EXPECT_EQ(n.run(&fs), 0);
    EXPECT_THAT(b.logged_codes(), ElementsAre(700, 706, 707, 62, 713));
    const std::string log = b.main.read("CALLER");
    ASSERT_GE(log.size(), 5 * log_record_size);
    EXPECT_EQ(std::string(log.c_str() + 3 * log_record_size + 39), "Write_User");
    EXPECT_THAT(n.caller_saw(), HasSubstr("Unable to save caller information!"));
    EXPECT_THAT(b.users(), ElementsAre(b.callers[0].user.record()));
    EXPECT_THAT(b.doors(), ElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 0)));
  }
  std::filesystem::remove(b.main.file("CALLER"));
  board_node again(b, 0);
  EXPECT_EQ(again.run(), 0);
  EXPECT_THAT(b.logged_codes(), ElementsAre(700, 705, 706, 707, 703));
  EXPECT_THAT(b.users(), ElementsAre(b.upgraded(0, 50)));
  EXPECT_THAT(b.doors(), ElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1)));
  EXPECT_THAT(b.pair_findings(), IsEmpty());
}

// ------------------------------------------------------------ door file creation

TEST(DoorFileCreation, PairMadeByAnotherNodeAfterTheLookIsOpenedNotRefused) {
  shared_board b({john_caller(), mary_caller()});
  door_harness h;
  h.door_sys.set(33, b.main.path());
  h.bbs.write("KOVDOS.DAT", b.callers[0].user.kovdos());
  keyfile::posix_file_system posix;
  watched_file_system fs(posix);
  // The door opens DIALVET.JNL first to recover the pair, then, having
  // found no DIALVET.DAT, to create it: Mary's node makes the pair between
  // the two.
  const door_record marys = make_door_record("MARY MAJOR", "(714)555-2121", 1);
  int journal_opens = 0;
  bool made_by_other = false;
  fs.on_open = [&](const std::string& path) {
    if (!path.ends_with("DIALVET.JNL") || ++journal_opens != 2) return;
    made_by_other = !b.main.exists("DIALVET.DAT");
    EXPECT_TRUE(b.add_door_records({marys}));
  };
  int opened = -1, found = -1;
  const int code = run_steps(h, [&](door_context& ctx) {
    door_files f(ctx, fs);
    opened = f.open_door_files();
    if (opened == 0) found = f.find_phone_owner("(714)555-2121");
    EXPECT_EQ(f.close_all(), 0);
  });
  EXPECT_EQ(code, steps_returned);
  ASSERT_TRUE(made_by_other);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(found, 0);
  EXPECT_THAT(h.logged_codes(), IsEmpty());
  EXPECT_THAT(h.sysop_saw(), Not(HasSubstr("Could Not Open ISAM Files!")));
  EXPECT_THAT(b.doors(), ElementsAre(marys));  // Mary's pair, not made over
  EXPECT_THAT(b.pair_findings(), IsEmpty());
}

// ------------------------------------------------------------ whole files

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WholeFile, CreatesTheWholeTextOrNothingAndNeverOverAnotherFile) {
  struct whole_case {
    const char* what;
    const char* already;  // the list another node made first; nullptr: none
    const char* name;
    int result;
    std::vector<std::string> names_after;
  };
  const whole_case cases[] = {
      {"missing list", nullptr, "LOCAL.DAT", 0, {"LOCAL.DAT"}},
      {"list made by another node after the look", "(213)\r\n", "LOCAL.DAT", EEXIST, {"LOCAL.DAT"}},
      {"empty list made by another node", "", "LOCAL.DAT", EEXIST, {"LOCAL.DAT"}},
      {"directory that does not exist", nullptr, "nowhere/LOCAL.DAT", ENOENT, {}},
  };
  for (const whole_case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::temp_dir dir;
    if (c.already != nullptr) dir.write(c.name, c.already);
    EXPECT_EQ(create_whole_file(dir.file(c.name), "9999\r\n"), c.result);
    EXPECT_EQ(names_in(dir.path()), c.names_after);  // no temporary file left
    if (!c.names_after.empty()) {
      EXPECT_EQ(dir.read(c.name), c.already != nullptr ? c.already : "9999\r\n");
    }
  }
}

}  // namespace
}  // namespace dialvet
