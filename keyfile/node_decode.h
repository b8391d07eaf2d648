// node_decode: the one decoder of index node images, shared by the manager
// (node_pool.cpp, which turns a bad status into its fatal stop) and by
// `kfutil check` (which reports it). It never stops and never reads past the
// limits it is given: damage comes back as a node_status.
//
// The node image and entry layout are documented with their encoder in
// node_pool.h. What the decoder checks:
//   - the node header (check_node_head): the member byte, a leaf flag of 0
//     or 1, a count that is not negative, used bytes within the key area,
//     and for uncompressed nodes used bytes equal to count x entry width;
//   - each entry (decode_entry): the counts within the compressible length,
//     lead_count 0 in the first entry, the whole entry within the used bytes.
// It does not decide how many entries a node may hold: with compression only
// the byte capacity limits a node, and that is the caller's check.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keyfile/file_header.h"

namespace keyfile {

enum class node_status : std::uint8_t {
  ok,
  other_member,      // member byte names another member
  bad_leaf_flag,     // leaf flag neither 0 nor 1
  negative_count,    // entry_count below 0
  used_past_area,    // bytes_used beyond the key area
  width_mismatch,    // uncompressed: bytes_used is not count x entry width
  counts_too_large,  // lead_count + pad_count beyond the compressible length
  first_has_lead,    // the first entry of a node shares bytes with nothing
  entry_past_used,   // an entry runs past the used bytes
  entries_short,     // the entries end before the used bytes do
};

// Plain words for a status ("an entry runs past the node's used bytes").
[[nodiscard]] const char* node_status_text(node_status s);

// How the nodes of one index member are laid out: from its header.
struct node_format {
  std::uint16_t node_size = 0;
  std::uint16_t key_length = 0;
  std::uint8_t compression = 0;  // key_type & (KEY_LEAD | KEY_PAD)
  bool duplicates = false;
  std::uint8_t member_number = 0;

  // Requires: key_length <= 64.
  [[nodiscard]] static node_format of(const file_header& member);
  [[nodiscard]] int key_area() const { return node_size - 14; }
  [[nodiscard]] bool has_pointer(bool leaf) const { return !(leaf && duplicates); }
  [[nodiscard]] int compressible_length() const { return key_length - (duplicates ? 4 : 0); }
  [[nodiscard]] int count_bytes() const {
    return ((compression & KEY_LEAD) ? 1 : 0) + ((compression & KEY_PAD) ? 1 : 0);
  }
};

// The six fields of a node header.
struct node_head {
  std::uint32_t right_link = 0;
  std::uint32_t left_link = 0;
  std::int16_t entry_count = 0;
  std::uint16_t bytes_used = 0;
  std::uint8_t leaf_flag = 0;
  std::uint8_t member_number = 0;
};

// Reads the 14 header bytes. Requires: `image` holds at least 14 bytes.
[[nodiscard]] node_head read_node_head(std::span<const std::uint8_t> image);
// Whether a header just read can be a node of this member.
[[nodiscard]] node_status check_node_head(const node_head& h, const node_format& f);

// One decoded entry.
struct decoded_entry {
  std::uint32_t pointer = 0;  // separate pointer, or the suffix (record position)
  int length = 0;             // bytes the entry takes, pointer and counts included
  int lead = 0;
  int pad = 0;
};

// Decodes the entry number n (from 1) that starts at `offset` of the key
// area `area`, of which the first `used` bytes hold entries. `key` holds
// the previous entry's full key (key_length bytes) on entry and this entry's
// on return (its first `lead` bytes are left as they were). Without
// compression the entry is the fixed-width one at that offset.
// Requires: `key` holds key_length bytes; `used` <= area.size().
[[nodiscard]] node_status decode_entry(const node_format& f, bool leaf,
                                       std::span<const std::uint8_t> area, int used, int offset,
                                       int n, std::span<std::uint8_t> key, decoded_entry& out);

}  // namespace keyfile
