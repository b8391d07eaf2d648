/*
 * Turns a file_header into its 64-byte little-endian image and back, field by field at fixed
 * offsets, so decoding an encoded header gives the same struct with its reserved fields included.
 * The remaining functions derive sizes from header values: the width of a key entry, the slot
 * counts and byte capacities of index and space-index nodes, and the header areas that come before
 * the first record or node.
 */
#include "keyfile/file_header.h"

#include "keyfile/byte_order.h"

namespace keyfile {

// The offsets in encode_header and decode_header end with a 2-byte field at 62, so the image fills
// exactly header_size.
static_assert(header_size == 64, "every member header is 64 bytes");

// Changing any offset here changes the file format (see file_header.h).
header_bytes encode_header(const file_header& h) {
  header_bytes b{};
  std::uint8_t* p = b.data();
  put_le16(p + 0, h.format_id);
  put_le16(p + 2, h.node_size);
  put_le16(p + 4, h.record_length);
  put_le16(p + 6, h.extension_size);
  put_le16(p + 8, h.file_mode);
  put_le16(p + 10, h.file_kind);
  put_le32(p + 12, h.reserved_12);
  p[16] = h.update_flag;
  p[17] = h.key_type;
  p[18] = h.duplicates_flag;
  p[19] = h.reserved_19;
  put_le32(p + 20, h.active_count);
  put_le32(p + 24, h.free_chain);
  put_le32(p + 28, h.logical_end);
  put_le32(p + 32, h.physical_end);
  put_le32(p + 36, h.serial_counter);
  put_le32(p + 40, h.root_position);
  put_le32(p + 44, h.reserved_44);
  put_le16(p + 48, h.reserved_48);
  put_le16(p + 50, h.leaf_capacity);
  put_le16(p + 52, h.interior_capacity);
  put_le16(p + 54, h.leaf_max_entries);
  put_le16(p + 56, h.interior_max_entries);
  put_le16(p + 58, h.key_length);
  put_le16(p + 60, h.member_count);
  put_le16(p + 62, h.member_number);
  return b;
}

file_header decode_header(const std::uint8_t* p, std::size_t limit) {
  file_header h;
  // Null or short input returns the default header with every field zero, so its format_id is 0
  // rather than format_id_value.
  if (p == nullptr || limit < header_size) return h;
  h.format_id = get_le16(p + 0);
  h.node_size = get_le16(p + 2);
  h.record_length = get_le16(p + 4);
  h.extension_size = get_le16(p + 6);
  h.file_mode = get_le16(p + 8);
  h.file_kind = get_le16(p + 10);
  h.reserved_12 = get_le32(p + 12);
  h.update_flag = p[16];
  h.key_type = p[17];
  h.duplicates_flag = p[18];
  h.reserved_19 = p[19];
  h.active_count = get_le32(p + 20);
  h.free_chain = get_le32(p + 24);
  h.logical_end = get_le32(p + 28);
  h.physical_end = get_le32(p + 32);
  h.serial_counter = get_le32(p + 36);
  h.root_position = get_le32(p + 40);
  h.reserved_44 = get_le32(p + 44);
  h.reserved_48 = get_le16(p + 48);
  h.leaf_capacity = get_le16(p + 50);
  h.interior_capacity = get_le16(p + 52);
  h.leaf_max_entries = get_le16(p + 54);
  h.interior_max_entries = get_le16(p + 56);
  h.key_length = get_le16(p + 58);
  h.member_count = get_le16(p + 60);
  h.member_number = get_le16(p + 62);
  return h;
}

int entry_width(int key_length, std::uint8_t key_type) {
  // Each compression bit adds one byte: key length 10 with type 0x0C gives 12, and with type 0x01
  // gives 10.
  return key_length + ((key_type & KEY_LEAD) ? 1 : 0) + ((key_type & KEY_PAD) ? 1 : 0);
}

capacities index_capacities(std::uint16_t node_size, std::uint16_t key_length,
                            std::uint8_t key_type, bool duplicates) {
  // All arithmetic unsigned 16-bit, as the files written elsewhere expect.
  const auto s = static_cast<std::uint16_t>(node_size - 14);
  const auto e = static_cast<std::uint16_t>(entry_width(key_length, key_type));
  capacities c;
  c.interior_capacity = s;
  // Example with node size 512, key length 10 and type 0: s is 498, e is 10, and each interior
  // slot takes 14 bytes, giving 35 slots. Without duplicates a leaf gets 35 slots and 14 * 35 - 10
  // = 480 bytes; with duplicates it gets 498 / 10 = 49 slots and 10 * 48 = 480 bytes.
  c.interior_max_entries = static_cast<std::uint16_t>(s / static_cast<std::uint16_t>(e + 4));
  if (duplicates) {
    c.leaf_max_entries = e == 0 ? 0 : static_cast<std::uint16_t>(s / e);
    c.leaf_capacity = static_cast<std::uint16_t>(e * static_cast<std::uint16_t>(c.leaf_max_entries - 1));
  } else {
    c.leaf_max_entries = c.interior_max_entries;
    c.leaf_capacity =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(e + 4) * c.leaf_max_entries - e);
  }
  return c;
}

capacities space_index_capacities(std::uint16_t node_size) {
  const auto s = static_cast<std::uint16_t>(node_size - 14);
  capacities c;
  c.interior_capacity = s;
  // Node size 512 gives s = 498, 49 interior slots of 10 bytes, 83 leaf slots of 6 bytes and a
  // leaf capacity of 492.
  c.interior_max_entries = static_cast<std::uint16_t>(s / 10);
  c.leaf_max_entries = static_cast<std::uint16_t>(s / 6);
  c.leaf_capacity = static_cast<std::uint16_t>(6 * c.leaf_max_entries - 6);
  return c;
}

std::uint16_t data_header_area(std::uint16_t record_length) {
  const std::uint16_t r = record_length;
  const auto sum = static_cast<std::uint16_t>(r + 127);
  // The result is the smallest multiple of the record length that is at least 128: R = 47 gives
  // 141, and R = 200 gives 200.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(sum / r) * r);
}

std::uint32_t index_header_area(std::uint16_t further_members, std::uint16_t node_size) {
  const std::uint32_t s = node_size;
  // The result is the smallest whole number of nodes that holds 64 bytes per member, member 0
  // included: 9 further members with 512-byte nodes need 640 bytes, which rounds up to 1024.
  return ((64u * further_members + s + 63u) / s) * s;
}

}  // namespace keyfile
