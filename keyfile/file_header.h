// file_header: the 64-byte header that begins every member of every keyed
// file, its encoder/decoder, and the sizes that follow from it.
//
// Byte layout (all numbers little-endian):
//
//   OFFSET SIZE FIELD                MEANING
//     0     2   format_id            always 97
//     2     2   node_size            bytes per index node; 0 in fixed-length data files
//     4     2   record_length        bytes per record (fixed-length data); 0 in indexes
//     6     2   extension_size       growth step in bytes; 0xFFFF in members 1..31
//     8     2   file_mode            mode bits (1, 2 permanent, 4 variable, 8 read-only);
//                                    0xFFFF in members 1..31
//    10     2   file_kind            0 fixed-length data, 1 index, 2 variable-length data
//    12     4   reserved             0
//    16     1   update_flag          0 consistent; 0x63 and other values refused at open
//    17     1   key_type             0x04 lead compression, 0x08 pad compression,
//                                    0x01 compare from the last byte, 0x10 ignored
//    18     1   duplicates_flag      1 equal keys allowed (data files carry 1)
//    19     1   reserved             0
//    20     4   active_count         records in use (fixed-length data)
//    24     4   free_chain           most recently deleted record, 0 none
//    28     4   logical_end          last byte in use; 0xFFFFFFFF in members 1..31
//    32     4   physical_end         last byte grown to; 0xFFFFFFFF in members 1..31
//    36     4   serial_counter       serial of the newest record
//    40     4   root_position        index root node, 0 while empty
//    44     4   reserved             0
//    48     2   reserved             0
//    50     2   leaf_capacity        bytes of a leaf key area entries may use
//    52     2   interior_capacity    node_size - 14
//    54     2   leaf_max_entries     entry slots of a leaf
//    56     2   interior_max_entries entry slots of an interior node
//    58     2   key_length           bytes per key (<= 64); 6 in variable-length data
//    60     2   member_count         member 0: further members; 0xFFFF in members 1..31
//    62     2   member_number        k in member k
//
// Worked example: a new door data file with 47-byte records, extension 4096,
// mode 2 has the header
//   61 00 00 00 2F 00 00 10 02 00 00 00 00 00 00 00  00 00 01 00 00 00 00 00
//   00 00 00 00 8C 00 00 00 8C 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00
//   00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
// Reserved fields are kept as read, so a header read and written again is
// unchanged byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace keyfile {

inline constexpr std::size_t header_size = 64;
inline constexpr std::uint16_t format_id_value = 97;
inline constexpr std::uint8_t update_flag_refused = 0x63;
inline constexpr int max_key_length = 64;
inline constexpr int max_members = 31;  // further members of one index file

// File kinds (header word file_kind).
inline constexpr std::uint16_t kind_fixed = 0;
inline constexpr std::uint16_t kind_index = 1;
inline constexpr std::uint16_t kind_variable = 2;

// File mode bits (header word file_mode).
inline constexpr std::uint16_t MODE_ONE = 1;  // no effect in this system
inline constexpr std::uint16_t MODE_PERMANENT = 2;
inline constexpr std::uint16_t MODE_VARIABLE = 4;
inline constexpr std::uint16_t MODE_READ_ONLY = 8;

// Key type bits (header byte key_type).
inline constexpr std::uint8_t KEY_REVERSE = 0x01;
inline constexpr std::uint8_t KEY_LEAD = 0x04;
inline constexpr std::uint8_t KEY_PAD = 0x08;
inline constexpr std::uint8_t KEY_IGNORED = 0x10;

struct file_header {
  std::uint16_t format_id = 0;
  std::uint16_t node_size = 0;
  std::uint16_t record_length = 0;
  std::uint16_t extension_size = 0;
  std::uint16_t file_mode = 0;
  std::uint16_t file_kind = 0;
  std::uint32_t reserved_12 = 0;
  std::uint8_t update_flag = 0;
  std::uint8_t key_type = 0;
  std::uint8_t duplicates_flag = 0;
  std::uint8_t reserved_19 = 0;
  std::uint32_t active_count = 0;
  std::uint32_t free_chain = 0;
  std::uint32_t logical_end = 0;
  std::uint32_t physical_end = 0;
  std::uint32_t serial_counter = 0;
  std::uint32_t root_position = 0;
  std::uint32_t reserved_44 = 0;
  std::uint16_t reserved_48 = 0;
  std::uint16_t leaf_capacity = 0;
  std::uint16_t interior_capacity = 0;
  std::uint16_t leaf_max_entries = 0;
  std::uint16_t interior_max_entries = 0;
  std::uint16_t key_length = 0;
  std::uint16_t member_count = 0;
  std::uint16_t member_number = 0;

  bool operator==(const file_header&) const = default;
};

using header_bytes = std::array<std::uint8_t, header_size>;

[[nodiscard]] header_bytes encode_header(const file_header& h);
// Requires: `limit` >= header_size bytes readable at `p` (else all zeros).
[[nodiscard]] file_header decode_header(const std::uint8_t* p, std::size_t limit);

// Capacities of an index member (node size S, key length L, key type T).
struct capacities {
  std::uint16_t leaf_capacity = 0;
  std::uint16_t interior_capacity = 0;
  std::uint16_t leaf_max_entries = 0;
  std::uint16_t interior_max_entries = 0;
};
// Entry width E = L + 1 (T has 0x04) + 1 (T has 0x08).
[[nodiscard]] int entry_width(int key_length, std::uint8_t key_type);
// The capacity fields for an index member, all arithmetic unsigned 16-bit.
// The caller checks interior_max_entries >= 3 (else error 20).
[[nodiscard]] capacities index_capacities(std::uint16_t node_size, std::uint16_t key_length,
                                          std::uint8_t key_type, bool duplicates);
// Capacities of a variable-length data file's space index (node size S).
[[nodiscard]] capacities space_index_capacities(std::uint16_t node_size);

// Header area of a fixed-length data file: ((R + 127) div R) * R, 16-bit.
// Requires: record_length >= 1.
[[nodiscard]] std::uint16_t data_header_area(std::uint16_t record_length);
// Header area of an index file with `further_members` members beyond member 0.
// Requires: node_size >= 1.
[[nodiscard]] std::uint32_t index_header_area(std::uint16_t further_members,
                                              std::uint16_t node_size);

}  // namespace keyfile
