// isam_pairs: how the ISAM layer holds its pairs (see journal.h): the lock
// of each operation, reading again what another process changed, and
// letting a pair's journal go at close. Internal to the layer (isam.cpp);
// isam_hold in isam.h is built on it.
//
// A pair is named by its data file's number d; its journal is
// isam_context::journals[d] (none for a pair the layer did not open, and
// then every function here does nothing and returns 0).
#pragma once

#include "keyfile/isam.h"

namespace keyfile::pairs {

// The data file of file number f (f itself, or the owner of index member f);
// -1 outside the table.
[[nodiscard]] file_no pair_of(const isam_context& c, file_no f);
[[nodiscard]] pair_journal* journal_of(isam_context& c, file_no d);

// Takes the lock of the pair d and, for the outermost take, reads again what
// another process may have changed: node buffers, walk positions and
// headers whenever the pair may have changed, and always for a change (so
// that a program that takes no locks never has a stale header or node
// written over its own). 0, or the lock's or the reread's error.
[[nodiscard]] int enter_pair(isam_context& c, file_no d, lock_kind kind);

// One operation's hold on its pair: locked on construction, committed and
// let go by finish(); let go without committing when left otherwise (a
// fatal stop unwinding through it drops the staged change).
class pair_scope {
 public:
  pair_scope(isam_context& c, file_no f, lock_kind kind);
  ~pair_scope();
  pair_scope(const pair_scope&) = delete;
  pair_scope& operator=(const pair_scope&) = delete;
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] bool journaled() const { return entered_; }
  // Commits what the operation staged (each operation is its own
  // transaction, also inside an isam_hold) and lets go: 0 or the commit's
  // error. A change not made leaves this process's headers and nodes read
  // again from the files.
  [[nodiscard]] int finish();

 private:
  isam_context& c_;
  file_no d_;
  int status_ = 0;
  bool entered_ = false;
};

// Checkpoints the pair d when its journal holds frames, then lets the
// journal go (detached from the file entries). 0 or the checkpoint's error;
// a pair another process holds is left to it.
[[nodiscard]] int checkpoint_and_detach(isam_context& c, file_no d);

}  // namespace keyfile::pairs
