// The keyed-file manager against SQLite on the same work, in one run:
// a 100,000-record user file with the door's two indexes; random finds by
// name, rewrites that change the level, adds. The manager flushes every
// open file to stable storage after each change; SQLite runs in its default
// journal mode with synchronous=FULL, each operation its own transaction.
// Prints microseconds per operation for both and their ratio.
//
//   isam_vs_sqlite [DIR] [RECORDS]     (DIR default: a new directory in /tmp)
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "keyfile/builtin_defs.h"
#include "keyfile/isam.h"
#include "keyfile/posix_file_system.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using clock_type = std::chrono::steady_clock;

constexpr int finds = 5000;
constexpr int rewrites = 300;
constexpr int adds = 300;

std::string last_of(int i) { return "L" + std::to_string(i * 7919 % 1000003); }
std::string first_of(int i) { return "F" + std::to_string(i % 97); }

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

double micros_per(clock_type::time_point start, int n) {
  return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / n;
}

struct figures {
  double load_s = 0, find_us = 0, rewrite_us = 0, add_us = 0;
};

bool fail(const char* what) {
  std::fprintf(stderr, "isam_vs_sqlite: %s\n", what);
  return false;
}

bool run_isam(const std::string& dir, int records, figures& f) {
  keyfile::posix_file_system fs;
  keyfile::isam_context c(fs);
  keyfile::file_def users = keyfile::users_definition();
  users.base_name = dir + "/USERS";
  if (keyfile::isam_init(c, 6, 7, 4) != 0 || keyfile::isam_create(c, users) != 0) {
    return fail("cannot create USERS");
  }
  const keyfile::file_no u = users.assigned_number;
  std::mt19937 rng(1);
  auto t = clock_type::now();
  c.flush_changes = false;  // the load is set-up, flushed once at its end
  for (int i = 0; i < records; ++i) {
    bytes r = user(i, static_cast<std::int16_t>(rng() % 100));
    if (keyfile::isam_add(c, u, r) != 0) return fail("load add failed");
  }
  if (!c.files.flush_all()) return fail("flush failed");
  c.flush_changes = true;
  f.load_s = std::chrono::duration<double>(clock_type::now() - t).count();

  bytes buf(keyfile::users_record_length), changed;
  t = clock_type::now();
  for (int j = 0; j < finds; ++j) {
    int i = static_cast<int>(rng() % records);
    if (keyfile::isam_find(c, u + 1, key_of(user(i, 0)), buf) != 0) return fail("find failed");
  }
  f.find_us = micros_per(t, finds);
  t = clock_type::now();
  for (int j = 0; j < rewrites; ++j) {
    int i = static_cast<int>(rng() % records);
    if (keyfile::isam_find(c, u + 1, key_of(user(i, 0)), buf) != 0) return fail("find failed");
    changed = buf;
    changed[128] = static_cast<std::uint8_t>(rng() % 100);
    if (keyfile::isam_rewrite(c, u, changed) != 0) return fail("rewrite failed");
  }
  f.rewrite_us = micros_per(t, rewrites);
  t = clock_type::now();
  for (int j = 0; j < adds; ++j) {
    bytes r = user(records + j, 10);
    if (keyfile::isam_add(c, u, r) != 0) return fail("add failed");
  }
  f.add_us = micros_per(t, adds);
  return keyfile::isam_close_all(c) == 0;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool run_sqlite(const std::string& dir, int records, figures& f) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/users.db").c_str(), &db) != SQLITE_OK) return fail("sqlite open");
  bool ok = exec(db, "PRAGMA synchronous=FULL") &&
            exec(db, "CREATE TABLE users(first BLOB, last BLOB, level INTEGER, record BLOB)") &&
            exec(db, "CREATE UNIQUE INDEX user_index ON users(last, first)") &&
            exec(db, "CREATE INDEX level_index ON users(level DESC, last)");
  if (!ok) return fail("sqlite schema");
  sqlite3_stmt *ins = nullptr, *sel = nullptr, *upd = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO users VALUES(?,?,?,?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT rowid, record FROM users WHERE last=? AND first=?", -1, &sel,
                     nullptr);
  sqlite3_prepare_v2(db, "UPDATE users SET level=?, record=? WHERE rowid=?", -1, &upd, nullptr);
  auto insert = [&](const bytes& r) {
    sqlite3_bind_blob(ins, 1, r.data(), 16, SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 2, r.data() + 16, 16, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 3, static_cast<std::int16_t>(r[128] | (r[129] << 8)));
    sqlite3_bind_blob(ins, 4, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    bool good = sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_reset(ins);
    return good;
  };
  auto find = [&](const bytes& r, bytes& out) -> sqlite3_int64 {
    sqlite3_bind_blob(sel, 1, r.data() + 16, 16, SQLITE_TRANSIENT);
    sqlite3_bind_blob(sel, 2, r.data(), 16, SQLITE_TRANSIENT);
    sqlite3_int64 id = 0;
    if (sqlite3_step(sel) == SQLITE_ROW) {
      id = sqlite3_column_int64(sel, 0);
      auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(sel, 1));
      out.assign(p, p + sqlite3_column_bytes(sel, 1));
    }
    sqlite3_reset(sel);
    return id;
  };
  std::mt19937 rng(1);
  auto t = clock_type::now();
  exec(db, "BEGIN");
  for (int i = 0; i < records; ++i) {
    if (!insert(user(i, static_cast<std::int16_t>(rng() % 100)))) return fail("sqlite load");
  }
  exec(db, "COMMIT");
  f.load_s = std::chrono::duration<double>(clock_type::now() - t).count();
  bytes buf;
  t = clock_type::now();
  for (int j = 0; j < finds; ++j) {
    int i = static_cast<int>(rng() % records);
    if (find(user(i, 0), buf) == 0) return fail("sqlite find");
  }
  f.find_us = micros_per(t, finds);
  t = clock_type::now();
  for (int j = 0; j < rewrites; ++j) {
    int i = static_cast<int>(rng() % records);
    sqlite3_int64 id = find(user(i, 0), buf);
    if (id == 0) return fail("sqlite find");
    buf[128] = static_cast<std::uint8_t>(rng() % 100);
    sqlite3_bind_int(upd, 1, buf[128]);
    sqlite3_bind_blob(upd, 2, buf.data(), static_cast<int>(buf.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(upd, 3, id);
    if (sqlite3_step(upd) != SQLITE_DONE) return fail("sqlite update");
    sqlite3_reset(upd);
  }
  f.rewrite_us = micros_per(t, rewrites);
  t = clock_type::now();
  for (int j = 0; j < adds; ++j) {
    if (!insert(user(records + j, 10))) return fail("sqlite add");
  }
  f.add_us = micros_per(t, adds);
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_finalize(upd);
  sqlite3_close(db);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char tmpl[] = "/tmp/isam-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  }
  const int records = argc > 2 ? std::atoi(argv[2]) : 100000;
  figures isam, lite;
  if (!run_isam(dir, records, isam) || !run_sqlite(dir, records, lite)) return 1;
  std::printf("%d records, two indexes; microseconds per operation\n", records);
  std::printf("%-26s %12s %12s %10s\n", "operation", "keyfile", "sqlite", "ratio");
  auto row = [](const char* name, double a, double b) {
    std::printf("%-26s %12.1f %12.1f %10.2f\n", name, a, b, a / b);
  };
  row("find by name", isam.find_us, lite.find_us);
  row("rewrite with new level", isam.rewrite_us, lite.rewrite_us);
  row("add", isam.add_us, lite.add_us);
  std::printf("load (set-up, seconds)     %12.2f %12.2f\n", isam.load_s, lite.load_s);
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
