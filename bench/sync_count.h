// sync_count: counts the calls of fsync and fdatasync made by this process,
// by the shared libraries it loads (libsqlite3 among them) and by the
// children it forks, so that both sides of a benchmark are counted the same
// way. The counting is done by definitions of `fsync` and `fdatasync` in the
// executable that count the call and forward it to the C library's own
// (found with dlsym(RTLD_NEXT, ...)). A sync of a directory (fsync or
// fdatasync on a directory descriptor) is counted twice: in `all` and in
// `directories`.
//
// Requires: the executable is linked with its dynamic symbols exported
// (CMake ENABLE_EXPORTS), otherwise the calls made inside shared libraries
// bypass the counters; and share_sync_counts_with_children is called once,
// before the first fork and before any other thread starts.
#pragma once

#include <cstdint>

namespace bench {

struct sync_tally {
  std::uint64_t all = 0;
  std::uint64_t directories = 0;
};

// Moves the counters (with what they hold) into memory shared with the
// children forked from here on, so that their syncs add to the same
// counters. False when that memory cannot be had; the counters then stay
// the process's own.
[[nodiscard]] bool share_sync_counts_with_children();

// The counts so far.
[[nodiscard]] sync_tally sync_counts();

}  // namespace bench
