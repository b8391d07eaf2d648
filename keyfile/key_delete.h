// key_delete: removing one entry from a leaf. No merging or borrowing: a leaf
// may become empty and stays in the tree; interior nodes, high keys and the
// root never change. Neither operation changes active_count or any walk
// position.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/types.h"

namespace keyfile {

class manager;

// Removes the entry whose key and record position both match. Returns 0 or:
// 54 (read-only), 4 (not there / empty member), 3 (key there with another
// record position), 33 (key span too short), use_file and node I/O errors.
// Fatal 220, 221, 238 and those of node_pool.h / key_search.h.
[[nodiscard]] int delete_key(manager& m, file_no n, std::span<const std::uint8_t> key,
                             position record);
// Members without duplicates: removes the entry with this key and returns its
// record position, or 0 with error_code set (5 on a duplicates member, 4, ...).
[[nodiscard]] position delete_unique_key(manager& m, file_no n,
                                         std::span<const std::uint8_t> key);

}  // namespace keyfile
