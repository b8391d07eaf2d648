// Several nodes of a BBS running the door at the same moment on one main
// directory, each a forked process running the door in-process (virtual
// clock, scripted caller), and a door killed before each of its keyed-file
// writes. After every run the keyed files are checked with `kfutil check`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/activity_log.h"
#include "door/door_files.h"
#include "door/phone_lists.h"
#include "keyfile/posix_file_system.h"
#include "runtime/door_context.h"
#include "tests/support/door_nodes.h"
#include "tests/support/door_steps.h"
#include "tests/support/watched_file_system.h"

namespace dialvet {
namespace {

using testing::board_node;
using testing::child_end;
using testing::door_harness;
using ::testing::ElementsAre;
using testing::fork_child;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::john_caller;
using testing::mary_caller;
using ::testing::Not;
using ::testing::Pair;
using testing::process_barrier;
using testing::run_steps;
using testing::shared_board;
using ::testing::UnorderedElementsAre;
using testing::wait_child;
using testing::watched_file_system;
using testing::write_call;

void expect_ran_to_the_end(const child_end& e, const char* which) {
  EXPECT_TRUE(e.exited) << which << " signal " << e.signal << (e.timed_out ? " (timed out)" : "");
  EXPECT_EQ(e.code, 0) << which;
}

// Runs both nodes at once, each in its own process, and waits for both.
void run_both(board_node& a, board_node& b, bool watch_journal_open = false) {
  process_barrier meet(2);
  auto body = [&](board_node& n, int party) {
    return [&n, &meet, party, watch_journal_open] {
      keyfile::posix_file_system posix;
      watched_file_system fs(posix);
      if (watch_journal_open) {
        // Both nodes reach the door file's first use (its recovery, then
        // the look for DIALVET.DAT) together.
        bool met = false;
        fs.on_open = [&met, &meet, party](const std::string& path) {
          if (met || !path.ends_with("DIALVET.JNL")) return;
          met = true;
          (void)meet.wait(party);
        };
      } else {
        // Both nodes have checked the chosen number before either saves.
        n.caller.before("ATDT", [&meet, party] { (void)meet.wait(party); });
      }
      return n.run(&fs);
    };
  };
  const pid_t pa = fork_child(body(a, 0));
  const pid_t pb = fork_child(body(b, 1));
  expect_ran_to_the_end(wait_child(pa), "first node");
  expect_ran_to_the_end(wait_child(pb), "second node");
}

TEST(DoorNodes, TwoCallersVerifyingAtOnceBothGetTheirRecordAndTheirUpgrade) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    shared_board b({john_caller(), mary_caller()});
    ASSERT_TRUE(b.add_door_records({}));
    board_node john(b, 0), mary(b, 1);
    run_both(john, mary);
    EXPECT_THAT(b.users(), ElementsAre(b.upgraded(0, 50), b.upgraded(1, 50)));
    EXPECT_THAT(b.doors(),
                UnorderedElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1),
                                     make_door_record("MARY MAJOR", "(714)555-2121", 1)));
    EXPECT_THAT(b.logged_codes(), UnorderedElementsAre(700, 700, 706, 706, 707, 707, 703, 703));
    EXPECT_THAT(b.pair_findings(), IsEmpty());
  }
}

TEST(DoorNodes, SameNumberOnTwoNodesAtOnceVerifiesOneCallerAndTurnsTheOtherAway) {
  std::map<std::string, int> winners;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::board_caller mary = mary_caller();
    mary.home = "(714)555-1212";  // John's home number
    shared_board b({john_caller(), mary});
    ASSERT_TRUE(b.add_door_records({}));
    board_node john_node(b, 0), mary_node(b, 1);
    run_both(john_node, mary_node);
    const auto doors = b.doors();
    ASSERT_EQ(doors.size(), 1u);
    const bool john_won = doors[0] == make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1);
    EXPECT_TRUE(john_won || doors[0] == make_door_record("MARY MAJOR", "(714)555-1212", 1));
    ++winners[john_won ? "john" : "mary"];
    const std::size_t won = john_won ? 0 : 1, lost = 1 - won;
    board_node& loser = john_won ? mary_node : john_node;
    std::vector<user_record> want(2);
    want[won] = b.upgraded(won, 50);
    want[lost] = b.callers[lost].user.record();
    EXPECT_EQ(b.users(), want);
    EXPECT_THAT(b.logged_codes(), UnorderedElementsAre(700, 700, 706, 706, 707, 707, 703, 708));
    EXPECT_THAT(loser.caller_saw(), HasSubstr("another caller!\r\n"));
    EXPECT_THAT(b.pair_findings(), IsEmpty());
  }
  EXPECT_EQ(winners["john"] + winners["mary"], 10);
}

TEST(DoorNodes, TwoNodesMakingTheDoorFileAtOnceEndWithOnePairServingBoth) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    shared_board b({john_caller(), mary_caller()});  // no door file yet
    board_node john(b, 0), mary(b, 1);
    run_both(john, mary, true);
    EXPECT_THAT(b.users(), ElementsAre(b.upgraded(0, 50), b.upgraded(1, 50)));
    EXPECT_THAT(b.doors(),
                UnorderedElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1),
                                     make_door_record("MARY MAJOR", "(714)555-2121", 1)));
    EXPECT_THAT(b.logged_codes(), UnorderedElementsAre(700, 700, 706, 706, 707, 707, 703, 703));
    EXPECT_THAT(b.pair_findings(), IsEmpty());
  }
}

// The door is killed (SIGKILL) just before its k-th keyed-file write of one
// verified run from a board without a door file, for every k; the caller
// then calls again on a fresh node. Whatever the first run left, the second
// ends with both pairs consistent, the caller upgraded and the door record
// flagged; it never says "Already Verified" to a caller left at the old
// level.
TEST(DoorCrash, KilledBeforeAnyKeyedFileWriteTheNextCallCompletesTheVerification) {
  long total = 0;
  {
    shared_board b({john_caller()});
    board_node n(b, 0);
    keyfile::posix_file_system posix;
    watched_file_system fs(posix);
    ASSERT_EQ(n.run(&fs), 0);
    total = fs.writes();
  }
  ASSERT_GT(total, 0);
  std::map<std::string, int> second_calls;  // what the second call was
  for (long k = 1; k <= total; ++k) {
    SCOPED_TRACE("killed before write " + std::to_string(k) + " of " + std::to_string(total));
    shared_board b({john_caller()});
    board_node first(b, 0);
    const pid_t p1 = fork_child([&] {
      keyfile::posix_file_system posix;
      watched_file_system fs(posix);
      fs.on_write = [k](const write_call& w) {
        if (w.number == k) ::raise(SIGKILL);
      };
      return first.run(&fs);
    });
    const child_end killed = wait_child(p1);
    ASSERT_EQ(killed.signal, SIGKILL);

    std::filesystem::remove(b.main.file("CALLER"));
    board_node second(b, 0);
    expect_ran_to_the_end(wait_child(fork_child([&] { return second.run(); })), "second call");
    const auto codes = b.logged_codes();
    const bool already = std::find(codes.begin(), codes.end(), 704) != codes.end();
    const bool retry = std::find(codes.begin(), codes.end(), 705) != codes.end();
    ++second_calls[already ? "already verified" : retry ? "retry" : "new"];
    EXPECT_THAT(second.caller_saw(), Not(HasSubstr("Sorry, Problem With Data Files")));
    EXPECT_THAT(b.users(), ElementsAre(b.upgraded(0, 50)));
    EXPECT_THAT(b.doors(), ElementsAre(make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1)));
    EXPECT_THAT(b.pair_findings(), IsEmpty());
    if (::testing::Test::HasFailure()) break;  // one k's report is enough
  }
  // The kills fell before the claim, between the claim and the flag, and
  // after the flag.
  EXPECT_GT(second_calls["new"], 0);
  EXPECT_GT(second_calls["retry"], 0);
  EXPECT_GT(second_calls["already verified"], 0);
}

// ------------------------------------------------------------ text files

TEST(DoorNodes, CallerLogRecordsOfNodesLoggingAtOnceStayWholeAndApart) {
  constexpr int kNodes = 4;
  constexpr int kRecords = 200;
  testing::temp_dir main;
  std::vector<std::unique_ptr<door_harness>> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back(std::make_unique<door_harness>());
  process_barrier meet(kNodes);
  std::vector<pid_t> pids;
  for (int i = 0; i < kNodes; ++i) {
    pids.push_back(fork_child([&, i] {
      door_context& ctx = nodes[static_cast<std::size_t>(i)]->make_context();
      (void)ctx.call.main_directory.assign(main.path());
      (void)meet.wait(i);
      for (int r = 0; r < kRecords; ++r) log_event(ctx, 700 + i);
      return 0;
    }));
  }
  for (pid_t p : pids) expect_ran_to_the_end(wait_child(p), "node");
  const std::string all = main.read("CALLER");
  ASSERT_EQ(all.size(), std::size_t{kNodes} * kRecords * log_record_size);
  std::map<int, int> counts;
  for (std::size_t at = 0; at < all.size(); at += log_record_size) {
    const std::string rec = all.substr(at, log_record_size);
    const int code = std::atoi(rec.c_str() + 22);
    const log_record want = make_log_record(code, "", {9, 5}, 0);
    ASSERT_EQ(rec, std::string(want.begin(), want.end())) << "record at " << at;
    ++counts[code];
  }
  EXPECT_THAT(counts, ElementsAre(Pair(700, kRecords), Pair(701, kRecords), Pair(702, kRecords),
                                  Pair(703, kRecords)));
}

TEST(DoorNodes, NodesMakingAMissingListAtOnceReadOneWholeListWithoutErrors) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::temp_dir door_dir;  // the nodes' shared current directory
    door_harness a, b;
    for (door_harness* h : {&a, &b}) h->door_sys.set(33, door_dir.path());
    process_barrier meet(2);
    auto body = [&](door_harness& h, int party) {
      return [&h, &meet, &door_dir, party] {
        int local = -1;
        (void)run_steps(h, [&](door_context& ctx) {
          std::filesystem::current_path(door_dir.path());
          (void)ctx.verify.dial_number.assign("(999)555-1212");
          (void)meet.wait(party);
          local = on_local_list(ctx);
        });
        return local;
      };
    };
    const pid_t pa = fork_child(body(a, 0));
    const pid_t pb = fork_child(body(b, 1));
    const child_end ea = wait_child(pa), eb = wait_child(pb);
    // One node made the list and does not read it (0); the other found it,
    // made before its look or since, and reads it: "9999" matches area
    // code 999 (1).
    ASSERT_TRUE(ea.exited && eb.exited);
    EXPECT_THAT((std::vector<int>{std::min(ea.code, eb.code), std::max(ea.code, eb.code)}),
                ElementsAre(0, 1));
    EXPECT_EQ(door_dir.read("LOCAL.DAT"), "9999\r\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(door_dir.path())) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_THAT(names, ElementsAre("LOCAL.DAT"));  // no error logged, nothing left over
  }
}

}  // namespace
}  // namespace dialvet
