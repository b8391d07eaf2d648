/*
 * Implements the variable-length record calls over a data file whose free blocks are tracked by a
 * space index kept in the same file. Each public call first looks the file up; calls that change
 * it go through writable_variable. Block headers are then read or written in the 6 bytes in front
 * of a block position through read_raw_header, read_checked_header and write_header_at.
 * new_var_record asks the index for the best fitting free block and grows the file only when none
 * fits. write_var_record may cut the unused tail off a block and pass it to free_var_record, which
 * merges it with a following free block and enters it in the index.
 */
#include "keyfile/var_records.h"

#include <array>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/key_delete.h"
#include "keyfile/key_insert.h"
#include "keyfile/key_search.h"
#include "keyfile/manager.h"

namespace keyfile {

namespace {

using space_key = std::array<std::uint8_t, 6>;

// Space-index key: space and position, both most significant byte first.
space_key make_space_key(std::uint16_t space, position pos) {
  // Most significant byte first makes byte-wise key comparison sort by space, then by position;
  // e.g. space 10 at position 134 gives 00 0A 00 00 00 86.
  space_key k{};
  k[0] = static_cast<std::uint8_t>(space >> 8);
  k[1] = static_cast<std::uint8_t>(space);
  put_be32(k.data() + 2, pos);
  return k;
}

bool known_mark(std::uint16_t mark) {
  return mark == block_in_use || mark == block_free || mark == block_node;
}

// Reads the header without judging its mark.
int read_raw_header(manager& m, file_entry& e, position pos, block_header& out) {
  if (pos == 0) return m.fail(err::block_position_zero);
  if (e.header.file_kind == kind_fixed) return m.fail(err::wrong_file_kind);
  // The header lies in the 6 bytes before pos, so a pos below 6 would start before the file and is
  // refused as a short read.
  if (pos < block_header_size) return m.fail(err::short_read);
  std::array<std::uint8_t, block_header_size> b{};
  int r = m.read_at(e, pos - block_header_size, b);
  if (r != 0) return r;
  out.mark = get_le16(b.data());
  out.space = get_le16(b.data() + 2);
  out.data_length = get_le16(b.data() + 4);
  return 0;
}

int read_checked_header(manager& m, file_entry& e, position pos, block_header& out) {
  int r = read_raw_header(m, e, pos, out);
  if (r != 0) return r;
  // Only the three block marks pass, so callers can trust space and data length only after this
  // check.
  if (!known_mark(out.mark)) return m.fail(err::bad_block_mark);
  return 0;
}

int write_header_at(manager& m, file_entry& e, position pos, const block_header& h) {
  if (pos == 0) return m.fail(err::block_position_zero);
  if (e.header.file_kind == kind_fixed) return m.fail(err::wrong_file_kind);
  std::array<std::uint8_t, block_header_size> b{};
  put_le16(b.data(), h.mark);
  put_le16(b.data() + 2, h.space);
  put_le16(b.data() + 4, h.data_length);
  // The header goes to pos - 6, the same place read_raw_header reads it from.
  return m.write_at(e, pos - block_header_size, b);
}

// Opens file n for a change: the entry, or nullptr with error_code set.
file_entry* writable_variable(manager& m, file_no n) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return nullptr;
  if (m.check_writable(*e) != 0) return nullptr;
  if (e->header.file_kind != kind_variable) {
    m.fail(err::wrong_file_kind);
    return nullptr;
  }
  return e;
}

// Advances the serial counter as a new record does; false (error 44) when it
// wraps to 0.
bool advance_serial(manager& m, file_entry& e) {
  e.header.serial_counter += 1;
  m.set_last_serial(e.header.serial_counter);
  if (e.header.serial_counter == 0) {
    m.fail(err::serials_exhausted);
    return false;
  }
  return true;
}

position take_free_block(manager& m, file_no n, file_entry& e, position found,
                         const space_key& key) {
  block_header h;
  // Each step runs only while no error has come yet, but the serial is advanced and the headers
  // are written even after a failure; the first error found is the one returned.
  int r = read_raw_header(m, e, found, h);
  if (r == 0 && h.mark != block_free) r = m.fail(err::space_block_not_free);
  if (r == 0 && delete_key(m, n, key, found) != 0) r = m.fail(err::space_index_failed);
  if (!advance_serial(m, e) && r == 0) r = err::serials_exhausted;
  // The serial counter is kept on disk as for a new block at the end.
  const int w = m.write_headers(e);
  if (r == 0) r = w;
  if (r != 0) {
    // On any failure last_serial is reset to 0 and position 0 is returned instead of the block.
    m.set_last_serial(0);
    m.fail(r);
    return 0;
  }
  return found;
}

}  // namespace

int read_block_header(manager& m, file_no n, position pos, block_header& out) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return m.error_code();
  return read_checked_header(m, *e, pos, out);
}

int write_block_header(manager& m, file_no n, position pos, const block_header& h) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return m.error_code();
  return write_header_at(m, *e, pos, h);
}

position new_var_record(manager& m, file_no n, std::uint16_t length) {
  file_entry* e = writable_variable(m, n);
  if (e == nullptr) return 0;
  std::array<std::uint8_t, max_key_length> found_key{};
  // Position 0 is the lowest key for a size, so find_at_least yields the smallest free block whose
  // space is at least length, the lowest placed among equal sizes; e.g. free blocks of 40 and 120
  // bytes and a request for 50 give the 120-byte one.
  const space_key want = make_space_key(length, 0);
  position found = find_at_least(m, n, want, found_key);
  // A failed search clears last_serial; found == 0 without an error means no free block is big
  // enough.
  if (m.error_code() != 0) {
    m.set_last_serial(0);
    return 0;
  }
  e = m.use_file(n);  // the search may have parked and reopened it
  if (e == nullptr) return 0;
  if (found != 0) {
    space_key k{};
    // The first 6 bytes of the found key are the block's space key, which take_free_block needs to
    // delete its index entry.
    std::copy_n(found_key.begin(), k.size(), k.begin());
    return take_free_block(m, n, *e, found, k);
  }
  // The new area holds length plus the 6-byte header, which must fit 16 bits; e.g. 65530 + 6 =
  // 65536 is refused.
  if (length + block_header_size > 0xFFFF) {
    m.set_last_serial(0);
    m.fail(err::record_length_overflow);
    return 0;
  }
  if (!advance_serial(m, *e)) {
    m.set_last_serial(0);
    return 0;
  }
  // The serial is advanced and the file header written before the block header; any failure leaves
  // last_serial 0. The block's position lies 6 bytes past the start of the new area.
  position start = m.extend_file(*e, length + block_header_size);
  if (start == 0 || m.write_headers(*e) != 0) {
    m.set_last_serial(0);
    return 0;
  }
  const position pos = start + block_header_size;
  // A new block has space = length and data length 0, so reading it before write_var_record gives
  // record_length_zero.
  if (write_header_at(m, *e, pos, {block_in_use, length, 0}) != 0) {
    m.set_last_serial(0);
    return 0;
  }
  return pos;
}

int write_var_record(manager& m, file_no n, position pos, std::span<const std::uint8_t> data) {
  file_entry* e = writable_variable(m, n);
  if (e == nullptr) return m.error_code();
  if (pos == 0) return m.fail(err::block_position_zero);
  if (data.data() == nullptr) return m.fail(err::no_buffer);
  if (data.empty()) return m.fail(err::record_length_zero);
  block_header h;
  int r = read_checked_header(m, *e, pos, h);
  if (r != 0) return r;
  // Free blocks are accepted here as well as records in use; only node blocks are refused.
  if (h.mark == block_node) return m.fail(err::block_not_in_use);
  if (data.size() > h.space) return m.fail(err::record_longer_than_block);
  const auto length = static_cast<std::uint16_t>(data.size());
  const std::uint32_t excess = h.space - length;
  // Changing the cut rule changes where free blocks start on disk.
  const bool cut = excess > static_cast<std::uint32_t>(e->header.record_length) + 6 &&
                   excess > block_cut_minimum;
  // Worked example with record_length 10: a 50-byte record in a block of space 200 leaves 150,
  // more than 16 and 64, so the block keeps space 50 and a free block of 144 follows (50 + 6 + 144
  // = 200). Uncut blocks keep their full space.
  block_header record{block_in_use, cut ? length : h.space, length};
  r = write_header_at(m, *e, pos, record);
  if (r == 0) r = m.write_at(*e, pos, data);
  if (r != 0 || !cut) return r;
  // rest lies past the record and the 6-byte header that follows it, so that header starts right
  // after the record data.
  const position rest = pos + length + block_header_size;
  r = write_header_at(m, *e, rest, {block_free, static_cast<std::uint16_t>(excess - 6), 0});
  if (r != 0) return r;
  // free_var_record enters the cut-off rest in the space index and merges it with a free block
  // that follows.
  return free_var_record(m, n, rest);
}

int read_var_record(manager& m, file_no n, position pos, std::span<std::uint8_t> buffer,
                    std::uint16_t* data_length) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return m.error_code();
  if (pos == 0) return m.fail(err::position_zero);
  if (buffer.data() == nullptr) return m.fail(err::no_buffer);
  block_header h;
  int r = read_checked_header(m, *e, pos, h);
  if (r != 0) return r;
  // The mark is judged before the length, so that a free block (data length
  // 0) reads as "not a record in use".
  if (h.mark != block_in_use) return m.fail(err::block_not_in_use);
  // The buffer must hold the whole record; only data_length bytes are read, not the block's unused
  // space.
  if (buffer.size() < h.data_length) return m.fail(err::buffer_too_short);
  if (h.data_length == 0) return m.fail(err::record_length_zero);
  r = m.read_at(*e, pos, buffer.first(h.data_length));
  if (r == 0 && data_length != nullptr) *data_length = h.data_length;
  return r;
}

std::uint16_t var_record_length(manager& m, file_no n, position pos) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return 0;
  // Unlike read_var_record, this call also refuses files that are not of the variable kind.
  if (e->header.file_kind != kind_variable) return (m.fail(err::wrong_file_kind), 0);
  if (pos == 0) return (m.fail(err::position_zero), 0);
  block_header h;
  if (read_checked_header(m, *e, pos, h) != 0) return 0;
  if (h.mark != block_in_use) return (m.fail(err::block_not_in_use), 0);
  return h.data_length;
}

int free_var_record(manager& m, file_no n, position pos) {
  file_entry* e = writable_variable(m, n);
  if (e == nullptr) return m.error_code();
  block_header h;
  int r = read_checked_header(m, *e, pos, h);
  if (r != 0) return r;
  if (h.mark == block_node) return m.fail(err::block_not_in_use);
  std::uint32_t space = h.space;
  // Computed in 64 bits so a position near the 32-bit limit cannot wrap; e.g. pos 134 with space
  // 50 puts the next block at 190.
  const std::uint64_t next = static_cast<std::uint64_t>(pos) + space + block_header_size;
  block_header nh;
  // A merge needs the next block to lie within logical_end + 1, to read, to be marked free, and
  // the joined space to fit 16 bits; e.g. 50 + 144 + 6 = 200. The absorbed block's index entry is
  // deleted before its header is covered.
  if (next <= 0xFFFFFFFFu && next <= static_cast<std::uint64_t>(e->header.logical_end) + 1 &&
      read_raw_header(m, *e, static_cast<position>(next), nh) == 0 && nh.mark == block_free &&
      space + nh.space + block_header_size <= 0xFFFF) {
    const auto np = static_cast<position>(next);
    if (delete_key(m, n, make_space_key(nh.space, np), np) != 0) {
      return m.fail(err::space_index_failed);
    }
    space += nh.space + block_header_size;
  }
  m.clear_error();  // an unreadable next header only means: no merge
  // Looked up again because the index calls may park and reopen the entry, as after the search in
  // new_var_record.
  e = m.use_file(n);
  if (e == nullptr) return m.error_code();
  // The free header is written first, then the index entry is added under the merged space.
  r = write_header_at(m, *e, pos, {block_free, static_cast<std::uint16_t>(space), 0});
  if (r != 0) return r;
  return add_key(m, n, make_space_key(static_cast<std::uint16_t>(space), pos), pos);
}

}  // namespace keyfile
