// isam: keyed files made of a data file and an index file, as the door uses
// them.
//
// A keyed file with k indexes takes k + 1 consecutive file numbers n .. n+k:
// n is the data file, n + 1 + i is index i (member i of the index file).
// The layer keeps, in an `isam_context`, one row per file number: whether it
// opened the file, the data file's current record (position and the caller's
// buffer that holds it), its list of indexes, and per index its owner and key
// segments. There is no global state: the door keeps one context.
//
// Every operation returns `isam_error` and leaves the pair
// (`isam_error`, `isam_error_file`) in the context. Codes: the layer's own
// 46, 48, 100, 101, 104, 105, 107, 109, 114, 115, 124, 182, or the
// error_code of the file, record or index operation that failed (see
// error_codes.h; code_meaning() gives plain words). Internal inconsistencies
// of the files end in manager::fatal_stop (install a handler with
// `ctx.files.set_fatal_handler`; without one it throws keyfile::fatal_error).
//
// Ownership: the context borrows the file_system (it must outlive the
// context) and owns the manager. `file_def`s are the caller's; the layer
// writes their `assigned_number` at create, open and isam_close_file
// (isam_close_all leaves definitions untouched). Record buffers are the caller's: the buffer through which a
// record became current is kept (not copied) as `current_buffer`, and its
// contents are the "old image" for rewrite, delete, next and previous.
// Requires: that buffer stays alive and unchanged while it is current;
// rewrite with a different buffer holding the new image.
//
// Several processes and crashes (see journal.h): every pair the layer opens
// or creates gets a journal, BASE.JNL. Each operation locks its pair for
// its own length (shared for searches and steps, exclusive for add,
// rewrite, delete, open and create; error 60 after lock_wait_ms), starts
// from the pair as it is on disk, and each add, rewrite and delete is one
// transaction, durable before it returns (with flush_changes). Besides the
// codes above: 60, 61, 62 (the change was not made), 63 (open: a file
// shorter than its header says), 64 (rewrite or delete: another process
// changed the current record since this one read it; read it again), and
// 37 when the pair's files refuse a change (it is then not made, unless
// even putting back failed: then the next lock of the pair finishes it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "keyfile/isam_defs.h"
#include "keyfile/journal.h"
#include "keyfile/key_build.h"
#include "keyfile/manager.h"
#include "keyfile/types.h"

namespace keyfile {

// One row of the ISAM tables.
struct isam_row {
  bool owned = false;  // opened/created by the layer (data file or member 0)
  // Data files:
  position current_position = 0;
  std::span<std::uint8_t> current_buffer;
  std::array<file_no, max_indexes> index_list{};  // ended by -1
  file_def* definition = nullptr;                 // while open
  // Index members:
  file_no owner_file = -1;
  key_spec keys;  // segments, null-key flag and character
  // Data files: the current record's bytes as they were read or written,
  // to tell whether another process changed it before a rewrite or delete
  // (empty when there is nothing to compare).
  std::vector<std::uint8_t> current_image;
};

class isam_context {
 public:
  // Requires: `fs` outlives the context.
  explicit isam_context(file_system& fs);

  manager files;  // the keyed-file manager under the layer
  int isam_error = 0;
  int isam_error_file = 0;
  std::array<isam_row, max_table_size> rows{};
  // Table for SEG_TRANSLATE segments; none is installed by default, and a
  // key with that flag then cannot be built (fatal 226).
  const translation_table* translate = nullptr;
  // Work areas: the key of the current record and the key a search found.
  std::array<std::uint8_t, max_key_length> key_buffer{};
  std::array<std::uint8_t, max_key_length> target_buffer{};
  // Whether completed changes are flushed to stable storage. Always true in
  // the door; a bulk loader that rebuilds a pair from scratch may turn it
  // off (its changes become durable when the pair is closed).
  bool flush_changes = true;
  // Each open keyed file's journal (see journal.h), by data file number.
  std::array<std::unique_ptr<pair_journal>, max_table_size> journals{};
  // Longest wait for another process's lock on a pair, in milliseconds.
  int lock_wait_ms = 10000;

  // Sets the pair and returns the code.
  int fail(int code, file_no file);
};

// Starts the manager with `buffers` node buffers, `files` + 3 table slots and
// nodes of `sectors` * 128 bytes, and empties the tables. 104 (> 20 files),
// 182 (> 17 files), or the start error (11, 125, 10) with file 0.
[[nodiscard]] int isam_init(isam_context& c, int buffers, int files, int sectors);
// Creates DEF.DAT and DEF.IDX, leaves them open, sets assigned_number.
[[nodiscard]] int isam_create(isam_context& c, file_def& def);
// Opens DEF.DAT and DEF.IDX, sets assigned_number. Besides the documented
// checks, an index whose key length or duplicates flag in the file differs
// from its definition, or a byte segment reaching past the record, gives
// 115 with the index's file number (both files closed again).
[[nodiscard]] int isam_open(isam_context& c, file_def& def);
[[nodiscard]] int isam_close_file(isam_context& c, file_def& def);
// Closes every file the layer owns and stops the manager; 0 at once when the
// manager is not started.
[[nodiscard]] int isam_close_all(isam_context& c);

// Key searches through index member x; `key` is in key form (make_target_key)
// and holds at least the member's key_length bytes. `buffer` holds at least
// the record length (else 33).
[[nodiscard]] int isam_find(isam_context& c, file_no x, std::span<const std::uint8_t> key,
                            std::span<std::uint8_t> buffer);
[[nodiscard]] int isam_find_ge(isam_context& c, file_no x, std::span<const std::uint8_t> key,
                               std::span<std::uint8_t> buffer);
[[nodiscard]] int isam_find_le(isam_context& c, file_no x, std::span<const std::uint8_t> key,
                               std::span<std::uint8_t> buffer);
// f is an index member (key order) or a data file (position order).
[[nodiscard]] int isam_first(isam_context& c, file_no f, std::span<std::uint8_t> buffer);
[[nodiscard]] int isam_last(isam_context& c, file_no f, std::span<std::uint8_t> buffer);
[[nodiscard]] int isam_next(isam_context& c, file_no f, std::span<std::uint8_t> buffer);
[[nodiscard]] int isam_previous(isam_context& c, file_no f, std::span<std::uint8_t> buffer);
[[nodiscard]] int isam_reread(isam_context& c, file_no d, std::span<std::uint8_t> buffer);

// Changes of data file d, each flushed to stable storage before returning.
[[nodiscard]] int isam_add(isam_context& c, file_no d, std::span<std::uint8_t> buffer);
[[nodiscard]] int isam_rewrite(isam_context& c, file_no d, std::span<std::uint8_t> buffer);
[[nodiscard]] int isam_delete(isam_context& c, file_no d);

// Keeps open keyed files locked across several operations, so that a check
// and the change that depends on it cannot be separated by another process
// (one number, one caller). Pairs are locked in the order of their journal
// paths; the operations inside run as usual and each commits its own
// change; writes made under it through the manager's own calls are
// committed together when the hold ends. Hold only for a few operations,
// never across a wait for a person or a modem. status(): 0, or the error of
// taking a lock (60, 61, or a recovery's), also left in the context's error
// pair.
class isam_hold {
 public:
  isam_hold(isam_context& c, std::span<const file_def* const> defs, lock_kind kind);
  ~isam_hold();
  isam_hold(const isam_hold&) = delete;
  isam_hold& operator=(const isam_hold&) = delete;
  [[nodiscard]] int status() const { return status_; }

 private:
  isam_context& c_;
  std::vector<file_no> held_;
  int status_ = 0;
};

// Makes a keyed file whole again after a crash without opening it: takes
// the pair's lock, recovers it when its journal says so (a creation that
// did not finish is undone: both files are removed), and lets go. The
// manager must be started; `def` names the pair. 0, or 60, 61, or the
// recovery's error.
[[nodiscard]] int isam_recover(isam_context& c, const file_def& def);

// The key found by the last isam_find_ge / isam_find_le / first / last in key
// order (key_length bytes of the member).
[[nodiscard]] inline std::span<const std::uint8_t> isam_found_key(const isam_context& c) {
  return c.target_buffer;
}

}  // namespace keyfile
