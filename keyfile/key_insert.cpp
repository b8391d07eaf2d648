#include "keyfile/key_insert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/manager.h"
#include "keyfile/node_pool.h"
#include "keyfile/tree_walk.h"

namespace keyfile {
namespace {

using key_buf = std::array<std::uint8_t, 64>;

// Trailing blanks of the compressible part of `key`, at most M.
int trailing_pads(const node_buffer& b, const std::uint8_t* key) {
  if ((b.compression & KEY_PAD) == 0) return 0;
  int pad = 0;
  for (int i = b.compressible_length() - 1; i >= 0 && key[i] == ' '; --i) ++pad;
  return pad;
}

// Bytes of one entry as stored: pointer, counts, stored bytes, suffix.
// Changing this changes the file format.
std::vector<std::uint8_t> encode_entry(const node_buffer& b, const std::uint8_t* key, position ptr,
                                       int lead, int pad) {
  std::vector<std::uint8_t> out;
  const int mlen = b.compressible_length();
  if (b.has_pointer) {
    out.resize(4);
    put_le32(out.data(), ptr);
  }
  if (b.compression & KEY_LEAD) out.push_back(static_cast<std::uint8_t>(lead));
  if (b.compression & KEY_PAD) out.push_back(static_cast<std::uint8_t>(pad));
  out.insert(out.end(), key + lead, key + mlen - pad);
  if (b.has_suffix) out.insert(out.end(), key + mlen, key + mlen + 4);
  return out;
}

// Inserts entry (key, ptr) into node `b` at the place the last search_node
// of `b` left in `st`. The successor's shared prefix is worked out again so
// that its lead never reaches beyond the bytes its new predecessor stores.
void insert_entry(manager& m, node_buffer& b, const std::uint8_t* key, position ptr,
                  const search_state& st) {
  if (st.cmp_at > 0 || st.cmp_before < 0) m.fatal_stop(err::fatal_insert_state);
  const int mlen = b.compressible_length();
  const int pad = trailing_pads(b, key);
  int lead = 0;
  if (b.compression & KEY_LEAD) {
    lead = st.cmp_before > 0 ? st.cmp_before - 1 : 0;
    lead = std::min(lead, mlen - pad);
    if (b.compression & KEY_PAD) lead = std::min(lead, mlen - st.pad_before);
    lead = std::max(lead, 0);
  }
  const std::vector<std::uint8_t> entry = encode_entry(b, key, ptr, lead, pad);
  const int len = static_cast<int>(entry.size());
  std::uint8_t* area = b.key_area();
  const int room = static_cast<int>(b.image.size()) - node_header_size;
  if (st.cmp_at == 0) {
    // At the end of the used bytes; nothing moves.
    if (b.bytes_used + len > room) m.fatal_stop(err::fatal_lead_increase);
    std::memcpy(area + b.bytes_used, entry.data(), entry.size());
    b.bytes_used = static_cast<std::uint16_t>(b.bytes_used + len);
    return;
  }
  // The next entry is the node's current entry.
  const int off = b.cur_offset;
  // A damaged node may place its current entry past its bytes in use.
  if (off < 0 || off + b.cur_length > b.bytes_used) m.fatal_stop(err::fatal_lead_increase);
  std::vector<std::uint8_t> tail(area + off, area + b.bytes_used);
  int next_lead = b.cur_lead;
  int next_length = b.cur_length;
  if (b.compression & KEY_LEAD) {
    const int old_lead = b.cur_lead;
    int share = -st.cmp_at - 1;
    share = std::min(share, mlen - b.cur_pad);
    share = std::min(share, mlen - pad);
    share = std::max(share, 0);
    const std::size_t counts_at = static_cast<std::size_t>(b.pointer_bytes());
    const std::size_t stored_at = counts_at + static_cast<std::size_t>(b.count_bytes());
    if (stored_at > tail.size()) m.fatal_stop(err::fatal_lead_increase);
    if (share > old_lead) {
      // The next entry borrows d more bytes from the new key.
      const int d = share - old_lead;
      if (d > len || stored_at + static_cast<std::size_t>(d) > tail.size()) {
        m.fatal_stop(err::fatal_lead_increase);
      }
      tail.erase(tail.begin() + static_cast<std::ptrdiff_t>(stored_at),
                 tail.begin() + static_cast<std::ptrdiff_t>(stored_at) + d);
      next_length -= d;
    } else if (share < old_lead) {
      // Its lead reached into bytes the new key does not store (its trailing
      // blanks): it stores them itself again.
      const std::uint8_t* next_key = b.expanded_key();
      tail.insert(tail.begin() + static_cast<std::ptrdiff_t>(stored_at), next_key + share,
                  next_key + old_lead);
      next_length += old_lead - share;
    }
    tail[counts_at] = static_cast<std::uint8_t>(share);
    next_lead = share;
  }
  if (off + len + static_cast<int>(tail.size()) > room) m.fatal_stop(err::fatal_lead_increase);
  std::memcpy(area + off, entry.data(), entry.size());
  std::memcpy(area + off + len, tail.data(), tail.size());
  b.bytes_used = static_cast<std::uint16_t>(off + len + static_cast<int>(tail.size()));
  b.cur_number += 1;
  b.cur_offset = off + len;
  b.cur_length = next_length;
  b.cur_lead = next_lead;
}

// Where each entry of `b` (1 .. count) lies, and the pad each would get
// when stored afresh.
struct entry_span {
  int offset;
  int length;
  int fresh_length;
};

std::vector<entry_span> layout(manager& m, node_buffer& b, int count) {
  std::vector<entry_span> spans(static_cast<std::size_t>(count) + 1);
  const int fixed = b.pointer_bytes() + b.count_bytes() + (b.has_suffix ? 4 : 0);
  for (int k = 1; k <= count; ++k) {
    const std::uint8_t* key = position_entry(m, b, k);
    spans[static_cast<std::size_t>(k)] = {b.cur_offset, b.cur_length,
                                          fixed + b.compressible_length() - trailing_pads(b, key)};
  }
  return spans;
}

// Split point: entries 1..s stay, s+1..count move to the new node. The
// middle, unless a half would then pass its capacity (possible only with
// compressed entries): then the nearest point at which both halves fit.
// Changing this changes the file format.
int split_point(manager& m, node_buffer& b, int count, int split_mode) {
  int s = split_mode == 0 ? count / 2 : (split_mode == 1 ? (6 * count) / 7 : count / 7 + 1);
  s = std::clamp(s, 1, count - 1);
  const auto spans = layout(m, b, count);
  auto end_of = [&](int k) { return spans[static_cast<std::size_t>(k)].offset + spans[static_cast<std::size_t>(k)].length; };
  if (end_of(s) > b.capacity) s = std::clamp(count / 2, 1, count - 1);
  auto fits = [&](int t) {
    const int left = end_of(t);
    const int right = spans[static_cast<std::size_t>(t + 1)].fresh_length + (b.bytes_used - end_of(t + 1));
    return left <= b.capacity && right <= b.capacity;
  };
  if (fits(s)) return s;
  for (int d = 1; d < count; ++d) {
    if (s - d >= 1 && fits(s - d)) return s - d;
    if (s + d <= count - 1 && fits(s + d)) return s + d;
  }
  m.fatal_stop(err::fatal_lead_increase);
}

// Makes a new root: a leaf holding (key, left) when right == 0, else an
// interior node with (key -> left) and (0xFF..FF -> right).
int new_root(manager& m, file_entry& member, position left, position right,
             const std::uint8_t* key) {
  node_buffer* b = new_node(m, member.file_number);
  if (b == nullptr) return m.error_code();
  set_node_kind(*b, member, right == 0);
  const search_state fresh;
  insert_entry(m, *b, key, left, fresh);
  key_buf high;
  std::memset(high.data(), 0xFF, high.size());
  if (right == 0) {
    std::memcpy(high_key_slot(*b), high.data(), b->key_length);
  } else {
    insert_entry(m, *b, high.data(), right, fresh);
  }
  const int rc = write_node(m, *b, right == 0 ? 1 : 2);
  if (rc != 0) return rc;
  member.header.root_position = b->node_pos;
  return m.write_headers(member);
}

int insert_and_split(manager& m, file_entry& member, node_buffer* n, key_buf key, position ptr,
                     search_state st, detail::path_stack& path, int split_mode) {
  const int len = member.header.key_length;
  for (;;) {
    const int count = n->entry_count + 1;
    key_buf saved_high{};
    const bool leaf = n->leaf_flag == 1;
    if (leaf) std::memcpy(saved_high.data(), high_key_slot(*n), static_cast<std::size_t>(len));
    if (st.position == 0 || st.position > n->entry_count) st.cmp_at = 0;
    insert_entry(m, *n, key.data(), ptr, st);
    if (n->bytes_used <= n->capacity) return write_node(m, *n, count);

    const position left_pos = n->node_pos;
    // The node being split is made the most recently used buffer, so that
    // taking a buffer for the new node never evicts it.
    touch_buffer(m, *n);
    node_buffer* n2 = new_node(m, member.file_number);
    if (n2 == nullptr) return m.error_code();
    set_node_kind(*n2, member, leaf);
    const int s = split_point(m, *n, count, split_mode);
    key_buf separator{};
    std::memcpy(separator.data(), position_entry(m, *n, s), static_cast<std::size_t>(len));
    key_buf first_right{};
    std::memcpy(first_right.data(), position_entry(m, *n, s + 1), static_cast<std::size_t>(len));
    const position first_ptr = n->has_pointer ? entry_pointer(m, *n, s + 1) : 0;
    const int moved_from = n->cur_offset;
    const int rest_from = n->cur_offset + n->cur_length;
    insert_entry(m, *n2, first_right.data(), first_ptr, search_state{});
    const int rest = n->bytes_used - rest_from;
    std::memcpy(n2->key_area() + n2->bytes_used, n->key_area() + rest_from, static_cast<std::size_t>(rest));
    n2->bytes_used = static_cast<std::uint16_t>(n2->bytes_used + rest);
    n->bytes_used = static_cast<std::uint16_t>(moved_from);
    n->clear_current();
    if (leaf) {
      std::memcpy(high_key_slot(*n2), saved_high.data(), static_cast<std::size_t>(len));
      std::memcpy(high_key_slot(*n), separator.data(), static_cast<std::size_t>(len));
    }
    n2->right_link = n->right_link;
    if (leaf) n2->left_link = n->node_pos;
    n->right_link = n2->node_pos;
    const position right_pos = n2->node_pos;
    const position after = n2->right_link;
    int rc = write_node(m, *n2, count - s);
    if (rc == 0) rc = write_node(m, *n, s);
    if (rc != 0) return rc;
    if (leaf && after != 0) {
      node_buffer* r = get_node(m, after, member.file_number);
      if (r == nullptr) return m.error_code();
      r->left_link = right_pos;
      rc = write_node(m, *r, r->entry_count);
      if (rc != 0) return rc;
    }
    const position parent_pos = path.pop();
    if (parent_pos == 0) return new_root(m, member, left_pos, right_pos, separator.data());
    node_buffer* p = get_node(m, parent_pos, member.file_number);
    if (p == nullptr) return m.error_code();
    int r = 0;
    p = detail::scan_leaves(m, member, p, separator.data(), search_mode::descend, st, r,
                            err::fatal_add_zero);
    if (p == nullptr) return m.error_code();
    if (r < 1) m.fatal_stop(err::fatal_add_no_entry);
    const position old_child = child_pointer(m, *p, r);
    // Entry r (the parent's entry for the node just split) now leads to the
    // new right node; the separator is inserted before it with the old child.
    put_le32(p->key_area() + p->cur_offset, right_pos);
    put_le32(p->expanded.data(), right_pos);
    key = separator;
    ptr = old_child;
    n = p;
  }
}

}  // namespace

int add_key(manager& m, file_no n, std::span<const std::uint8_t> key, position record,
            int split_mode) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return m.error_code();
  if (m.check_writable(*e) != 0) return m.error_code();
  if (record == 0) return m.fail(err::key_position_zero);
  if (e->header.file_kind == kind_fixed) return m.fail(err::wrong_file_kind);
  if (key.size() < e->header.key_length) return m.fail(err::no_buffer);
  key_buf work{};
  detail::make_work_key(*e, key, record, work);
  if (e->header.root_position == 0) return new_root(m, *e, record, 0, work.data());
  detail::path_stack path;
  const detail::descent_codes codes{err::fatal_add_no_entry, err::fatal_add_zero};
  node_buffer* leaf = detail::descend(m, *e, work.data(), codes, &path);
  if (leaf == nullptr) return m.error_code();
  search_state st;
  int r = 0;
  leaf = detail::scan_leaves(m, *e, leaf, work.data(), search_mode::descend, st, r,
                             err::fatal_add_zero);
  if (leaf == nullptr) return m.error_code();
  if (st.cmp_at == 0 && r >= 1) return m.fail(err::key_exists);
  return insert_and_split(m, *e, leaf, work, record, st, path, split_mode);
}

}  // namespace keyfile
