// journal: locking and crash safety for one keyed-file pair (BASE.DAT and
// BASE.IDX), kept in a sidecar file BASE.JNL beside them. Neither file of
// the pair changes format: a program that knows nothing of the sidecar reads
// and writes them as before.
//
// Concurrency. Every process that opens the pair through the ISAM layer
// opens BASE.JNL too and holds an open-file-description lock on it for the
// length of each operation: shared for reads, exclusive for changes,
// creation and recovery. A lock is waited for at most a bounded time
// (error 60 after it). Locks are counted, so that a caller may hold a pair
// across several operations (the ISAM layer's isam_hold); a hold never
// spans a wait for a person or a modem. Pairs are always locked in the
// order of their journal paths.
//
// Crash safety (a redo log). An exclusive operation does not write the
// pair's files while it runs: its writes are staged in memory and reads see
// them. At its end commit() appends the staged byte ranges to BASE.JNL as
// frames (each with a hash of the bytes it replaces, per 512-byte piece),
// rewrites the journal header with the new committed end, syncs the journal
// (the operation is durable from here, and not before), writes the ranges
// into the pair's files and notes them as applied (when the files refuse,
// it puts back what they held and takes the frames out again). The pair's files are
// synced only at a checkpoint (when the journal passes its size limit, when
// the pair is closed, and after a restart of the machine), which then
// empties the journal by starting a new generation of frames.
//
// Recovery runs under the exclusive lock before anything reads the pair,
// when the journal header shows (a) a creation that did not finish: both
// files are removed, the creation never happened; (b) committed frames not
// noted as applied (a process died while writing the pair's files): that
// one transaction is finished, piece by piece, where the file still holds
// the bytes it replaced (a piece holding anything else, such as a later
// change by a program that takes no locks, is left alone); or (c) another
// boot of the machine than the one that checkpointed last (a power cut may
// have dropped writes the page cache held): every complete transaction
// since the last checkpoint is written again in order, and a checkpoint
// follows. A program that takes no locks and changed the same bytes after
// the last checkpoint may see such a change undone by (c); the door
// checkpoints whenever it closes the pair, so the window is a door's run.
//
// Journal file layout (little-endian):
//   header, 512 bytes at offset 0:
//     OFFSET SIZE FIELD            MEANING
//       0     8   magic            "DVJRNL01"
//       8     8   generation       frames of other generations are stale
//      16     4   flags            1: a creation of the pair is under way
//      20     4   reserved         0
//      24    40   boot_id          the machine boot that checkpointed last, text
//      64     8   header_check     hash of bytes 0..63
//      72     8   committed_end    end of the last committed transaction
//      80     8   applied_end      end of the last transaction written to the pair
//      88     8   change_count     moves on with every commit and recovery; a
//                                  reader that sees it unchanged keeps its caches
//      96     8   end_chain        chain check of the frame ending at committed_end
//     104   408   reserved         0
//   frames from offset 512, each:
//       0     4   mark             "FRM1"
//       4     1   slot             0 data file, 1 index file
//       5     1   flags            1: last frame of its transaction
//       6     2   pieces           512-byte-aligned pieces the range spans
//       8     4   position         first byte of the range
//      12     4   length           bytes in the range (at least 1)
//      16     8   generation       as in the header
//      24   8*p   before hashes    per piece, of the bytes the file held there
//       .     n   new bytes        the range's new contents
//       .     8   chain check      hash of the previous frame's chain check (a
//                                  hash of the generation for the first) and of
//                                  this frame
// The file is grown once with zeros past the size limit, so that syncing it
// in normal use writes data only.
//
// Ownership: the journal borrows the file_system (it must outlive it) and
// owns its handles: the sidecar, and its own handles of the pair's files
// for writing, replaying and syncing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "keyfile/file_system.h"

namespace keyfile {

inline constexpr int journal_slots = 2;  // 0 data file, 1 index file
inline constexpr std::uint64_t journal_header_size = 512;
inline constexpr std::uint64_t journal_piece = 512;
// Size of the frames past which a commit first checkpoints; commits that
// are not synced (bulk loads) let the journal grow further.
inline constexpr std::uint64_t journal_limit = 256 * 1024;
inline constexpr std::uint64_t journal_bulk_limit = 8 * 1024 * 1024;

// Decoded journal header.
struct journal_header {
  std::uint64_t generation = 0;
  std::uint32_t flags = 0;
  std::string boot_id;
  std::uint64_t committed_end = journal_header_size;
  std::uint64_t applied_end = journal_header_size;
  std::uint64_t change_count = 0;
  std::uint64_t end_chain = 0;
};
inline constexpr std::uint32_t journal_creating = 1;

// Counts of what the journal did, for tests, benchmarks and kfutil.
struct journal_stats {
  std::uint64_t commits = 0;
  std::uint64_t syncs = 0;          // file syncs (journal and pair files)
  std::uint64_t checkpoints = 0;
  std::uint64_t recoveries = 0;
  std::uint64_t pieces_replayed = 0;
  std::uint64_t pieces_left = 0;    // held neither old nor new bytes at replay
};

class pair_journal {
 public:
  // Requires: `fs` outlives the journal.
  pair_journal(file_system& fs, std::string data_path, std::string index_path);
  ~pair_journal();
  pair_journal(const pair_journal&) = delete;
  pair_journal& operator=(const pair_journal&) = delete;

  // BASE.JNL for a pair whose data file is `data_path` (BASE.DAT).
  [[nodiscard]] static std::string journal_path_for(const std::string& data_path);
  [[nodiscard]] const std::string& path() const { return journal_path_; }

  // Opens the sidecar, creating and initialising it when missing: 0, or
  // 61 (cannot be opened, created or initialised), 60 (lock wait).
  [[nodiscard]] int attach(int timeout_ms);

  // For a reader that must change nothing (kfutil check): opens the sidecar
  // only when it exists, takes the shared lock and tells whether the pair
  // waits for a recovery. The lock stays until unlock(). 0, 60, 61.
  [[nodiscard]] int inspect(int timeout_ms, bool& pending);

  // Takes (or, when held already, counts) the lock; the outermost take reads
  // the journal header and recovers the pair when it must, taking the
  // exclusive lock for that. 0, 60, 61, or the error of the recovery (62 for
  // journal I/O, 12 for a pair file that cannot be opened for replay).
  [[nodiscard]] int lock(lock_kind kind, int timeout_ms);
  // Gives one count back; the last one lets go of the lock. Staged writes
  // that were not committed are dropped.
  void unlock();
  [[nodiscard]] bool held() const { return depth_ > 0; }
  [[nodiscard]] bool held_exclusive() const { return depth_ > 0 && exclusive_; }
  // Whether, since this process last let go of the lock, another process
  // may have changed the pair (or this one dropped staged writes): cached
  // headers and nodes must then be read again. Valid after lock().
  [[nodiscard]] bool pair_may_have_changed() const { return changed_; }

  // ---- staging (exclusive lock held) ------------------------------------
  // Keeps `bytes` as the new contents of [pos, pos + size) of file `slot`.
  void stage(int slot, std::uint64_t pos, std::span<const std::uint8_t> bytes);
  // Lays the staged bytes over a read of [pos, pos + buf.size()) whose first
  // `got` bytes came from the file; returns how many leading bytes of buf
  // are now valid (staged bytes past the file's end count).
  [[nodiscard]] std::size_t overlay(int slot, std::uint64_t pos, std::span<std::uint8_t> buf,
                                    std::size_t got) const;
  [[nodiscard]] bool has_staged() const;
  // End of the last staged range of file `slot`; 0 when none.
  [[nodiscard]] std::uint64_t staged_end(int slot) const;
  // Makes the staged writes one durable transaction (see above). With
  // `durable` false the journal is not synced (bulk loads; a checkpoint at
  // close makes everything durable). 0, or 62 (nothing was changed; the
  // staged writes are dropped), or 37: writing the pair's files failed;
  // what was written is put back and the transaction taken out of the
  // journal, so nothing was changed, unless putting back failed too: then
  // the change stays committed and the next lock finishes it.
  [[nodiscard]] int commit(bool durable);
  void discard();

  // Syncs the pair's files and empties the journal (exclusive lock held).
  [[nodiscard]] int checkpoint();

  // Creation of the pair (exclusive lock held): note it before the first
  // file is made, and finish it once both files are complete and synced
  // (ok) or removed again (not ok). Until finish_create(true) a crash makes
  // the next lock remove both files. 0 or 62.
  [[nodiscard]] int begin_create();
  [[nodiscard]] int finish_create(bool ok);

  [[nodiscard]] const journal_stats& stats() const { return stats_; }
  [[nodiscard]] const journal_header& header() const { return header_; }

 private:
  struct extent_map {
    std::map<std::uint64_t, std::vector<std::uint8_t>> extents;  // start -> bytes
  };
  [[nodiscard]] int read_header(bool& valid);
  [[nodiscard]] int write_header(bool sync);
  [[nodiscard]] int initialise();
  [[nodiscard]] bool needs_recovery(bool valid) const;
  [[nodiscard]] int recover(bool valid);
  [[nodiscard]] int replay(std::uint64_t from, std::uint64_t& end, std::uint64_t& chain,
                           bool only_old);
  [[nodiscard]] int remove_pair();
  [[nodiscard]] int take_back(const std::vector<std::vector<std::uint8_t>>& befores,
                              const std::array<std::uint64_t, journal_slots>& lengths,
                              std::uint64_t start, const journal_header& old);
  [[nodiscard]] int checkpoint_after_removal();
  [[nodiscard]] file* target(int slot);
  [[nodiscard]] int relock_exclusive(int timeout_ms);
  [[nodiscard]] bool sync_file(file& f);

  file_system& fs_;
  std::string data_path_;
  std::string index_path_;
  std::string journal_path_;
  std::string boot_id_;
  std::unique_ptr<file> log_;
  std::unique_ptr<file> targets_[journal_slots];
  journal_header header_;
  std::array<std::uint8_t, 72> checked_{};  // last header bytes 0..71 found good
  extent_map staged_[journal_slots];
  int depth_ = 0;
  bool exclusive_ = false;
  bool changed_ = true;
  std::uint64_t seen_change_count_ = 0;
  bool seen_valid_ = false;
  bool dropped_ = false;
  journal_stats stats_;
};

// 64-bit FNV-1a over `bytes`, continuing from `seed`.
[[nodiscard]] std::uint64_t journal_hash(std::uint64_t seed, std::span<const std::uint8_t> bytes);

}  // namespace keyfile
