// kfutil rebuild: new indexes for a pair, made from the live records of its
// data file under the definition's keys.
//
// Crash and concurrency story. The whole rebuild holds the pair's journal
// exclusively (a node that wants the pair waits, or gives up after its lock
// wait), after the journal has finished whatever a stopped node left. The
// new index file is built aside (BASE.RBX, removed again), checked against
// the data file, and then written over BASE.IDX as one journal transaction:
// a crash before the journal is synced leaves the old index, after it the
// next use of the pair finishes writing the new one. The index file keeps
// its name and identity, so nodes that hold it open see the change like any
// other. When the new index is shorter than the old file, its physical end
// covers the old length and the rest is the 0xFF fill of unused space. The
// old index is first copied, synced, to BASE.IDX.BAK.
//
// The data file is never written. A data file that does not check clean is
// refused, with its findings (which name the records).
#pragma once

#include <iosfwd>

#include "keyfile/file_system.h"
#include "keyfile/isam_defs.h"
#include "tools/kfutil_progress.h"

namespace kfutil {

// 0 when the pair has new indexes, 1 when refused or failed (message on err).
// Requires: the base path fits the manager's names (at most 59 characters)
// and the pair's directory is writable.
[[nodiscard]] int rebuild_pair(const keyfile::file_def& def, keyfile::file_system& fs,
                               std::ostream& out, std::ostream& err, progress_line& progress);

}  // namespace kfutil
