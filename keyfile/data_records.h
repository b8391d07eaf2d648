// data_records: fixed-length records of a data file (file kind 0).
//
// Records follow the header area back to back; record i starts at
// H + R * i (H the header area, R the record length). A deleted record is
// overwritten in its first 5 bytes only:
//
//   OFFSET SIZE CONTENT
//     0     1   0xFF (the deletion mark; a record in use never starts with 0xFF)
//     1     4   position of the previously deleted record, LE, 0 at the end
//     5   R-5   unchanged
//
// The deleted records form a stack whose top is the header's free_chain.
// After every allocation and deletion the headers are written at once.
//
// Every operation first clears error_code (check_position only sets it) and
// looks the file up with use_file (its errors pass through).
#pragma once

#include <cstdint>
#include <span>

#include "keyfile/types.h"

namespace keyfile {

class manager;
struct file_entry;

inline constexpr std::uint8_t deleted_mark = 0xFF;
inline constexpr int deletion_mark_size = 5;

// Position of a new record (reused from the free chain, or grown), or 0.
// Errors 54, 48, 44, 31, those of extend_file, file_io and write_headers.
// The record is not written: the caller writes it next. Sets last_serial.
[[nodiscard]] position new_record(manager& m, file_no n);
// Marks the record at p deleted and pushes it on the free chain.
// Errors 54, 29, 30, 48, 32, file_io, write_headers.
[[nodiscard]] int free_record(manager& m, file_no n, position p);
// Reads / writes exactly record_length bytes at p. Errors 29, 30, 33 (buffer
// empty or shorter than the record), 54 (write to a read-only file), file_io.
[[nodiscard]] int read_record(manager& m, file_no n, position p, std::span<std::uint8_t> out);
[[nodiscard]] int write_record(manager& m, file_no n, position p,
                               std::span<const std::uint8_t> in);
// 0, or 29 (position 0) / 30 (beyond logical_end), also left in error_code.
[[nodiscard]] int check_position(manager& m, const file_entry& e, position p);
// active_count of a fixed-length data file, or 0 (error 48 for another kind).
[[nodiscard]] std::uint32_t record_count(manager& m, file_no n);

}  // namespace keyfile
