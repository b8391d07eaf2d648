/*
 * Counts fsync and fdatasync calls by defining both in the executable; each counts into whatever
 * `live` points at, then forwards to the next definition found by dlsym. `live` starts at the
 * process's own counters. share_sync_counts_with_children copies them into anonymous shared memory
 * and repoints `live` there, so forked children add to the same counts.
 */
#include "bench/sync_count.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Lock-free atomics work between processes in a shared mapping.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct counters {
  std::atomic<std::uint64_t> all{0};
  std::atomic<std::uint64_t> directories{0};
};

counters own;
counters* live = &own;

using sync_function = int (*)(int);

sync_function next_definition(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  sync_function f = nullptr;
  static_assert(sizeof f == sizeof found);
  // memcpy turns dlsym's object pointer into a function pointer; the static_assert keeps both
  // sizes equal.
  std::memcpy(&f, &found, sizeof f);
  return f;
}

int count_and_forward(sync_function next, int fd) {
  struct stat st {};
  const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  live->all.fetch_add(1, std::memory_order_relaxed);
  if (directory) live->directories.fetch_add(1, std::memory_order_relaxed);
  // The call is counted even when no next definition exists; it then fails with ENOSYS.
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
  // The lookup runs once, on the first call.
  static const sync_function next = next_definition("fsync");
  return count_and_forward(next, fd);
}

extern "C" int fdatasync(int fd) {
  static const sync_function next = next_definition("fdatasync");
  return count_and_forward(next, fd);
}

namespace bench {

bool share_sync_counts_with_children() {
  void* p = ::mmap(nullptr, sizeof(counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) return false;
  auto* shared = new (p) counters;
  shared->all = own.all.load();
  shared->directories = own.directories.load();
  live = shared;
  return true;
}

sync_tally sync_counts() { return {live->all.load(), live->directories.load()}; }

}  // namespace bench
