// node_pool: index node images, their buffer pool and the entry decoder.
//
// Every node of every open index passes through the manager's pool of node
// buffers (fixed in number at start_files). A buffer is empty, holds a clean
// node, or holds a dirty node between a change and the write that follows
// within the same operation. Pointers to buffers are valid until the next
// get_node/new_node on the same manager (which may evict the least recently
// used buffer) or until the file is closed.
//
// Node image, S = node_size bytes (numbers little-endian):
//
//   OFFSET SIZE FIELD          MEANING
//     0     4   right_link     next node to the right on this level, 0 at the end
//     4     4   left_link      leaves: next leaf to the left, 0 at the end;
//                              interior nodes: always 0
//     8     2   entry_count    entries, signed, never negative
//    10     2   bytes_used     key-area bytes taken by the entries (packed from 0)
//    12     1   leaf_flag      1 leaf, 0 interior
//    13     1   member_number  member that owns the node
//    14   S-14  key area       entries, then meaningless bytes, then (leaves) the
//                              high key slot
//
// Entry (in key order, numbered from 1):
//   [pointer 4, LE]  record position (unique leaf) or child (interior);
//                    absent in leaves of a duplicates index
//   [lead_count 1]   key_type 0x04: leading bytes shared with the previous key
//   [pad_count 1]    key_type 0x08: trailing blanks of the compressible part
//   stored bytes     compressible part from lead_count to M - pad_count
//   [suffix 4, BE]   duplicates index: the record position
// M, the compressible length, is key_length - 4 with a suffix, else
// key_length. Without 0x04/0x08 every entry is pointer + key_length bytes.
// The first entry of every node has lead_count 0.
//
// High key (leaves): key_length uncompressed bytes at key-area offset
// (E + 4) * (max_entries - 1) + 4 with a pointer, E * (max_entries - 1)
// without, E = key_length + 1 per compression bit. 0xFF..FF in the rightmost
// leaf of a member.
//
// Example: the first key "AB" (key_length 2, unique, key_type 0, S = 128)
// with record position 141 gives the root leaf
//   00 00 00 00  00 00 00 00  01 00  06 00  01  00    (header)
//   8D 00 00 00  41 42  ...  FF FF at offset 14 + 6*(19-1)+4 = 126
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "keyfile/types.h"

namespace keyfile {

class manager;
struct file_entry;

inline constexpr int node_header_size = 14;
// Room past the node size for an insertion that overflows before its split:
// one new entry (at most 70 bytes) plus the bytes its successor may have to
// store again (at most 64), rounded up.
inline constexpr int node_spare = 256;
inline constexpr int max_entry_bytes = 4 + 1 + 1 + 64 + 4;

struct node_buffer {
  // Identity of the content: node position and the asking member's file number.
  position node_pos = 0;
  file_no file = -1;
  std::uint16_t lru_stamp = 0;  // 0 = never used
  // Copied from the member header / derived from the node kind.
  std::uint16_t key_length = 0;
  std::uint8_t compression = 0;  // key_type & 0x0C
  std::uint8_t key_type = 0;
  std::uint16_t node_size = 0;
  std::uint16_t max_entries = 0;
  std::uint16_t capacity = 0;
  bool has_pointer = false;  // entries carry a separate 4-byte pointer
  bool has_suffix = false;   // keys end with the 4-byte duplicate suffix
  bool dirty = false;
  // Node header copy; copied into the image before every write.
  std::uint32_t right_link = 0;
  std::uint32_t left_link = 0;
  std::int16_t entry_count = 0;
  std::uint16_t bytes_used = 0;
  std::uint8_t leaf_flag = 0;
  std::uint8_t member_number = 0;
  // The image: node_size_limit + node_spare bytes.
  std::vector<std::uint8_t> image;
  // Current entry: number (0 = none), key-area offset, length in bytes
  // (pointer and count bytes included), counts, and the expanded entry:
  // pointer (4 bytes, when the node kind has one) then the full key.
  int cur_number = 0;
  int cur_offset = 0;
  int cur_length = 0;
  int cur_lead = 0;
  int cur_pad = 0;
  std::array<std::uint8_t, 4 + 64> expanded{};

  [[nodiscard]] bool holds_node() const { return node_pos != 0; }
  [[nodiscard]] std::uint8_t* key_area() { return image.data() + node_header_size; }
  [[nodiscard]] int compressible_length() const { return key_length - (has_suffix ? 4 : 0); }
  [[nodiscard]] int pointer_bytes() const { return has_pointer ? 4 : 0; }
  [[nodiscard]] int count_bytes() const {
    return ((compression & 0x04) ? 1 : 0) + ((compression & 0x08) ? 1 : 0);
  }
  [[nodiscard]] const std::uint8_t* expanded_key() const { return expanded.data() + 4; }
  void clear_current() { cur_number = 0; cur_offset = 0; cur_length = 0; cur_lead = 0; cur_pad = 0; }
};

// The pool itself; lives inside the manager (manager::pool()).
struct node_pool {
  std::vector<node_buffer> buffers;
  std::uint16_t stamp_counter = 0;
  int image_size = 0;  // node_size_limit + node_spare
};

// Returns the buffer holding node `pos` of index member `member`, reading it
// if needed; nullptr when the read (or the write of an evicted dirty buffer)
// failed, error_code set. Fatal 237 (position 0), 231 (node of another member,
// or a node header that cannot belong to this member: bytes_used beyond the
// key area, a negative count, a leaf flag other than 0 or 1).
[[nodiscard]] node_buffer* get_node(manager& m, position pos, file_no member);
// Allocates a node at the end of the file and sets up an empty, dirty buffer
// for it (both links 0, no entries). The caller sets the node kind with
// set_node_kind() before its first write. nullptr on failure (error_code set).
[[nodiscard]] node_buffer* new_node(manager& m, file_no member);
// Sets leaf_flag and the capacities and flags that go with it.
void set_node_kind(node_buffer& b, const file_entry& member, bool leaf);
// Stores the count and writes the node at once: 0 or the write's error.
// Fatal 216 (negative count), 230 (member mismatch).
[[nodiscard]] int write_node(manager& m, node_buffer& b, int count);
// Makes entry n current and returns its full key (key_length bytes, valid
// until the buffer changes). Fatal 232 (n outside 1 .. entry_count + 1 or
// beyond the image), 233 (counts exceed the compressible length, or the
// entry runs past the key area).
[[nodiscard]] const std::uint8_t* position_entry(manager& m, node_buffer& b, int n);
// Record position (leaves) or child (interior) of entry n.
[[nodiscard]] position entry_pointer(manager& m, node_buffer& b, int n);
// The separate pointer of entry n; fatal 209 for nodes without one.
[[nodiscard]] position child_pointer(manager& m, node_buffer& b, int n);
// Key-area offset of a leaf's high key; high_key_slot the address.
[[nodiscard]] int high_key_offset(const node_buffer& b);
[[nodiscard]] std::uint8_t* high_key_slot(node_buffer& b);
// Gives the buffer a new use stamp.
void touch_buffer(manager& m, node_buffer& b);
// Releases every buffer of file numbers first..last. Returns 0 or the error of
// writing a dirty node; fatal 206 when `fatal_if_dirty`.
[[nodiscard]] int release_buffers(manager& m, file_no first, file_no last, bool fatal_if_dirty);

}  // namespace keyfile
