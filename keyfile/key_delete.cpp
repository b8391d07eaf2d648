#include "keyfile/key_delete.h"

#include <cstring>
#include <vector>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/manager.h"
#include "keyfile/node_pool.h"
#include "keyfile/tree_walk.h"

namespace keyfile {
namespace {

// Takes the node's current entry out. When the next entry borrowed more
// leading bytes from the removed key than the removed key borrowed from its
// own predecessor, the next entry stores those bytes itself from now on.
void take_out(manager& m, node_buffer& b) {
  const int number = b.cur_number;
  const int off = b.cur_offset;
  const int len = b.cur_length;
  const int removed_lead = b.cur_lead;
  std::uint8_t* area = b.key_area();
  // A damaged node may place entries past its bytes in use: stop rather than
  // move a negative length.
  if (off < 0 || len < 0 || off + len > b.bytes_used) m.fatal_stop(err::fatal_removal);
  if (number >= b.entry_count) {
    b.bytes_used = static_cast<std::uint16_t>(b.bytes_used - len);
    b.clear_current();
    return;
  }
  (void)position_entry(m, b, number + 1);
  const int next_lead = (b.compression & KEY_LEAD) ? b.cur_lead : 0;
  const int next_off = b.cur_offset;
  const int next_len = b.cur_length;
  if (next_off < off + len || next_off + b.pointer_bytes() + b.count_bytes() > b.bytes_used) {
    m.fatal_stop(err::fatal_removal);
  }
  if (next_lead <= removed_lead) {
    std::memmove(area + off, area + next_off, static_cast<std::size_t>(b.bytes_used - next_off));
    b.bytes_used = static_cast<std::uint16_t>(b.bytes_used - len);
    b.cur_number = number;
    b.cur_offset = off;
    return;
  }
  const int gained = next_lead - removed_lead;
  const int net = len - gained;
  if (net <= 0) m.fatal_stop(err::fatal_removal);
  // Rebuild the next entry where the removed one began: its pointer, lead
  // (the removed entry's), pad, the regained bytes, its stored bytes, suffix.
  // The regained bytes come from its own decoded key, which holds exactly
  // what the removed key stored there.
  const int head = b.pointer_bytes();
  const int counts = b.count_bytes();
  std::vector<std::uint8_t> entry(area + next_off, area + next_off + head + counts);
  entry[static_cast<std::size_t>(head)] = static_cast<std::uint8_t>(removed_lead);
  const std::uint8_t* key = b.expanded_key();
  entry.insert(entry.end(), key + removed_lead, key + next_lead);
  entry.insert(entry.end(), area + next_off + head + counts, area + b.bytes_used);
  std::memcpy(area + off, entry.data(), entry.size());
  b.bytes_used = static_cast<std::uint16_t>(b.bytes_used - net);
  b.cur_number = number;
  b.cur_offset = off;
  b.cur_length = next_len + gained;
  b.cur_lead = removed_lead;
}

int remove_entry(manager& m, file_entry& e, const std::uint8_t* key, position record) {
  if (m.check_writable(e) != 0) return m.error_code();
  if (e.header.root_position == 0) return m.fail(err::key_not_found);
  const detail::descent_codes codes{err::fatal_delete_no_entry, err::fatal_delete_zero};
  node_buffer* b = detail::descend(m, e, key, codes, nullptr);
  if (b == nullptr) return m.error_code();
  search_state st;
  int r = 0;
  b = detail::scan_leaves(m, e, b, key, search_mode::descend, st, r, err::fatal_delete_zero);
  if (b == nullptr) return m.error_code();
  if (st.cmp_at != 0 || r < 1) return m.fail(err::key_not_found);
  if (entry_pointer(m, *b, r) != record) return m.fail(err::key_other_position);
  (void)position_entry(m, *b, r);
  take_out(m, *b);
  return write_node(m, *b, b->entry_count - 1);
}

file_entry* index_member(manager& m, file_no n, std::size_t key_size) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return nullptr;
  if (e->header.file_kind == kind_fixed) {
    m.fail(err::wrong_file_kind);
    return nullptr;
  }
  if (key_size < e->header.key_length) {
    m.fail(err::no_buffer);
    return nullptr;
  }
  return e;
}

}  // namespace

int delete_key(manager& m, file_no n, std::span<const std::uint8_t> key, position record) {
  file_entry* e = index_member(m, n, key.size());
  if (e == nullptr) return m.error_code();
  std::array<std::uint8_t, 64> work{};
  detail::make_work_key(*e, key, record, work);
  return remove_entry(m, *e, work.data(), record);
}

position delete_unique_key(manager& m, file_no n, std::span<const std::uint8_t> key) {
  file_entry* e = index_member(m, n, key.size());
  if (e == nullptr) return 0;
  if (e->header.duplicates_flag != 0) {
    m.fail(err::unique_delete_on_duplicates);
    return 0;
  }
  node_buffer* b = detail::descend(m, *e, key.data(), detail::search_codes, nullptr);
  if (b == nullptr) {
    if (m.error_code() == 0) m.fail(err::key_not_found);
    return 0;
  }
  search_state st;
  int r = 0;
  b = detail::scan_leaves(m, *e, b, key.data(), search_mode::exact, st, r, err::fatal_search_zero);
  if (b == nullptr) return 0;
  if (r < 1) {
    m.fail(err::key_not_found);
    return 0;
  }
  const position record = entry_pointer(m, *b, r);
  if (remove_entry(m, *e, key.data(), record) != 0) return 0;
  return record;
}

}  // namespace keyfile
