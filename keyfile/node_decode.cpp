/*
 * Turns raw index node bytes into checked values. node_format::of takes a member's node layout
 * from its header, read_node_head pulls the 14 little-endian header bytes, and check_node_head
 * tests them against that layout. decode_entry then expands one entry at a time into a running key
 * buffer. Because a compressed entry takes its leading bytes from the key left by the previous
 * entry, entries must be decoded in order from entry 1. Damage comes back as a node_status, and
 * node_status_text turns it into words.
 */
#include "keyfile/node_decode.h"

#include <algorithm>
#include <cstring>

#include "keyfile/byte_order.h"

namespace keyfile {

const char* node_status_text(node_status s) {
  switch (s) {
    case node_status::ok: return "sound";
    case node_status::other_member: return "belongs to another index member";
    case node_status::bad_leaf_flag: return "has a leaf flag other than 0 or 1";
    case node_status::negative_count: return "has a negative entry count";
    case node_status::used_past_area: return "claims more used bytes than its key area holds";
    case node_status::width_mismatch: return "has used bytes that are not its count of entries";
    case node_status::counts_too_large:
      return "has an entry whose lead and pad counts exceed the key";
    case node_status::first_has_lead: return "has a first entry that shares bytes with nothing";
    case node_status::entry_past_used: return "has an entry that runs past its used bytes";
    case node_status::entries_short: return "has entries that end before its used bytes do";
  }
  // Reached only for a value outside the enumeration, since every enumerator returns its own
  // phrase above.
  return "is damaged";
}

node_format node_format::of(const file_header& member) {
  node_format f;
  f.node_size = member.node_size;
  f.key_length = member.key_length;
  f.compression = static_cast<std::uint8_t>(member.key_type & (KEY_LEAD | KEY_PAD));
  f.duplicates = member.duplicates_flag != 0;
  f.member_number = static_cast<std::uint8_t>(member.member_number);
  return f;
}

// Node header layout: see node_pool.h.
node_head read_node_head(std::span<const std::uint8_t> image) {
  const std::uint8_t* p = image.data();
  node_head h;
  h.right_link = get_le32(p + 0);
  h.left_link = get_le32(p + 4);
  // The count is stored as 16 unsigned bits and taken as signed, so a stored 0xFFFF reads as -1
  // and is reported as negative_count.
  h.entry_count = static_cast<std::int16_t>(get_le16(p + 8));
  h.bytes_used = get_le16(p + 10);
  h.leaf_flag = p[12];
  h.member_number = p[13];
  return h;
}

node_status check_node_head(const node_head& h, const node_format& f) {
  if (h.member_number != f.member_number) return node_status::other_member;
  if (h.leaf_flag > 1) return node_status::bad_leaf_flag;
  if (h.entry_count < 0) return node_status::negative_count;
  if (h.bytes_used > f.key_area()) return node_status::used_past_area;
  // Uncompressed entries all share one width, so the used bytes must be exactly count times width:
  // key length 10 plus a 4-byte pointer gives 14 bytes each, and 3 entries must use 42.
  if (f.compression == 0) {
    const int width = f.key_length + (f.has_pointer(h.leaf_flag == 1) ? 4 : 0);
    if (h.entry_count * width != h.bytes_used) return node_status::width_mismatch;
  } else if (h.entry_count > h.bytes_used) {
    return node_status::entries_short;
  }
  return node_status::ok;
}

node_status decode_entry(const node_format& f, bool leaf, std::span<const std::uint8_t> area,
                         int used, int offset, int n, std::span<std::uint8_t> key,
                         decoded_entry& out) {
  const bool pointer = f.has_pointer(leaf);
  const int ptr_bytes = pointer ? 4 : 0;
  // Entries are bounded by the smaller of the claimed used bytes and the real area, so a damaged
  // bytes_used cannot lead to a read past the span.
  const int limit = std::min<int>(used, static_cast<int>(area.size()));
  const int L = f.key_length;
  if (offset < 0 || n < 1) return node_status::entry_past_used;
  const std::uint8_t* p = area.data() + offset;
  if (f.compression == 0) {
    const int width = L + ptr_bytes;
    if (offset + width > limit) return node_status::entry_past_used;
    std::memcpy(key.data(), p + ptr_bytes, static_cast<std::size_t>(L));
    out = decoded_entry{};
    out.length = width;
  } else {
    const int fixed = ptr_bytes + f.count_bytes();
    if (offset + fixed > limit) return node_status::entry_past_used;
    const int mlen = f.compressible_length();
    int lead = 0;
    int pad = 0;
    const std::uint8_t* q = p + ptr_bytes;
    if (f.compression & KEY_LEAD) lead = *q++;
    if (f.compression & KEY_PAD) pad = *q++;
    if (lead + pad > mlen) return node_status::counts_too_large;
    if (n == 1 && lead != 0) return node_status::first_has_lead;
    // In an interior node with key_length 20 and duplicates, mlen is 16; lead 5 and pad 3 leave 8
    // stored bytes, so the entry is 4 pointer + 2 count + 8 + 4 suffix = 18 bytes.
    const int stored = mlen - lead - pad;
    const int suffix = f.duplicates ? 4 : 0;
    const int length = fixed + stored + suffix;
    if (offset + length > limit) return node_status::entry_past_used;
    std::memcpy(key.data() + lead, q, static_cast<std::size_t>(stored));
    std::memset(key.data() + lead + stored, ' ', static_cast<std::size_t>(pad));
    if (suffix != 0) std::memcpy(key.data() + mlen, q + stored, 4);
    out = decoded_entry{};
    out.length = length;
    out.lead = lead;
    out.pad = pad;
  }
  // A separate pointer is read little-endian from the entry's start; in a duplicates leaf the
  // record position is the key's last four bytes, read big-endian.
  out.pointer = pointer ? get_le32(p) : get_be32(key.data() + L - 4);
  return node_status::ok;
}

}  // namespace keyfile
