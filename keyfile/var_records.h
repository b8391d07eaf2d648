// var_records: variable-length records (file kind 2) and their space index.
//
// After the header area (one node, S = node_size bytes) the data file is a
// chain of blocks. A block's position is the first byte after its 6-byte
// header; the next block's position is position + space + 6.
//
// Block header (little-endian):
//
//   OFFSET SIZE FIELD        MEANING
//     0     2   mark         0xFAFA record in use, 0xFDFD free, 0xFBFB node
//     2     2   space        bytes of the block after the header
//     4     2   data length  record bytes at the start of the space (records);
//                            0 in free blocks; S in nodes
//
// Example: the first record of 10 bytes in a new file with S = 128 has its
// header at 128 (FA FA 0A 00 0A 00) and its position at 134.
//
// Free blocks are found through the space index, member 0 of the data file
// itself (key length 6, duplicates): key = space (2 bytes, most significant
// first) + position (4 bytes, most significant first), record position = the
// block's position. Entries order by size, then position: best fit. Only the
// following block is merged when a block is freed. Files never shrink.
//
// Every operation clears error_code and looks the file up with use_file (its
// errors pass through); those that change the file first pass check_writable
// (54). Codes: 29, 33, 44, 48, 123, 140, 146, 147, 148, 153, 154, 158, 159
// (error_codes.h), and the file, insertion and deletion errors passed through.
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/types.h"

namespace keyfile {

class manager;

inline constexpr std::uint16_t block_in_use = 0xFAFA;
inline constexpr std::uint16_t block_free = 0xFDFD;
inline constexpr std::uint16_t block_node = 0xFBFB;
inline constexpr int block_header_size = 6;
// A block is cut only when what the record leaves over exceeds both
// record_length + 6 and this many bytes. Changing it changes the file format.
inline constexpr std::uint16_t block_cut_minimum = 64;

struct block_header {
  std::uint16_t mark = 0;
  std::uint16_t space = 0;
  std::uint16_t data_length = 0;
};

// Position of a block whose space holds at least `length` bytes (the best
// fitting free block, or a new one at the end of the file), or 0. Advances
// the file's serial counter and sets last_serial (0 when no block is given).
[[nodiscard]] position new_var_record(manager& m, file_no n, std::uint16_t length);
// Writes `data` as the record of the block at `pos`, cutting off and freeing
// the unused rest of the block when it is large enough. A record of 0 bytes
// is refused with 154 (it could never be read back); a node block with 158.
[[nodiscard]] int write_var_record(manager& m, file_no n, position pos,
                                   std::span<const std::uint8_t> data);
// Reads the record at `pos` into `buffer`; its data length goes to
// `*data_length` when given. A block that is not a record in use gives 158
// (also a free block, whose data length is 0).
[[nodiscard]] int read_var_record(manager& m, file_no n, position pos,
                                  std::span<std::uint8_t> buffer,
                                  std::uint16_t* data_length = nullptr);
// Data length of the record at `pos`, or 0 (error_code set).
[[nodiscard]] std::uint16_t var_record_length(manager& m, file_no n, position pos);
// Marks the block at `pos` free, merges it with a free block that follows,
// and enters it in the space index. A node block is refused with 158.
[[nodiscard]] int free_var_record(manager& m, file_no n, position pos);

// The 6 header bytes in front of `pos`. Errors 159 (position 0), 48 (a
// fixed-length data file), 123 (none of the three marks), file_io errors.
[[nodiscard]] int read_block_header(manager& m, file_no n, position pos, block_header& out);
[[nodiscard]] int write_block_header(manager& m, file_no n, position pos, const block_header& h);

}  // namespace keyfile
