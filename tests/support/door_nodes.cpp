/*
 * Supports tests in which several door runs share one main directory: a caller that answers
 * prompts as they show up, a board whose user and door files are built and read back, a node that
 * prepares its own directory and runs the door, and helpers to fork, meet and reap child
 * processes. The answering caller hooks the harness clock and scans what the door sent for each
 * prompt past its last match. add_door_records opens the door file through a keyed-file context of
 * its own on the POSIX file system, as another node would. The barrier and child helpers use
 * pipes, poll and waitpid with deadlines, so a dead or stuck child ends in a failed wait instead
 * of a hang.
 */
#include "tests/support/door_nodes.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "door/activity_log.h"
#include "tools/kfutil_check.h"

namespace dialvet::testing {

// ------------------------------------------------------------ the caller

answering_caller::answering_caller() {
  // Carriage returns accept the default at each prompt; answering the dial string with CONNECT
  // makes the modem connect at once.
  answer("To Continue", {}, "\r");
  answer("(y/N) ", {}, "\r");
  answer("(C/R = 1): ", {}, "\r");
  answer("Password: ", {}, "SECRET\r");
  answer("ATDT", {}, "CONNECT 2400\r\n");
}

// A prompt without a rule gets a new empty one; the returned reference is used at once, since a
// later push_back may move the rules.
answering_caller::rule& answering_caller::find(const std::string& prompt) {
  for (rule& r : rules_) {
    if (r.prompt == prompt) return r;
  }
  rules_.push_back(rule{prompt, {}, "", nullptr, 0});
  return rules_.back();
}

answering_caller& answering_caller::answer(std::string prompt, std::deque<std::string> replies,
                                           std::string fallback) {
  rule& r = find(prompt);
  // Replaces the queue and fallback of an earlier answer for the same prompt but keeps its hook
  // and match position.
  r.replies = std::move(replies);
  r.fallback = std::move(fallback);
  return *this;
}

answering_caller& answering_caller::before(std::string prompt, std::function<void()> hook) {
  // A rule made here has an empty fallback, so its prompt is answered with an empty reply unless
  // answer sets one.
  find(prompt).hook = std::move(hook);
  return *this;
}

void answering_caller::attach(door_harness& h) {
  // On each advance a rule answers at most one new occurrence of its prompt, so two occurrences
  // sent at once are answered over two advances.
  h.clock.on_advance([this, &h] {
    for (rule& r : rules_) {
      const auto at = h.caller.sent.find(r.prompt, r.seen);
      if (at == std::string::npos) continue;
      // Moving seen past the match keeps the same occurrence from being answered twice.
      r.seen = at + r.prompt.size();
      // The hook runs before the reply is fed, so a barrier wait here holds the node just before
      // it answers.
      if (r.hook) r.hook();
      std::string reply = r.fallback;
      // Queued replies go first, in order, then the fallback for every later occurrence: with
      // replies {"N\r"} and fallback "\r", the first occurrence gets N and the rest a carriage
      // return.
      if (!r.replies.empty()) {
        reply = r.replies.front();
        r.replies.pop_front();
      }
      h.caller.feed(reply);
    }
  });
}

// ------------------------------------------------------------ the board

board_caller john_caller() {
  return {bbs_user{"JOHN", "PUBLIC", "(000)000-0001", "(000)000-0002", 10}, "JOHN Q PUBLIC",
          "(714)555-1212", "(714)555-3434"};
}

board_caller mary_caller() {
  return {bbs_user{"MARY", "MAJOR", "(000)000-0003", "(000)000-0004", 10}, "MARY MAJOR",
          "(714)555-2121", "(714)555-4343"};
}

shared_board::shared_board(std::vector<board_caller> all) : callers(std::move(all)) {
  std::vector<bbs_user> users;
  for (const board_caller& c : callers) users.push_back(c.user);
  // The user file gets one record per caller, in the order the callers were given.
  make_user_file(main.path(), users);
}

bool shared_board::add_door_records(std::vector<door_record> records) const {
  keyfile::posix_file_system fs;
  keyfile::isam_context c(fs);
  keyfile::file_def def = door_file_definition();
  def.base_name = main.file("DIALVET");
  if (keyfile::isam_init(c, 6, 7, 4) != 0) return false;
  // Only DIALVET.DAT decides between opening the pair and creating it.
  const int opened =
      main.exists("DIALVET.DAT") ? keyfile::isam_open(c, def) : keyfile::isam_create(c, def);
  bool ok = opened == 0;
  // After the first failure no further record is added, because ok short-circuits the add.
  for (door_record& r : records) ok = ok && keyfile::isam_add(c, def.assigned_number, r) == 0;
  // The close runs before ok is tested, so the files are closed even after a failed open or add.
  return keyfile::isam_close_all(c) == 0 && ok;
}

std::vector<user_record> shared_board::users() const {
  return read_all_records<user_record_size>(main.file("USERS"), user_file_definition());
}

std::vector<door_record> shared_board::doors() const {
  return read_all_records<door_record_size>(main.file("DIALVET"), door_file_definition());
}

// at() throws std::out_of_range for an index past the callers.
user_record shared_board::upgraded(std::size_t i, std::int16_t level) const {
  user_record r = callers.at(i).user.record();
  set_user_fields(r, level, callers.at(i).business, callers.at(i).home);
  return r;
}

std::vector<int> shared_board::logged_codes() const {
  const std::string all = main.read("CALLER");
  std::vector<int> codes;
  // Same layout as door_harness::log_records: a partial tail is skipped and the code is read from
  // offset 22.
  for (std::size_t i = 0; i + log_record_size <= all.size(); i += log_record_size) {
    codes.push_back(std::atoi(all.c_str() + i + 22));
  }
  return codes;
}

std::vector<std::string> shared_board::pair_findings() const {
  std::vector<std::string> out;
  for (const char* base : {"USERS", "DIALVET"}) {
    // A pair whose DAT file is missing yields no findings.
    if (!main.exists(std::string(base) + ".DAT")) continue;
    keyfile::file_def def =
        std::string(base) == "USERS" ? user_file_definition() : door_file_definition();
    def.base_name = main.file(base);
    for (const std::string& f : kfutil::check_pair(def).findings) {
      out.push_back(std::string(base) + ": " + f);
    }
  }
  return out;
}

// ------------------------------------------------------------ a node

board_node::board_node(const shared_board& board, std::size_t index) {
  // at() throws std::out_of_range for an index past the board's callers.
  const board_caller& c = board.callers.at(index);
  h.door_sys.set(10, c.name);
  h.door_sys.set(12, c.home);
  h.door_sys.set(13, c.business);
  h.door_sys.set(33, board.main.path());
  h.bbs.write("KOVDOS.DAT", c.user.kovdos());
  h.bbs.write("LOCAL.DAT", "(714)\r\n");
  h.bbs.write("NOCALL.DAT", "9999\r\n");
  h.bbs.write("ZONE.DAT", "9999\r\n");
}

int board_node::run(keyfile::file_system* keyed_files) {
  caller.attach(h);
  int code = -1;
  try {
    code = h.run({}, true, keyed_files);
  } catch (...) {
    // caller.txt is written on both exits, so a parent can read what a child's caller was sent
    // after the child has ended.
    h.bbs.write("caller.txt", h.caller_saw());
    throw;
  }
  h.bbs.write("caller.txt", h.caller_saw());
  return code;
}

// ------------------------------------------------------------ processes

process_barrier::process_barrier(int parties) {
  // One pipe per party: party j's read end receives one byte from every other party that arrives.
  for (int i = 0; i < parties; ++i) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    read_ends_.push_back(fds[0]);
    write_ends_.push_back(fds[1]);
  }
}

process_barrier::~process_barrier() {
  for (int fd : read_ends_) ::close(fd);
  for (int fd : write_ends_) ::close(fd);
}

// With 3 parties, party 0 writes a byte into the pipes of parties 1 and 2, then waits for 2 bytes
// on its own pipe.
bool process_barrier::wait(int party, int limit_ms) {
  const auto me = static_cast<std::size_t>(party);
  const char one = 1;
  for (std::size_t j = 0; j < write_ends_.size(); ++j) {
    // A failed write returns false at once, without waiting for the others.
    if (j != me && ::write(write_ends_[j], &one, 1) != 1) return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (std::size_t got = 0; got + 1 < read_ends_.size();) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is recomputed on each turn so the whole wait shares one deadline; under one
    // millisecond left counts as expired.
    if (left.count() <= 0) return false;
    pollfd p{read_ends_[me], POLLIN, 0};
    // A poll timeout or interruption goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    if (::read(read_ends_[me], &c, 1) == 1) ++got;
  }
  return true;
}

pid_t fork_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // The parent gets the child's pid, or -1 when fork fails; wait_child reports -1 as an end with
  // no status.
  if (pid != 0) return pid;
  // The code starts at 250 so an exception from body leaves that status.
  int code = 250;
  try {
    code = body();
  } catch (...) {
  }
  ::_exit(code & 0xFF);
}

child_end wait_child(pid_t pid, std::chrono::milliseconds limit) {
  child_end end;
  if (pid < 0) return end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG lets the loop check its deadline between polls, about once a millisecond.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    // 0 means still running and EINTR is retried; any other error, such as a pid that is not a
    // child, returns an end with no status.
    if (r < 0 && errno != EINTR) return end;
    // A child past the deadline is killed and then reaped, so it leaves no zombie; such an end has
    // exited false and timed_out true.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.timed_out = true;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

}  // namespace dialvet::testing
