// kfutil check: verifies a keyed-file pair (data file and index file) read-only,
// without the manager, so that a damaged pair gives findings, never a stop.
//
// What a consistent pair satisfies, and what is checked:
//   - headers: format id, kind, record length, key lengths, duplicates flags
//     and capacities as the definition and the node size require; logical
//     and physical ends on record/node boundaries and inside the file;
//   - the deleted-record chain: every link on a record boundary, marked
//     deleted, no cycle; every deleted record on it; active_count equal to
//     the records in use;
//   - every B-tree: nodes inside the file and on node boundaries, owned by
//     their member, counts and used bytes within capacity, entries decodable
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

#include "keyfile/isam_defs.h"

namespace kfutil {

struct check_report {
  std::vector<std::string> findings;
  std::uint32_t live_records = 0;
  std::uint32_t deleted_records = 0;
  std::vector<std::uint32_t> index_entries;  // per index, in definition order
};

// Node size the door's manager starts with (4 sectors of 128 bytes): a pair
// with larger nodes cannot be opened by it.
inline constexpr int door_node_limit = 512;

// Checks DEF.base_name + ".DAT" / ".IDX" under `def`.
[[nodiscard]] check_report check_pair(const keyfile::file_def& def);

}  // namespace kfutil
