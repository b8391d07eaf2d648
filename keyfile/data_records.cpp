/*
 * Allocates, frees, reads and writes fixed-length records through the manager, which holds the
 * file entries, the error code and the disk I/O. Deleted records form a stack linked through their
 * first five bytes. new_record pops the stack or extends the file, and free_record pushes onto it.
 * Each change to the header is written before the call returns, and a failure puts the in-memory
 * counts back.
 */
#include "keyfile/data_records.h"

#include <array>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/manager.h"

namespace keyfile {

// Position 0 never names a record, and a position above the first member's logical_end is refused.
// If no first member is found, only the zero check applies.
int check_position(manager& m, const file_entry& e, position p) {
  if (p == 0) return m.fail(err::position_zero);
  const file_entry* first = m.peek(e.first_member);
  if (first != nullptr && p > first->header.logical_end) return m.fail(err::position_beyond_end);
  return 0;
}

position new_record(manager& m, file_no n) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return 0;
  if (m.check_writable(*e) != 0) return 0;
  if (e->header.file_kind != kind_fixed) {
    m.fail(err::wrong_file_kind);
    return 0;
  }
  file_header& h = e->header;
  // This copy is taken before the counters move, so that failure() can restore active_count and
  // free_chain.
  const file_header before = h;
  ++h.active_count;
  ++h.serial_counter;
  m.set_last_serial(h.serial_counter);
  auto failure = [&]() -> position {
    // The serial number stays consumed; the chain and the count do not move.
    h.active_count = before.active_count;
    h.free_chain = before.free_chain;
    m.set_last_serial(0);
    return 0;
  };
  // The increment wrapped to 0, so no serial number is left, and 0 is never handed out.
  if (h.serial_counter == 0) {
    m.fail(err::serials_exhausted);
    return failure();
  }
  position p;
  // If the chain is empty, the file grows by one record length. Otherwise the top deleted record
  // is reused, and the link stored in it becomes the new head.
  if (h.free_chain == 0) {
    p = m.extend_file(*e, h.record_length);
    if (p == 0) return failure();
  } else {
    p = h.free_chain;
    std::array<std::uint8_t, deletion_mark_size> mark{};
    if (m.read_at(*e, p, mark) != 0) return failure();
    // A chain entry without the 0xFF mark means the chain is broken, so the head is left where it
    // was.
    if (mark[0] != deleted_mark) {
      m.fail(err::broken_free_chain);
      return failure();
    }
    h.free_chain = get_le32(mark.data() + 1);
  }
  if (m.write_headers(*e) != 0) return failure();
  return p;
}

int free_record(manager& m, file_no n, position p) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return m.error_code();
  if (m.check_writable(*e) != 0) return m.error_code();
  if (check_position(m, *e, p) != 0) return m.error_code();
  if (e->header.file_kind != kind_fixed) return m.fail(err::wrong_file_kind);
  file_header& h = e->header;
  if (p == h.free_chain) return m.fail(err::already_deleted);
  // Deletion mark: 0xFF, then the previous head of the chain (LE).
  std::array<std::uint8_t, deletion_mark_size> mark{};
  // The mark goes to disk before the counts change, so a failed write leaves the header untouched.
  mark[0] = deleted_mark;
  put_le32(mark.data() + 1, h.free_chain);
  if (m.write_at(*e, p, mark) != 0) return m.error_code();
  --h.active_count;
  h.free_chain = p;
  if (m.write_headers(*e) != 0) {
    ++h.active_count;  // the mark is on disk and the chain head stays p
    return m.error_code();
  }
  return 0;
}

int read_record(manager& m, file_no n, position p, std::span<std::uint8_t> out) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return m.error_code();
  if (check_position(m, *e, p) != 0) return m.error_code();
  const std::size_t length = e->header.record_length;
  // A buffer longer than the record is accepted, and only its first record_length bytes are
  // filled.
  if (out.data() == nullptr || out.size() < length) return m.fail(err::no_buffer);
  return m.read_at(*e, p, out.first(length));
}

int write_record(manager& m, file_no n, position p, std::span<const std::uint8_t> in) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return m.error_code();
  if (m.check_writable(*e) != 0) return m.error_code();
  if (check_position(m, *e, p) != 0) return m.error_code();
  const std::size_t length = e->header.record_length;
  if (in.data() == nullptr || in.size() < length) return m.fail(err::no_buffer);
  // Only the first record_length bytes of `in` are written; any bytes beyond them are ignored.
  return m.write_at(*e, p, in.first(length));
}

std::uint32_t record_count(manager& m, file_no n) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return 0;
  if (e->header.file_kind != kind_fixed) {
    m.fail(err::wrong_file_kind);
    return 0;
  }
  // Deleted records on the free chain are not counted here.
  return e->header.active_count;
}

}  // namespace keyfile
