// The keyed-file manager against SQLite on the same work, side by side in
// one run: a user file of RECORDS records with the door's two indexes
// (name; level and name). Phases:
//   find by name      random finds (ours: each takes the pair's shared lock
//                     and reads the journal header);
//   durable rewrite   a find, then a rewrite with a new level; each change
//                     its own durable transaction;
//   durable add       adds of new names, each its own durable transaction;
//   two-process add   two forked processes, started together through a
//                     pipe, each opening the pair / database itself and
//                     adding its own names; wall time from the start to
//                     the end of both, per operation of the two.
// Ours commits each change to the pair's journal (BASE.JNL) with one sync
// and syncs the pair's files at checkpoints (journal past its size limit,
// pair closed): every write phase of ours ends with isam_close_all inside
// its time, so the checkpoints it caused are counted. SQLite runs with
// synchronous=FULL and journal_mode=DELETE (rollback journal), each
// operation its own transaction, and a busy timeout so that two writers
// wait for each other.
//
// The disk's sync latency drifts a lot on a shared machine, so the two
// sides take turns within each phase: blocks of operations alternate
// between them (the first side alternating too), and the two-process phase
// runs in rounds, alternating. Each side's time is the sum of its own turns.
//
// Per operation it prints microseconds and fsync calls (fsync and
// fdatasync, counted for both sides by interposing them, see
// sync_count.h; directory syncs are included and also shown apart), and
// the ratio keyfile/sqlite of the times.
// Targets: find at most 0.6 x SQLite; rewrite and add at most 0.4 x SQLite.
//
// The whole comparison (files made afresh, loaded, every phase) runs
// REPEATS times. The table shows the median of each figure; the ratio is
// the median of the repeats' ratios.
//
//   isam_vs_sqlite [DIR] [RECORDS] [REPEATS]
//     DIR      where the files are made; default a new directory in /tmp,
//              removed at the end. Give one on the file system to measure.
//     RECORDS  default 100000; REPEATS default 1.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/sync_count.h"
#include "keyfile/builtin_defs.h"
#include "keyfile/isam.h"
#include "keyfile/posix_file_system.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using clock_type = std::chrono::steady_clock;

constexpr int finds = 50000;
constexpr int rewrites = 300;
constexpr int adds = 300;
constexpr int blocks = 10;           // turns per side in a phase
constexpr int rounds = 4;            // two-process rounds per side
constexpr int adds_per_child = 75;   // per round
constexpr int two_process_adds = rounds * 2 * adds_per_child;
constexpr int distinct_names = 1000003;  // last_of is one-to-one below this

std::string last_of(int i) {
  std::string name = "L";
  return name.append(std::to_string(static_cast<long long>(i) * 7919 % distinct_names));
}
std::string first_of(int i) {
  std::string name = "F";
  return name.append(std::to_string(i % 97));
}

bytes user(int i, std::int16_t level) {
  bytes r(keyfile::users_record_length, 0);
  std::memset(r.data(), ' ', 32);
  std::string f = first_of(i), l = last_of(i);
  std::memcpy(r.data(), f.data(), f.size());
  std::memcpy(r.data() + 16, l.data(), l.size());
  r[128] = static_cast<std::uint8_t>(level & 0xFF);
  r[129] = static_cast<std::uint8_t>(level >> 8);
  return r;
}

bytes key_of(const bytes& r) {
  bytes k(32);
  std::memcpy(k.data(), r.data() + 16, 16);
  std::memcpy(k.data() + 16, r.data(), 16);
  return k;
}

bool fail(const char* what, int code = 0) {
  if (code != 0) {
    std::fprintf(stderr, "isam_vs_sqlite: %s (%d)\n", what, code);
  } else {
    std::fprintf(stderr, "isam_vs_sqlite: %s\n", what);
  }
  return false;
}

// ---------------------------------------------------------------- measuring

// One phase of one side, per operation.
struct phase {
  double us = 0;
  double syncs = 0;
  double directory_syncs = 0;
};

struct figures {
  double load_s = 0;
  phase find, rewrite, add, two_add;
};

// Time and syncs summed over the turns of one side in one phase.
class phase_meter {
 public:
  void start() {
    start_ = clock_type::now();
    at_start_ = bench::sync_counts();
  }
  void stop() {
    const bench::sync_tally now = bench::sync_counts();
    elapsed_ += clock_type::now() - start_;
    syncs_ += now.all - at_start_.all;
    directory_syncs_ += now.directories - at_start_.directories;
  }
  [[nodiscard]] phase per_operation(int ops) const {
    return {std::chrono::duration<double, std::micro>(elapsed_).count() / ops,
            static_cast<double>(syncs_) / ops, static_cast<double>(directory_syncs_) / ops};
  }

 private:
  clock_type::time_point start_;
  bench::sync_tally at_start_;
  clock_type::duration elapsed_{};
  std::uint64_t syncs_ = 0;
  std::uint64_t directory_syncs_ = 0;
};

// ---------------------------------------------------------------- the sides

// One side of the comparison: its files in one directory, made afresh.
class side {
 public:
  virtual ~side() = default;
  // Makes the file with `records` users (user(i, random level)) and leaves
  // it open.
  [[nodiscard]] virtual bool load(int records) = 0;
  [[nodiscard]] virtual bool find(int i) = 0;
  [[nodiscard]] virtual bool rewrite(int i, std::uint8_t level) = 0;
  [[nodiscard]] virtual bool add(int i) = 0;
  // Work the writes left for later (ours: the checkpoint of the close);
  // the file is closed afterwards.
  [[nodiscard]] virtual bool settle() = 0;
  [[nodiscard]] virtual bool open() = 0;
  // In a forked child: opens the file itself, calls start(), adds users
  // first .. first + count - 1 and closes.
  [[nodiscard]] virtual bool child_adds(int first, int count,
                                        const std::function<void()>& start) = 0;
};

// The user pair in `dir`, opened as the door opens it (each open its own
// context).
class isam_users {
 public:
  explicit isam_users(const std::string& dir) : def_(keyfile::users_definition()) {
    def_.base_name = dir + "/USERS";
  }
  ~isam_users() { (void)close(); }
  isam_users(const isam_users&) = delete;
  isam_users& operator=(const isam_users&) = delete;

  [[nodiscard]] bool open(bool create) {
    c_ = std::make_unique<keyfile::isam_context>(fs_);
    int r = keyfile::isam_init(*c_, 6, 7, 4);
    if (r == 0) r = create ? keyfile::isam_create(*c_, def_) : keyfile::isam_open(*c_, def_);
    return r == 0 || fail(create ? "cannot create USERS" : "cannot open USERS", r);
  }
  // Closes the pair, checkpointing its journal.
  [[nodiscard]] bool close() {
    if (!c_) return true;
    const int r = keyfile::isam_close_all(*c_);
    c_.reset();
    return r == 0 || fail("close failed", r);
  }
  [[nodiscard]] bool add(bytes& record) {
    const int r = keyfile::isam_add(*c_, def_.assigned_number, record);
    return r == 0 || fail("add failed", r);
  }
  [[nodiscard]] keyfile::isam_context& context() { return *c_; }
  [[nodiscard]] keyfile::file_no data() const { return def_.assigned_number; }
  [[nodiscard]] keyfile::file_no name_index() const { return def_.assigned_number + 1; }

 private:
  keyfile::posix_file_system fs_;
  keyfile::file_def def_;
  std::unique_ptr<keyfile::isam_context> c_;
};

class isam_side final : public side {
 public:
  explicit isam_side(std::string dir) : dir_(std::move(dir)), users_(dir_) {}

  bool load(int records) override {
    if (!users_.open(true)) return false;
    users_.context().flush_changes = false;  // a bulk load: durable at the close
    std::mt19937 rng(1);
    for (int i = 0; i < records; ++i) {
      record_ = user(i, static_cast<std::int16_t>(rng() % 100));
      if (!users_.add(record_)) return false;
    }
    return users_.close() && open();
  }
  bool find(int i) override {
    const int r = keyfile::isam_find(users_.context(), users_.name_index(), key_of(user(i, 0)),
                                     found_);
    return r == 0 || fail("find failed", r);
  }
  bool rewrite(int i, std::uint8_t level) override {
    if (!find(i)) return false;
    changed_ = found_;
    changed_[128] = level;
    const int r = keyfile::isam_rewrite(users_.context(), users_.data(), changed_);
    return r == 0 || fail("rewrite failed", r);
  }
  bool add(int i) override {
    record_ = user(i, 10);
    return users_.add(record_);
  }
  bool settle() override { return users_.close(); }
  bool open() override { return users_.open(false); }
  bool child_adds(int first, int count, const std::function<void()>& start) override {
    isam_users mine(dir_);
    bool ok = mine.open(false);
    start();
    bytes record;
    for (int j = 0; ok && j < count; ++j) {
      record = user(first + j, 10);
      ok = mine.add(record);
    }
    return mine.close() && ok;
  }

 private:
  std::string dir_;
  isam_users users_;
  bytes found_ = bytes(keyfile::users_record_length), changed_, record_;
};

// The user table in one database file, with statements for the phases.
class lite_users {
 public:
  lite_users() = default;
  ~lite_users() { (void)close(); }
  lite_users(const lite_users&) = delete;
  lite_users& operator=(const lite_users&) = delete;

  [[nodiscard]] bool open(const std::string& path, bool create) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return fail("sqlite open");
    sqlite3_busy_timeout(db_, 10000);
    bool ok = exec("PRAGMA synchronous=FULL") && exec("PRAGMA journal_mode=DELETE");
    if (ok && create) {
      ok = exec("CREATE TABLE users(first BLOB, last BLOB, level INTEGER, record BLOB)") &&
           exec("CREATE UNIQUE INDEX user_index ON users(last, first)") &&
           exec("CREATE INDEX level_index ON users(level DESC, last)");
    }
    ok = ok && prepare("INSERT INTO users VALUES(?,?,?,?)", ins_) &&
         prepare("SELECT rowid, record FROM users WHERE last=? AND first=?", sel_) &&
         prepare("UPDATE users SET level=?, record=? WHERE rowid=?", upd_);
    return ok || fail(message());
  }
  [[nodiscard]] bool close() {
    for (sqlite3_stmt** s : {&ins_, &sel_, &upd_}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    const bool ok = sqlite3_close(db_) == SQLITE_OK;
    db_ = nullptr;
    return ok || fail("sqlite close");
  }
  [[nodiscard]] bool exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(message());
  }
  [[nodiscard]] bool insert(const bytes& r) {
    sqlite3_bind_blob(ins_, 1, r.data(), 16, SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins_, 2, r.data() + 16, 16, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins_, 3, static_cast<std::int16_t>(r[128] | (r[129] << 8)));
    sqlite3_bind_blob(ins_, 4, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    return step_done(ins_);
  }
  // The rowid of the record with r's name (read into out), or 0.
  [[nodiscard]] sqlite3_int64 find(const bytes& r, bytes& out) {
    sqlite3_bind_blob(sel_, 1, r.data() + 16, 16, SQLITE_TRANSIENT);
    sqlite3_bind_blob(sel_, 2, r.data(), 16, SQLITE_TRANSIENT);
    sqlite3_int64 id = 0;
    if (sqlite3_step(sel_) == SQLITE_ROW) {
      id = sqlite3_column_int64(sel_, 0);
      auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(sel_, 1));
      out.assign(p, p + sqlite3_column_bytes(sel_, 1));
    }
    sqlite3_reset(sel_);
    return id != 0 ? id : (fail("sqlite find"), 0);
  }
  [[nodiscard]] bool update(sqlite3_int64 id, const bytes& r) {
    sqlite3_bind_int(upd_, 1, static_cast<std::int16_t>(r[128] | (r[129] << 8)));
    sqlite3_bind_blob(upd_, 2, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(upd_, 3, id);
    return step_done(upd_);
  }

 private:
  [[nodiscard]] const char* message() const { return sqlite3_errmsg(db_); }
  bool prepare(const char* sql, sqlite3_stmt*& s) {
    return sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK;
  }
  bool step_done(sqlite3_stmt* s) {
    const bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return done || fail(message());
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* ins_ = nullptr;
  sqlite3_stmt* sel_ = nullptr;
  sqlite3_stmt* upd_ = nullptr;
};

class lite_side final : public side {
 public:
  explicit lite_side(const std::string& dir) : path_(dir + "/users.db") {}

  bool load(int records) override {
    if (!db_.open(path_, true) || !db_.exec("BEGIN")) return false;
    std::mt19937 rng(1);
    for (int i = 0; i < records; ++i) {
      if (!db_.insert(user(i, static_cast<std::int16_t>(rng() % 100)))) return false;
    }
    return db_.exec("COMMIT");
  }
  bool find(int i) override { return db_.find(user(i, 0), found_) != 0; }
  bool rewrite(int i, std::uint8_t level) override {
    const sqlite3_int64 id = db_.find(user(i, 0), found_);
    if (id == 0) return false;
    found_[128] = level;
    return db_.update(id, found_);
  }
  bool add(int i) override { return db_.insert(user(i, 10)); }
  bool settle() override { return db_.close(); }  // nothing is left for later
  bool open() override { return db_.open(path_, false); }
  bool child_adds(int first, int count, const std::function<void()>& start) override {
    lite_users mine;
    bool ok = mine.open(path_, false);
    start();
    for (int j = 0; ok && j < count; ++j) ok = mine.insert(user(first + j, 10));
    return mine.close() && ok;
  }

 private:
  std::string path_;
  lite_users db_;
  bytes found_;
};

// ---------------------------------------------------------------- phases

// Runs `ops` operations on each side in alternating blocks; with `settle`,
// each side then settles (inside its time) and opens again (outside it).
bool alternate(side* const (&sides)[2], phase_meter (&meters)[2], int ops,
               const std::function<bool(side&, int)>& op, bool settle) {
  const int per_block = std::max(1, ops / blocks);
  for (int from = 0, b = 0; from < ops; from += per_block, ++b) {
    const int to = std::min(ops, from + per_block);
    for (int k = 0; k < 2; ++k) {
      const int s = (b + k) % 2;
      meters[s].start();
      for (int j = from; j < to; ++j) {
        if (!op(*sides[s], j)) return false;
      }
      meters[s].stop();
    }
  }
  for (int s = 0; settle && s < 2; ++s) {
    meters[s].start();
    if (!sides[s]->settle()) return false;
    meters[s].stop();
    if (!sides[s]->open()) return false;
  }
  return true;
}

// What one of two writing processes does (see side::child_adds).
using child_work = std::function<bool(int child, const std::function<void()>& start)>;

[[noreturn]] void run_child(int child, const child_work& work, int ready, int gate) {
  bool started = false;
  auto start = [&] {
    if (started) return;
    started = true;
    const char b = 'r';
    if (::write(ready, &b, 1) != 1) ::_exit(2);
    char g;
    while (::read(gate, &g, 1) < 0 && errno == EINTR) {
    }
  };
  bool ok = false;
  try {
    ok = work(child, start);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "isam_vs_sqlite: writer %d: %s\n", child, e.what());
  }
  start();  // a writer that failed before the gate still lets the other go
  std::fflush(nullptr);
  ::_exit(ok ? 0 : 1);
}

// Runs `work` in two forked processes started together; `meter` runs from
// the opening of the gate to the exit of both.
bool two_processes(const child_work& work, phase_meter& meter) {
  int ready[2], gate[2];
  if (::pipe(ready) != 0) return fail("pipe");
  if (::pipe(gate) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return fail("pipe");
  }
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int k = 0; k < 2; ++k) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(gate[1]);
      run_child(k, work, ready[1], gate[0]);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(gate[0]);
  std::size_t waiting = 0;
  char b;
  while (waiting < children.size()) {
    const ssize_t r = ::read(ready[0], &b, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ++waiting;
  }
  meter.start();
  ::close(gate[1]);  // both go
  bool ok = children.size() == 2 && waiting == 2;
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  meter.stop();
  ::close(ready[0]);
  return ok || fail("a writing process failed");
}

// One whole comparison; sides[0] is ours. `ours_first` picks which side
// loads first and leads the first block of every phase.
bool compare(const std::string& dir, int records, bool ours_first, figures& ours,
             figures& theirs) {
  isam_side isam(dir);
  lite_side lite(dir);
  side* const sides[2] = {ours_first ? static_cast<side*>(&isam) : &lite,
                          ours_first ? static_cast<side*>(&lite) : &isam};
  figures* out[2] = {ours_first ? &ours : &theirs, ours_first ? &theirs : &ours};
  for (int s = 0; s < 2; ++s) {
    const auto t = clock_type::now();
    if (!sides[s]->load(records)) return false;
    out[s]->load_s = std::chrono::duration<double>(clock_type::now() - t).count();
  }
  // The same names and levels for both sides.
  std::mt19937 rng(2);
  std::vector<int> picks(finds);
  for (int& p : picks) p = static_cast<int>(rng() % static_cast<unsigned>(records));
  std::vector<std::uint8_t> levels(rewrites);
  for (std::uint8_t& l : levels) l = static_cast<std::uint8_t>(rng() % 100);

  phase_meter m[4][2];
  bool ok = alternate(sides, m[0], finds, [&](side& s, int j) { return s.find(picks[j]); }, false) &&
            alternate(sides, m[1], rewrites,
                      [&](side& s, int j) { return s.rewrite(picks[j], levels[j]); }, true) &&
            alternate(sides, m[2], adds, [&](side& s, int j) { return s.add(records + j); }, true);
  // No open file crosses a fork.
  ok = ok && sides[0]->settle() && sides[1]->settle();
  for (int r = 0; ok && r < rounds; ++r) {
    for (int k = 0; ok && k < 2; ++k) {
      const int s = (r + k) % 2;
      const int first = records + adds + 2 * adds_per_child * (2 * r + s);
      auto work = [&](int child, const std::function<void()>& start) {
        return sides[s]->child_adds(first + child * adds_per_child, adds_per_child, start);
      };
      ok = two_processes(work, m[3][s]);
    }
  }
  for (int s = 0; ok && s < 2; ++s) {
    out[s]->find = m[0][s].per_operation(finds);
    out[s]->rewrite = m[1][s].per_operation(rewrites);
    out[s]->add = m[2][s].per_operation(adds);
    out[s]->two_add = m[3][s].per_operation(two_process_adds);
  }
  return ok;
}

// ---------------------------------------------------------------- report

void remove_files(const std::string& dir) {
  for (const char* name : {"USERS.DAT", "USERS.IDX", "USERS.JNL", "users.db", "users.db-journal"}) {
    std::error_code ignored;
    std::filesystem::remove(dir + "/" + name, ignored);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double median_of(const std::vector<figures>& runs,
                 const std::function<double(const figures&)>& get) {
  std::vector<double> v;
  for (const figures& f : runs) v.push_back(get(f));
  return median(v);
}

struct row_def {
  const char* name;
  phase figures::*field;
  double target;  // at most this ratio; 0: none
  bool durable;
};

constexpr row_def rows[] = {
    {"find by name", &figures::find, 0.6, false},
    {"durable rewrite", &figures::rewrite, 0.4, true},
    {"durable add", &figures::add, 0.4, true},
    {"two-process add", &figures::two_add, 0, true},
};

// Prints the table of medians; false when the sync counts are implausible
// (a durable operation without a sync on either side means the counting or
// the durability is broken).
bool report(const std::vector<figures>& ours, const std::vector<figures>& theirs, int records) {
  std::printf("\n%d records, two indexes; medians of %zu repeats, per operation\n", records,
              ours.size());
  const char* head = "%-17s %10s %10s %7s %7s %4s  %9s %9s  %9s %9s\n";
  std::printf(head, "", "keyfile", "sqlite", "ratio", "target", "met", "fsync", "fsync",
              "dir sync", "dir sync");
  std::printf(head, "operation", "us", "us", "", "", "", "keyfile", "sqlite", "keyfile",
              "sqlite");
  bool plausible = true;
  for (const row_def& r : rows) {
    auto us = [&](const figures& f) { return (f.*r.field).us; };
    auto syncs = [&](const figures& f) { return (f.*r.field).syncs; };
    auto dirs = [&](const figures& f) { return (f.*r.field).directory_syncs; };
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(us(ours[i]) / us(theirs[i]));
    const double ratio = median(ratios);
    char target[16] = "-", met[8] = "";
    if (r.target > 0) {
      std::snprintf(target, sizeof target, "%.2f", r.target);
      std::snprintf(met, sizeof met, "%s", ratio <= r.target ? "yes" : "no");
    }
    const double ours_syncs = median_of(ours, syncs), their_syncs = median_of(theirs, syncs);
    std::printf("%-17s %10.1f %10.1f %7.2f %7s %4s  %9.3f %9.3f  %9.3f %9.3f\n", r.name,
                median_of(ours, us), median_of(theirs, us), ratio, target, met, ours_syncs,
                their_syncs, median_of(ours, dirs), median_of(theirs, dirs));
    if (r.durable && (ours_syncs < 1 || their_syncs < 1)) plausible = false;
  }
  std::printf("%-17s %10.2f %10.2f   (set-up, seconds)\n", "load",
              median_of(ours, [](const figures& f) { return f.load_s; }),
              median_of(theirs, [](const figures& f) { return f.load_s; }));
  return plausible || fail("implausible sync counts: a durable phase made less than one sync per "
                           "operation (is the executable linked with exported symbols?)");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  const bool own_dir = argc <= 1;
  if (own_dir) {
    char tmpl[] = "/tmp/isam-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  } else {
    dir = argv[1];
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
  }
  const int records = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
  const int most = distinct_names - adds - two_process_adds;
  if (records < 1 || repeats < 1 || records > most) {
    std::fprintf(stderr, "usage: isam_vs_sqlite [DIR] [RECORDS 1..%d] [REPEATS]\n", most);
    return 2;
  }
  if (!bench::share_sync_counts_with_children()) return fail("cannot share the sync counters"), 1;

  const auto started = clock_type::now();
  std::vector<figures> ours(static_cast<std::size_t>(repeats)), theirs(ours.size());
  bool ok = true;
  for (std::size_t i = 0; ok && i < ours.size(); ++i) {
    remove_files(dir);
    const bool ours_first = i % 2 == 0;
    ok = compare(dir, records, ours_first, ours[i], theirs[i]);
    if (!ok) break;
    std::printf("repeat %zu (%s first), ratios keyfile/sqlite:", i + 1,
                ours_first ? "keyfile" : "sqlite");
    for (const row_def& r : rows) {
      std::printf("  %s %.2f", r.name, (ours[i].*r.field).us / (theirs[i].*r.field).us);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  ok = ok && report(ours, theirs, records);
  std::printf("run time %.1f s\n",
              std::chrono::duration<double>(clock_type::now() - started).count());
  remove_files(dir);
  if (own_dir) std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
