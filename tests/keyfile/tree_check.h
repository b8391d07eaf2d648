// tree_check: an independent reader of index files for tests.
//
// Decodes member headers, nodes and entries straight from the file bytes,
// following the documented layout with code of its own (it shares nothing
// with the manager's node code), and checks a member's whole tree: order
// within and across nodes, links both ways, high keys, member bytes,
// bytes_used against the decoded entries, the compression invariants, and
// that interior entries are the high keys of their children.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace keyfile_test {

using key_bytes = std::vector<std::uint8_t>;

struct raw_member {
  std::uint16_t node_size = 0;
  std::uint8_t key_type = 0;
  bool duplicates = false;
  std::uint32_t root = 0;
  std::uint16_t leaf_capacity = 0;
  std::uint16_t interior_capacity = 0;
  std::uint16_t leaf_max = 0;
  std::uint16_t interior_max = 0;
  std::uint16_t key_length = 0;
  std::uint16_t member_number = 0;
};

struct raw_entry {
  std::uint32_t pointer = 0;  // separate pointer, or the record from the suffix
  int lead = 0;
  int pad = 0;
  int length = 0;
  key_bytes key;
};

struct raw_node {
  std::uint32_t right = 0;
  std::uint32_t left = 0;
  int count = 0;
  int bytes_used = 0;
  int leaf = 0;
  int member = 0;
  std::vector<raw_entry> entries;
  key_bytes high_key;  // leaves only
};

// Member k's header read from the file bytes.
[[nodiscard]] raw_member read_member(const std::vector<std::uint8_t>& file, int k);
// Node at `pos` decoded; `error` says what is wrong with it, if anything.
[[nodiscard]] raw_node read_node(const std::vector<std::uint8_t>& file, const raw_member& m,
                                 std::uint32_t pos, std::string& error);

// Compares keys as the member's key type orders them (<0, 0, >0).
[[nodiscard]] int order_keys(const key_bytes& a, const key_bytes& b, std::uint8_t key_type);

// Checks member k's tree. Returns "" when sound, else a description; fills
// `leaf_entries` with (key, record) in leaf order.
[[nodiscard]] std::string check_tree(const std::vector<std::uint8_t>& file, int k,
                                     std::vector<std::pair<key_bytes, std::uint32_t>>& leaf_entries);

}  // namespace keyfile_test
