/*
 * Keeps index nodes in a pool of buffers and moves them between the file and memory. get_node
 * returns a node already held or reads it into the least recently used buffer, writing that buffer
 * first when it is dirty; new_node grows the file and hands back a zeroed, dirty buffer.
 * position_entry and entry_pointer walk a node's entries, continuing compressed decoding from the
 * entry last held. write_node encodes the header and writes the image back. touch_buffer stamps
 * each use, and release_buffers writes and empties the buffers of a range of file numbers.
 */
#include "keyfile/node_pool.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/manager.h"
#include "keyfile/node_decode.h"

namespace keyfile {
namespace {

constexpr std::uint16_t node_block_mark = 0xFBFB;  // block holding a space-index node

// Renumbers buffer stamps by rank so that their order stays and the
// smallest becomes 1; never-used buffers keep 0.
void renumber_buffer_stamps(node_pool& pool) {
  // Example: stamps 0, 7, 65535 and 300 become 0, 1, 3 and 2, and the counter restarts at 3, so
  // the next touch gives 4 and the order of use is kept.
  std::map<std::uint16_t, std::uint16_t> rank;
  for (const auto& b : pool.buffers) {
    if (b.lru_stamp != 0) rank[b.lru_stamp] = 0;
  }
  std::uint16_t next = 0;
  for (auto& [stamp, r] : rank) r = ++next;
  for (auto& b : pool.buffers) {
    if (b.lru_stamp != 0) b.lru_stamp = rank[b.lru_stamp];
  }
  pool.stamp_counter = next;
}

node_buffer* least_recent(node_pool& pool) {
  node_buffer* pick = nullptr;
  for (auto& b : pool.buffers) {
    // The strict comparison keeps the first of equal stamps; never-used buffers have stamp 0 and
    // are taken before any used one. Only an empty pool yields nullptr.
    if (pick == nullptr || b.lru_stamp < pick->lru_stamp) pick = &b;
  }
  return pick;
}

void forget(node_buffer& b) {
  b.node_pos = 0;
  b.file = -1;
  b.dirty = false;
  b.clear_current();
}

// Takes the least recently used buffer, writing it first when it is dirty.
node_buffer* take_buffer(manager& m) {
  node_buffer* b = least_recent(m.pool());
  if (b == nullptr) return nullptr;
  // A dirty buffer is written before reuse so its changes are not lost; if that write fails, no
  // buffer is given.
  if (b->dirty && b->holds_node() && write_node(m, *b, b->entry_count) != 0) return nullptr;
  forget(*b);
  return b;
}

void setup_for_member(node_buffer& b, const file_entry& member, position pos, file_no n) {
  b.node_pos = pos;
  b.file = n;
  b.dirty = false;
  b.key_length = member.header.key_length;
  b.key_type = member.header.key_type;
  b.compression = static_cast<std::uint8_t>(member.header.key_type & (KEY_LEAD | KEY_PAD));
  b.node_size = member.header.node_size;
  b.clear_current();
}

void decode_node_header(node_buffer& b) {
  const node_head h = read_node_head(b.image);
  b.right_link = h.right_link;
  b.left_link = h.left_link;
  b.entry_count = h.entry_count;
  b.bytes_used = h.bytes_used;
  b.leaf_flag = h.leaf_flag;
  b.member_number = h.member_number;
}

// Node header: right_link, left_link, entry_count, bytes_used, leaf_flag,
// member_number (see node_pool.h; changing this changes the file format).
void encode_node_header(node_buffer& b) {
  std::uint8_t* p = b.image.data();
  put_le32(p + 0, b.right_link);
  put_le32(p + 4, b.left_link);
  put_le16(p + 8, static_cast<std::uint16_t>(b.entry_count));
  put_le16(p + 10, b.bytes_used);
  p[12] = b.leaf_flag;
  p[13] = b.member_number;
}

// The layout of the buffer's nodes, for the shared decoder.
node_format format_of(const node_buffer& b) {
  node_format f;
  f.node_size = b.node_size;
  f.key_length = b.key_length;
  f.compression = b.compression;
  f.duplicates = b.has_suffix;
  f.member_number = b.member_number;
  return f;
}

// Whether a node header just read can belong to a node of this member.
bool plausible_node(const node_buffer& b) {
  node_head h;
  h.entry_count = b.entry_count;
  h.bytes_used = b.bytes_used;
  h.leaf_flag = b.leaf_flag;
  h.member_number = b.member_number;
  return check_node_head(h, format_of(b)) == node_status::ok;
}

}  // namespace

void touch_buffer(manager& m, node_buffer& b) {
  node_pool& pool = m.pool();
  // At the top of the 16-bit range the stamps are packed down to their ranks first, so the counter
  // restarts low instead of wrapping to 0, the stamp of a never-used buffer.
  if (pool.stamp_counter == 0xFFFF) renumber_buffer_stamps(pool);
  b.lru_stamp = ++pool.stamp_counter;
}

void set_node_kind(node_buffer& b, const file_entry& member, bool leaf) {
  const file_header& h = member.header;
  b.leaf_flag = leaf ? 1 : 0;
  b.max_entries = leaf ? h.leaf_max_entries : h.interior_max_entries;
  b.capacity = leaf ? h.leaf_capacity : h.interior_capacity;
  b.has_suffix = h.duplicates_flag != 0;
  // A leaf of a duplicates member carries no separate pointer, because its record position is the
  // key's suffix.
  b.has_pointer = !(leaf && b.has_suffix);
}

node_buffer* get_node(manager& m, position pos, file_no member) {
  // Position 0 names no node here, so asking for it stops the manager.
  if (pos == 0) m.fatal_stop(err::fatal_node_zero);
  // A node already in the pool is returned without reading, so later callers see a dirty buffer's
  // unwritten changes.
  for (auto& b : m.pool().buffers) {
    if (b.node_pos == pos && b.file == member) {
      touch_buffer(m, b);
      return &b;
    }
  }
  node_buffer* b = take_buffer(m);
  if (b == nullptr) return nullptr;
  file_entry& e = m.entry_at(member);
  setup_for_member(*b, e, pos, member);
  touch_buffer(m, *b);
  const std::size_t size = e.header.node_size;
  // If the read fails the buffer is emptied, so no half-read image can be found by its position.
  if (m.read_at(e, pos, std::span(b->image.data(), size)) != 0) {
    forget(*b);
    return nullptr;
  }
  decode_node_header(*b);
  // The member byte must match this member's number, and a member number too large for one byte
  // can never match; either way the file is taken as damaged.
  if (b->member_number != static_cast<std::uint8_t>(e.header.member_number) ||
      e.header.member_number > 0xFF) {
    forget(*b);
    m.fatal_stop(err::fatal_read_member);
  }
  // This must come before plausible_node, whose format uses the has_suffix value set here.
  set_node_kind(*b, e, b->leaf_flag == 1);
  b->leaf_flag = b->image[12];
  if (!plausible_node(*b)) {
    // Not a node of this member: a damaged file.
    forget(*b);
    m.fatal_stop(err::fatal_read_member);
  }
  return b;
}

node_buffer* new_node(manager& m, file_no member) {
  file_entry& e = m.entry_at(member);
  const std::uint16_t size = e.header.node_size;
  // In a variable-length data file the node sits inside a block whose 6-byte head holds the mark
  // and the size twice: for node size 512 the file grows by 518 bytes and the node starts 6 bytes
  // after `at`.
  const bool in_data_file = m.member0(e).header.file_kind == kind_variable;
  const position at = m.extend_file(e, in_data_file ? size + 6u : size);
  if (at == 0) return nullptr;
  position pos = at;
  if (in_data_file) {
    std::array<std::uint8_t, 6> block{};
    put_le16(block.data(), node_block_mark);
    put_le16(block.data() + 2, size);
    put_le16(block.data() + 4, size);
    if (m.write_at(e, at, block) != 0) return nullptr;
    pos = at + 6;
  }
  // extend_file leaves the header write to its caller, so the new logical end is written here
  // before the node is used.
  if (m.write_headers(e) != 0) return nullptr;
  node_buffer* b = take_buffer(m);
  if (b == nullptr) return nullptr;
  setup_for_member(*b, e, pos, member);
  // The image starts as all zeros and is marked dirty, so take_buffer writes it before reuse even
  // if no entry is ever added.
  std::fill(b->image.begin(), b->image.end(), 0);
  b->member_number = static_cast<std::uint8_t>(e.header.member_number);
  b->entry_count = 0;
  b->bytes_used = 0;
  b->right_link = 0;
  b->left_link = 0;
  b->dirty = true;
  touch_buffer(m, *b);
  return b;
}

int high_key_offset(const node_buffer& b) {
  const int e = b.key_length + b.count_bytes();
  // Example: key length 10, one count byte, pointers and 20 entries at most give (11 + 4) × 19 + 4
  // = 289.
  return b.has_pointer ? (e + 4) * (b.max_entries - 1) + 4 : e * (b.max_entries - 1);
}

std::uint8_t* high_key_slot(node_buffer& b) { return b.key_area() + high_key_offset(b); }

int write_node(manager& m, node_buffer& b, int count) {
  // A negative count stops the manager before the buffer is changed.
  if (count < 0) m.fatal_stop(err::fatal_write_negative);
  touch_buffer(m, b);
  b.dirty = true;
  b.entry_count = static_cast<std::int16_t>(count);
  file_entry& e = m.entry_at(b.file);
  if (b.member_number != static_cast<std::uint8_t>(e.header.member_number)) {
    m.fatal_stop(err::fatal_write_member);
  }
  // Key-area bytes past the entries hold zeros, apart from a leaf's high key
  // (changing this changes the file format).
  const int area = b.node_size - node_header_size;
  const int used = std::min<int>(b.bytes_used, area);
  std::uint8_t* k = b.key_area();
  if (b.leaf_flag == 1) {
    const int slot = high_key_offset(b);
    // Example for a leaf: with 100 used bytes and a 10-byte high key at 289, bytes 100 to 288 and
    // from 299 to the area's end are zeroed, and the high key is kept.
    if (used < slot) std::fill(k + used, k + slot, 0);
    const int after = std::max(used, slot + b.key_length);
    if (after < area) std::fill(k + after, k + area, 0);
  } else {
    std::fill(k + used, k + area, 0);
  }
  encode_node_header(b);
  // After a failed write the buffer stays dirty, so it is written again when taken or released.
  if (m.write_at(e, b.node_pos, std::span<const std::uint8_t>(b.image.data(), b.node_size)) != 0) {
    return m.error_code();
  }
  b.dirty = false;
  return 0;
}

namespace {

// Fixed-width entries are reached by arithmetic: with width 14, entry 3 starts at 28. The pointer
// is copied to the expanded entry, and the returned key points into the node image itself.
const std::uint8_t* position_plain(manager& m, node_buffer& b, int n) {
  const int width = b.key_length + b.pointer_bytes();
  const int offset = (n - 1) * width;
  const int room = static_cast<int>(b.image.size()) - node_header_size;
  if (offset + width > room) m.fatal_stop(err::fatal_entry_number);
  b.cur_number = n;
  b.cur_offset = offset;
  b.cur_length = width;
  b.cur_lead = 0;
  b.cur_pad = 0;
  const std::uint8_t* entry = b.key_area() + offset;
  if (b.has_pointer) std::memcpy(b.expanded.data(), entry, 4);
  return entry + b.pointer_bytes();
}

// Decodes the entry at `offset` into the expanded entry (the previous
// entry's key must be there) and makes it entry number n. Damage stops the
// manager (fatal 233).
void decode_one(manager& m, node_buffer& b, int n, int offset) {
  const std::span<const std::uint8_t> area(b.key_area(), b.image.size() - node_header_size);
  decoded_entry e;
  // The key is expanded in place after the expanded entry's 4 pointer bytes, so its leading bytes
  // still hold the previous entry's key, as lead compression needs.
  const node_status s = decode_entry(format_of(b), b.leaf_flag == 1, area, b.bytes_used, offset, n,
                                     std::span(b.expanded.data() + 4, 64), e);
  if (s != node_status::ok) m.fatal_stop(err::fatal_entry_counts);
  if (b.has_pointer) std::memcpy(b.expanded.data(), b.key_area() + offset, 4);
  b.cur_number = n;
  b.cur_offset = offset;
  b.cur_length = e.length;
  b.cur_lead = e.lead;
  b.cur_pad = e.pad;
}

}  // namespace

const std::uint8_t* position_entry(manager& m, node_buffer& b, int n) {
  // Entry numbers run from 1 to one past the last entry; anything else stops the manager.
  if (n < 1 || n > b.entry_count + 1) m.fatal_stop(err::fatal_entry_number);
  if (b.compression == 0) return position_plain(m, b, n);
  if (n == b.cur_number) return b.expanded_key();
  int k;
  int offset;
  // Compressed entries can only be decoded in order: asking for entry 8 while 5 is held decodes 6,
  // 7 and 8, while a backward request starts again from entry 1.
  if (b.cur_number != 0 && n > b.cur_number) {
    k = b.cur_number + 1;
    offset = b.cur_offset + b.cur_length;
  } else {
    b.clear_current();
    k = 1;
    offset = 0;
  }
  for (; k <= n; ++k) {
    decode_one(m, b, k, offset);
    offset += b.cur_length;
  }
  return b.expanded_key();
}

position entry_pointer(manager& m, node_buffer& b, int n) {
  const std::uint8_t* key = position_entry(m, b, n);
  if (b.has_pointer) {
    // Plain nodes give the pointer straight from the image; compressed nodes give the copy made in
    // the expanded entry.
    return b.compression == 0 ? get_le32(b.key_area() + b.cur_offset) : get_le32(b.expanded.data());
  }
  return get_be32(key + b.key_length - 4);
}

position child_pointer(manager& m, node_buffer& b, int n) {
  // A duplicates leaf holds no child pointers, so asking for one stops the manager.
  if (!b.has_pointer) m.fatal_stop(err::fatal_child_of_dup_leaf);
  return entry_pointer(m, b, n);
}

int release_buffers(manager& m, file_no first, file_no last, bool fatal_if_dirty) {
  for (auto& b : m.pool().buffers) {
    // Dirty buffers of files first..last are written (or stop the manager when fatal_if_dirty is
    // set), then emptied with stamp 0 so they are taken first. A failed write returns its code and
    // leaves the later buffers held.
    if (!b.holds_node() || b.file < first || b.file > last) continue;
    if (b.dirty) {
      if (fatal_if_dirty) m.fatal_stop(err::fatal_unwritten_node);
      const int rc = write_node(m, b, b.entry_count);
      if (rc != 0) return rc;
    }
    forget(b);
    b.lru_stamp = 0;
  }
  return 0;
}

}  // namespace keyfile
