// key_insert: adding a key to an index member (B-tree insertion with node
// splits and root growth). Every node changed is written before return.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/types.h"

namespace keyfile {

class manager;

// Split modes: 0 middle (the only one the system uses), 1 about six sevenths
// left, other values about one seventh left.
inline constexpr int split_middle = 0;

// Adds `key` (key_length bytes; in a duplicates index its last 4 bytes are
// replaced by the record position, most significant first) with record
// position `record`. Returns 0 or the error (also in error_code):
// 2 (already there), 28 (record 0), 54 (read-only), 33 (key span too short),
// and the errors of use_file, node reads/writes, extend_file, write_headers.
// Fatal 218, 219, 235, 236, 240 and those of node_pool.h / key_search.h.
[[nodiscard]] int add_key(manager& m, file_no n, std::span<const std::uint8_t> key,
                          position record, int split_mode = split_middle);

}  // namespace keyfile
