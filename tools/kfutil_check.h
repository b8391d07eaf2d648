// kfutil check: verifies a keyed-file pair (data file and index file) read-only,
// without the manager, so that a damaged pair gives findings, never a stop.
//
// What a consistent pair satisfies, and what is checked:
//   - headers: format id, kind, record length, key lengths, duplicates flags
//     and capacities as the definition and the node size require; logical
//     and physical ends on record/node boundaries; the file exactly as long
//     as its physical end, the spare area past the logical end all 0xFF;
//     index fields of a data header empty, data fields of index headers
//     empty; the serial counter not below any record's serial number;
//   - the deleted-record chain: every link on a record boundary, marked
//     deleted, no cycle; every deleted record on it; active_count equal to
//     the records in use;
//   - every B-tree: nodes inside the file and on node boundaries, owned by
//     their member, used bytes within the byte capacity (a compressed node
//     may hold more entries than its slot count), entries decodable by the
//     manager's own decoder (node_decode.h)
//     and strictly ascending, each subtree within its parent's key range,
//     leaves at one depth, the leaf chain (right and left links) visiting the
//     leaves in order and ending with the 0xFF..FF high key;
//   - records and index entries both ways: each live record has exactly its
//     key (built under the definition) in every index where the key is not
//     null, and each entry names a live record whose key it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keyfile/file_system.h"
#include "keyfile/isam_defs.h"
#include "tools/kfutil_pair.h"
#include "tools/kfutil_progress.h"

namespace kfutil {

struct check_report {
  std::vector<std::string> findings;
  // What is no damage but worth knowing (a node size the door cannot open).
  std::vector<std::string> notes;
  std::uint32_t live_records = 0;
  std::uint32_t deleted_records = 0;
  std::vector<std::uint32_t> index_entries;  // per index, in definition order
};

// Node size the door's manager starts with (4 sectors of 128 bytes): a pair
// with larger nodes cannot be opened by it.
inline constexpr int door_node_limit = 512;

// Checks DEF.base_name + ".DAT" / ".IDX" under `def`, reading both files
// through `fs`'s read-only open. The caller holds the pair's shared lock
// (pair_journal::inspect) when other processes may change it.
[[nodiscard]] check_report check_pair(const keyfile::file_def& def, keyfile::file_system& fs);
// Checks a pair already read; with `data_only` the data file alone (what
// rebuild needs before it trusts the records).
// `progress`, when given, hears of the records matched against the indexes.
[[nodiscard]] check_report check_image(const keyfile::file_def& def, const pair_image& image,
                                       bool data_only, progress_line* progress = nullptr);
// The same on the real file system.
[[nodiscard]] check_report check_pair(const keyfile::file_def& def);

}  // namespace kfutil
