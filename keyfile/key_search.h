// key_search: comparing keys, searching one node, descending an index, and
// the search and walk operations over an index member.
//
// Keys passed in hold exactly key_length bytes (the member's); spans shorter
// than that are refused with error 33. Output key buffers receive key_length
// bytes on success; when no entry qualifies their first byte becomes 0.
// Every operation clears error_code and looks the member up with use_file;
// a failed lookup or node read returns 0 with that error left in error_code.
// A result of 0 with error_code 0 means "no such key".
//
// Each member keeps a walk position (file_entry::current_node,
// current_entry) that next_key / previous_key continue from.
//
// Fatal stops: 207, 210, 211, 212, 213, 214, 215 (also when a walk or a
// descent visits more nodes than the file can hold: a damaged link cycle),
// and those of node_pool.h.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/types.h"

namespace keyfile {

class manager;
struct node_buffer;

// Result of comparing key a with key b (key_type & 0xEF):
//  0, 4, 8, 12: forward unsigned compare; 0 equal, else +-(1 + equal leading
//               bytes), positive when a is greater.
//  1: from the last byte to the first; the difference of the first unequal
//     bytes found from the end.
//  other: fatal 210.
[[nodiscard]] int compare_keys(manager& m, const std::uint8_t* a, const std::uint8_t* b,
                               int key_length, std::uint8_t key_type);

enum class search_mode : std::uint8_t { exact, descend, skip_right };
inline constexpr int search_move_right = -1;  // result of search_node
inline constexpr int search_not_found = 0;

// What search_node leaves for insertion and deletion.
struct search_state {
  int position = 0;    // entry found / where the key belongs; 0 empty or moving right
  int cmp_at = 0;      // comparison with the entry at position
  int cmp_before = 0;  // comparison with the nearest smaller entry, 0 none
  int pad_before = 0;  // that entry's pad_count
};

// Searches one node for `key`: entry number (>= 1), search_move_right or
// search_not_found. Leaves `st` as described above.
[[nodiscard]] int search_node(manager& m, node_buffer& b, const std::uint8_t* key,
                              search_mode mode, search_state& st);

// Record position of the entry equal to key, or 0.
[[nodiscard]] position find_key(manager& m, file_no n, std::span<const std::uint8_t> key);
[[nodiscard]] position find_at_least(manager& m, file_no n, std::span<const std::uint8_t> key,
                                     std::span<std::uint8_t> out);
[[nodiscard]] position find_greater(manager& m, file_no n, std::span<const std::uint8_t> key,
                                    std::span<std::uint8_t> out);
[[nodiscard]] position find_less(manager& m, file_no n, std::span<const std::uint8_t> key,
                                 std::span<std::uint8_t> out);
[[nodiscard]] position find_at_most(manager& m, file_no n, std::span<const std::uint8_t> key,
                                    std::span<std::uint8_t> out);
[[nodiscard]] position first_key(manager& m, file_no n, std::span<std::uint8_t> out);
[[nodiscard]] position last_key(manager& m, file_no n, std::span<std::uint8_t> out);
[[nodiscard]] position next_key(manager& m, file_no n, std::span<std::uint8_t> out);
[[nodiscard]] position previous_key(manager& m, file_no n, std::span<std::uint8_t> out);
// active_count of the member's header; error 48 and 0 for a fixed-length data file.
[[nodiscard]] std::uint32_t key_count(manager& m, file_no n);

}  // namespace keyfile
