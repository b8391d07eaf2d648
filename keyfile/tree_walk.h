// tree_walk: internals shared by search, insertion and deletion (not part of
// the public interface of the manager).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keyfile/error_codes.h"
#include "keyfile/key_search.h"
#include "keyfile/manager.h"
#include "keyfile/node_pool.h"

namespace keyfile::detail {

inline constexpr int max_path = 9;  // interior levels on the path of an insertion

// Fatal codes one kind of descent stops with.
struct descent_codes {
  int no_entry;  // interior node without an entry for the key
  int zero;      // reached node position 0 (or a link cycle)
};
inline constexpr descent_codes search_codes{err::fatal_search_no_entry, err::fatal_search_zero};

// Path of interior nodes an insertion went down from, root first.
struct path_stack {
  std::array<position, max_path> nodes{};
  int depth = 0;
  [[nodiscard]] position pop() { return depth == 0 ? 0 : nodes[--depth]; }
};

// Most nodes a walk over this member can meet before it must be in a cycle.
[[nodiscard]] std::uint32_t node_visit_limit(manager& m, file_entry& member);

// Descends from the root to the leaf that may hold `key` (descend mode).
// nullptr on a read failure (error_code set) or an empty index (error_code 0).
// With `path`, pushes every interior node gone down from (fatal 240 on the
// tenth).
[[nodiscard]] node_buffer* descend(manager& m, file_entry& member, const std::uint8_t* key,
                                   descent_codes codes, path_stack* path);

// Searches the leaf `b` in `mode`, following right links while the search
// says so. The leaf finally searched is returned (nullptr on a read failure).
[[nodiscard]] node_buffer* scan_leaves(manager& m, file_entry& member, node_buffer* b,
                                       const std::uint8_t* key, search_mode mode,
                                       search_state& st, int& result, int zero_code);

// Copies `key_length` bytes of a key into a work buffer; in a duplicates
// index the last four become the record position, most significant first.
void make_work_key(const file_entry& member, std::span<const std::uint8_t> key, position record,
                   std::array<std::uint8_t, 64>& work);

}  // namespace keyfile::detail
