// door_nodes: several door runs ("nodes" of a BBS) on one main directory,
// in this process or in forked child processes, for tests of sharing and
// crashes.
//
//   shared_board b({john, mary});          // USERS.DAT/IDX with both users
//   board_node n1(b, 0), n2(b, 1);         // each its own node directory
//   process_barrier meet(2);
//   n1.caller.before("ATDT", [&] { meet.wait(0); });
//   n2.caller.before("ATDT", [&] { meet.wait(1); });
//   const pid_t p1 = fork_child([&] { return n1.run(); });
//   const pid_t p2 = fork_child([&] { return n2.run(); });
//   EXPECT_EQ(wait_child(p1).code, 0);
//
// The main directory holds the BBS files every node shares: USERS.DAT/IDX,
// DIALVET.DAT/IDX and CALLER. A node directory holds what belongs to one
// node: DIALVET.CNF, DOOR.SYS, KOVDOS.DAT and the screening lists; it is
// also the node's current directory while it runs.
//
// Children end with _exit(): nothing of the parent (the test framework, the
// temporary directories) is torn down twice. Temporary directories belong
// to the objects the parent made before forking.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "door/door_files.h"
#include "tests/support/bbs_files.h"
#include "tests/support/door_harness.h"

namespace keyfile {
class file_system;
}

namespace dialvet::testing {

// A caller who answers prompts as they appear: each new occurrence of a
// prompt in what the door sent is answered with the next queued reply, or
// the fallback. A hook may run just before a prompt's reply (a barrier,
// another node's write).
class answering_caller {
 public:
  // The answers of a caller who accepts every default and knows the
  // password SECRET; the modem connects at once ("ATDT").
  answering_caller();
  answering_caller& answer(std::string prompt, std::deque<std::string> replies,
                           std::string fallback);
  answering_caller& before(std::string prompt, std::function<void()> hook);
  // Answers through h's clock from now on. Requires: outlives h's runs.
  void attach(door_harness& h);

 private:
  struct rule {
    std::string prompt;
    std::deque<std::string> replies;
    std::string fallback;
    std::function<void()> hook;
    std::size_t seen = 0;
  };
  rule& find(const std::string& prompt);
  std::vector<rule> rules_;
};

// One caller of the board: their record in USERS.DAT (with stale numbers,
// so that the numbers the door writes are visible) and what their node's
// DOOR.SYS tells.
struct board_caller {
  bbs_user user;
  std::string name;      // DOOR.SYS line 10
  std::string home;      // line 12
  std::string business;  // line 13
};

// The two callers most tests need: different names and numbers.
[[nodiscard]] board_caller john_caller();
[[nodiscard]] board_caller mary_caller();

class shared_board {
 public:
  // Makes USERS.DAT/IDX in a new main directory, one record per caller in
  // that order; no door file yet.
  explicit shared_board(std::vector<board_caller> callers);

  temp_dir main;
  std::vector<board_caller> callers;

  // Adds door records (making the door file when missing) through a
  // keyed-file context of its own, as another node would. False on failure.
  [[nodiscard]] bool add_door_records(std::vector<door_record> records) const;
  // Every user record, in file order (the callers' order).
  [[nodiscard]] std::vector<user_record> users() const;
  [[nodiscard]] std::vector<door_record> doors() const;
  // Caller i's user record as a save with `level` leaves it.
  [[nodiscard]] user_record upgraded(std::size_t i, std::int16_t level) const;
  // The codes of the caller-log records in the main directory.
  [[nodiscard]] std::vector<int> logged_codes() const;
  // What `kfutil check` finds wrong in the user file and the door file
  // (each finding prefixed by the pair's base name); empty when both are
  // consistent. A pair that does not exist is not checked.
  [[nodiscard]] std::vector<std::string> pair_findings() const;
};

// One node's run for caller `index` of the board: new_lvl 50 (config line
// 6), LOCAL.DAT "(714)" so that the callers' numbers are local calls, and
// NOCALL.DAT / ZONE.DAT that match nothing.
class board_node {
 public:
  board_node(const shared_board& board, std::size_t index);

  door_harness h;
  answering_caller caller;

  // Writes the node's files and runs the door; everything the caller was
  // sent is kept in the node directory as "caller.txt" (readable after a
  // run in a child process).
  int run(keyfile::file_system* keyed_files = nullptr);
  [[nodiscard]] std::string caller_saw() const { return h.bbs.read("caller.txt"); }
};

// A meeting point for `parties` processes forked after it was made: wait()
// returns once every party has called it, or after `limit_ms` (so that a
// party that died cannot hang the others). Each party calls it once.
class process_barrier {
 public:
  explicit process_barrier(int parties);
  ~process_barrier();
  process_barrier(const process_barrier&) = delete;
  process_barrier& operator=(const process_barrier&) = delete;
  // False when the others did not all arrive within the limit.
  bool wait(int party, int limit_ms = 20000);

 private:
  std::vector<int> read_ends_;
  std::vector<int> write_ends_;
};

// Runs `body` in a forked child whose exit status is body's result (0-255);
// an exception ends the child with status 250.
pid_t fork_child(const std::function<int()>& body);

struct child_end {
  bool exited = false;  // ended with a status (else by a signal, or timed out)
  int code = -1;        // the status when exited
  int signal = 0;       // the signal that ended it
  bool timed_out = false;
};

// Waits for a child; one still running after `limit` is killed.
child_end wait_child(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace dialvet::testing
