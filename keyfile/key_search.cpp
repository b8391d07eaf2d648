/*
 * Looks up keys in a B-tree index member: it compares keys, searches one node, goes down from the
 * root to a leaf, and walks leaves sideways for exact, at-least, greater, less, at-most, first,
 * last, next and previous queries. descend follows interior entries down to a leaf and can record
 * the path for insertion. scan_leaves then follows right_link while search_node answers
 * move-right. The finding calls store the leaf and entry reached in the member's current_node and
 * current_entry, and next_key and previous_key step from there, so a find must come before
 * stepping. Every walk is bounded by node_visit_limit, and passing it or meeting a zero link stops
 * with a fatal code.
 */
#include "keyfile/key_search.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/manager.h"
#include "keyfile/node_pool.h"
#include "keyfile/tree_walk.h"

namespace keyfile {

// Returns 0 for equal keys. For types 0, 4, 8 and 12 it compares unsigned bytes and returns ±(1 +
// index of the first differing byte): "ABD" against "ABC" gives +3. Insertion uses that magnitude
// minus one as the shared prefix length. Type 1 compares from the last byte back and returns the
// byte difference, so its last byte weighs most. Any other type is fatal.
int compare_keys(manager& m, const std::uint8_t* a, const std::uint8_t* b, int key_length,
                 std::uint8_t key_type) {
  // Masking with 0xEF clears bit 0x10, so a type with that bit set compares like the same type
  // without it.
  const int t = key_type & 0xEF;
  if (t == 0 || t == 4 || t == 8 || t == 12) {
    // Equal leading bytes are skipped eight at a time; the result still
    // names the first byte that differs.
    int i = 0;
    for (; i + 8 <= key_length; i += 8) {
      std::uint64_t x = 0, y = 0;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x == y) continue;
      if constexpr (std::endian::native == std::endian::little) {
        // On little-endian hardware the lowest set bit of x^y lies in the first differing byte in
        // memory order. For a difference at byte 2, countr_zero is between 16 and 23, and /8 gives
        // 2.
        i += std::countr_zero(x ^ y) / 8;
        return a[i] > b[i] ? 1 + i : -(1 + i);
      }
      // On other byte orders i is still the block's start, so the byte loop below finds the
      // differing byte.
      break;
    }
    for (; i < key_length; ++i) {
      if (a[i] != b[i]) return a[i] > b[i] ? 1 + i : -(1 + i);
    }
    return 0;
  }
  if (t == 1) {
    for (int i = key_length - 1; i >= 0; --i) {
      if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
    return 0;
  }
  m.fatal_stop(err::fatal_key_type);
}

// Returns the matching entry number, or in descend and skip_right mode the first greater entry.
// Otherwise it returns search_not_found, or search_move_right when the key lies beyond this node.
// st keeps the last compared position and result, and cmp_before and pad_before of the last
// smaller entry; insert_entry uses these to place and compress a new entry.
int search_node(manager& m, node_buffer& b, const std::uint8_t* key, search_mode mode,
                search_state& st) {
  const int len = b.key_length;
  auto cmp = [&](const std::uint8_t* other) { return compare_keys(m, key, other, len, b.key_type); };
  auto move_right = [&]() {
    st.cmp_at = 1;
    st.position = 0;
    return search_move_right;
  };
  int lo = 1;
  int hi = b.entry_count;
  st.cmp_before = 0;
  st.pad_before = 0;
  if (b.leaf_flag == 1) {
    // The high key bounds the leaf from above: a greater key belongs to a node further right.
    if (cmp(high_key_slot(b)) > 0) return move_right();
    // An emptied leaf would otherwise end a skip_right search that should continue on the right.
    if (mode == search_mode::skip_right && b.entry_count == 0 && b.right_link != 0) {
      return move_right();
    }
  } else if (b.compression == 0 && b.entry_count > 0) {
    // An uncompressed interior node's last entry bounds the node the way a leaf's high key does.
    if (cmp(position_entry(m, b, b.entry_count)) > 0) return move_right();
  }
  if (b.entry_count == 0) {
    st.position = 0;
    st.cmp_at = -1;
    return search_not_found;
  }
  if (b.compression == 0) {
    // Only uncompressed nodes are bisected. The midpoint rounds up: lo=1, hi=10 gives mid=6. A
    // smaller key sets hi=mid, not mid-1, because mid may be the first greater entry. The last
    // three or fewer candidates go to the linear scan.
    while (hi - lo + 1 > 3) {
      const int mid = lo + (hi - lo + 1) / 2;
      const int c = cmp(position_entry(m, b, mid));
      st.position = mid;
      st.cmp_at = c;
      if (c > 0) {
        lo = mid + 1;
      } else if (c == 0) {
        return mid;
      } else {
        hi = mid;
      }
      if (hi < lo) m.fatal_stop(err::fatal_search_bounds);
    }
  } else if (b.cur_number >= 1 && b.cur_number <= b.entry_count) {
    const int c = cmp(b.expanded_key());
    if (c > 0) {
      lo = b.cur_number + 1;
      st.cmp_before = c;
      st.pad_before = b.cur_pad;
    } else if (c == 0) {
      st.position = b.cur_number;
      st.cmp_at = 0;
      return b.cur_number;
    }
  }
  for (int k = lo; k <= hi; ++k) {
    const int c = cmp(position_entry(m, b, k));
    st.position = k;
    st.cmp_at = c;
    if (c > 0) {
      st.cmp_before = c;
      st.pad_before = b.cur_pad;
      continue;
    }
    if (c == 0) return k;
    // The first greater entry ends an exact search as not found; the other modes return it as the
    // insertion or continuation point.
    return mode == search_mode::exact ? search_not_found : k;
  }
  // Compressed interior nodes skip the last-entry check above, so running off their end means the
  // key lies further right.
  if ((mode == search_mode::skip_right && b.right_link != 0) ||
      (b.compression != 0 && b.leaf_flag == 0)) {
    return move_right();
  }
  // The key lies past every entry: its position is one past the last.
  st.position = b.entry_count + 1;
  st.cmp_at = st.cmp_before;
  return search_not_found;
}

namespace detail {

// The limit is the logical end, capped at the real file size, divided by the node size plus 2: an
// end of 8192 with 1024-byte nodes gives 10. A node size of 0 counts as 1 so the division cannot
// fault.
std::uint32_t node_visit_limit(manager& m, file_entry& member) {
  // No walk can visit more nodes than the file holds. A damaged header may
  // claim a logical end far past the real file, so the file's real size
  // bounds it too: otherwise a cycle of nodes would be walked for millions
  // of visits before the stop.
  const std::uint32_t size = member.header.node_size == 0 ? 1 : member.header.node_size;
  file_entry& first = m.member0(member);
  std::uint64_t end = first.header.logical_end;
  end = std::min<std::uint64_t>(end, m.file_size(first));
  return static_cast<std::uint32_t>(end / size + 2);
}

// Returns the leaf reached, or nullptr when the member has no root or a read fails. A position is
// pushed only when the walk steps down, not when it moves right, so path holds exactly the parents
// that insert_and_split pops.
node_buffer* descend(manager& m, file_entry& member, const std::uint8_t* key,
                     descent_codes codes, path_stack* path) {
  position pos = member.header.root_position;
  if (pos == 0) return nullptr;
  const std::uint32_t limit = node_visit_limit(m, member);
  std::uint32_t visits = 0;
  int levels = 1;
  search_state st;
  for (;;) {
    node_buffer* b = get_node(m, pos, member.file_number);
    if (b == nullptr) return nullptr;
    if (b->leaf_flag == 1) {
      m.note_descent(levels);
      return b;
    }
    const int r = search_node(m, *b, key, search_mode::descend, st);
    // Interior nodes cover the whole key range, so finding no entry there means a damaged tree.
    if (r == search_not_found) m.fatal_stop(codes.no_entry);
    if (r == search_move_right) {
      pos = b->right_link;
    } else {
      if (path != nullptr) {
        if (path->depth == max_path) m.fatal_stop(err::fatal_too_deep);
        path->nodes[static_cast<std::size_t>(path->depth++)] = pos;
      }
      pos = child_pointer(m, *b, r);
      ++levels;
    }
    if (pos == 0 || ++visits > limit) m.fatal_stop(codes.zero);
  }
}

// On return, result holds search_node's answer in the returned node and st its state.
node_buffer* scan_leaves(manager& m, file_entry& member, node_buffer* b, const std::uint8_t* key,
                         search_mode mode, search_state& st, int& result, int zero_code) {
  const std::uint32_t limit = node_visit_limit(m, member);
  std::uint32_t visits = 0;
  for (;;) {
    result = search_node(m, *b, key, mode, st);
    if (result != search_move_right) return b;
    const position next = b->right_link;
    if (next == 0 || ++visits > limit) m.fatal_stop(zero_code);
    b = get_node(m, next, member.file_number);
    if (b == nullptr) return nullptr;
  }
}

// Callers must have checked that key holds at least key_length bytes. In a duplicates member the
// record position overwrites the last 4 bytes, most significant byte first. Equal user keys then
// sort by record position under the bytewise comparison.
void make_work_key(const file_entry& member, std::span<const std::uint8_t> key, position record,
                   std::array<std::uint8_t, 64>& work) {
  const int len = member.header.key_length;
  std::memcpy(work.data(), key.data(), static_cast<std::size_t>(len));
  if (member.header.duplicates_flag != 0) put_be32(work.data() + len - 4, record);
}

}  // namespace detail

namespace {

// Looks up an index member for a search: the entry, or nullptr with
// error_code set (use_file's error, 48 for a fixed-length data file, 33 for
// a key or output span shorter than the key).
file_entry* search_member(manager& m, file_no n, std::size_t key_size, std::size_t out_size) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return nullptr;
  if (e->header.file_kind == kind_fixed) {
    m.fail(err::wrong_file_kind);
    return nullptr;
  }
  if (key_size < e->header.key_length || out_size < e->header.key_length) {
    m.fail(err::no_buffer);
    return nullptr;
  }
  return e;
}

void set_empty(std::span<std::uint8_t> out) {
  if (!out.empty()) out[0] = 0;
}

void copy_key(const node_buffer& b, const std::uint8_t* key, std::span<std::uint8_t> out) {
  std::memcpy(out.data(), key, b.key_length);
}

// Exact search shared by find_key and delete_unique_key: the record position
// found or 0; `leaf` and `st` tell where the search ended.
position exact_search(manager& m, file_entry& e, const std::uint8_t* key, position& leaf,
                      search_state& st) {
  leaf = 0;
  st = search_state{};
  node_buffer* b = detail::descend(m, e, key, detail::search_codes, nullptr);
  if (b == nullptr) return 0;
  int r = 0;
  b = detail::scan_leaves(m, e, b, key, search_mode::exact, st, r, err::fatal_search_zero);
  if (b == nullptr) return 0;
  leaf = b->node_pos;
  // Not found still leaves leaf and st at the spot the key would take, so find_key can set a
  // position there for previous_key.
  if (r < 1) return 0;
  return entry_pointer(m, *b, r);
}

// find_at_least, also giving the final comparison.
position at_least(manager& m, file_no n, std::span<const std::uint8_t> key,
                  std::span<std::uint8_t> out, int& cmp_at) {
  // Starts nonzero so that find_greater, on failure, does not step past an equal key it never
  // found.
  cmp_at = 1;
  file_entry* e = search_member(m, n, key.size(), out.size());
  if (e == nullptr) {
    set_empty(out);
    return 0;
  }
  auto fail_out = [&]() -> position {
    e->current_node = 0;
    e->current_entry = 0;
    set_empty(out);
    return 0;
  };
  node_buffer* b = detail::descend(m, *e, key.data(), detail::search_codes, nullptr);
  if (b == nullptr) return fail_out();
  search_state st;
  int r = 0;
  b = detail::scan_leaves(m, *e, b, key.data(), search_mode::skip_right, st, r,
                          err::fatal_search_zero);
  // A skip_right scan that runs off the last leaf returns search_not_found, which counts as
  // nothing at least as large.
  if (b == nullptr || r < 1) return fail_out();
  cmp_at = st.cmp_at;
  const std::uint8_t* found = position_entry(m, *b, r);
  copy_key(*b, found, out);
  e->current_node = b->node_pos;
  e->current_entry = static_cast<std::uint16_t>(r);
  return entry_pointer(m, *b, r);
}

}  // namespace

position find_key(manager& m, file_no n, std::span<const std::uint8_t> key) {
  file_entry* e = search_member(m, n, key.size(), key.size());
  if (e == nullptr) return 0;
  position leaf = 0;
  search_state st;
  const position found = exact_search(m, *e, key.data(), leaf, st);
  // error_code separates a failed read from a plain miss, both of which return 0.
  if (m.error_code() != 0) return 0;
  e->current_node = leaf;
  e->current_entry = leaf == 0 ? 0 : static_cast<std::uint16_t>(st.position);
  return found;
}

position find_at_least(manager& m, file_no n, std::span<const std::uint8_t> key,
                       std::span<std::uint8_t> out) {
  int cmp_at = 0;
  return at_least(m, n, key, out, cmp_at);
}

position find_greater(manager& m, file_no n, std::span<const std::uint8_t> key,
                      std::span<std::uint8_t> out) {
  int cmp_at = 0;
  const position found = at_least(m, n, key, out, cmp_at);
  // An exact hit is skipped by stepping once from the position at_least left.
  if (found != 0 && cmp_at == 0) return next_key(m, n, out);
  return found;
}

position find_less(manager& m, file_no n, std::span<const std::uint8_t> key,
                   std::span<std::uint8_t> out) {
  (void)find_key(m, n, key);
  if (m.error_code() != 0) return 0;  // a failed read is not "nothing smaller"
  return previous_key(m, n, out);
}

position find_at_most(manager& m, file_no n, std::span<const std::uint8_t> key,
                      std::span<std::uint8_t> out) {
  const position found = find_key(m, n, key);
  if (m.error_code() != 0) return 0;
  if (found != 0) {
    const std::size_t len = m.entry_at(n).header.key_length;
    if (out.size() < len) {
      m.fail(err::no_buffer);
      return 0;
    }
    // On an exact hit the caller's key is the found key, so it is copied rather than read from the
    // node.
    std::memcpy(out.data(), key.data(), len);
    return found;
  }
  return previous_key(m, n, out);
}

position first_key(manager& m, file_no n, std::span<std::uint8_t> out) {
  file_entry* e = search_member(m, n, out.size(), out.size());
  if (e == nullptr) return 0;
  auto empty = [&]() -> position {
    set_empty(out);
    e->current_node = 0;
    e->current_entry = 0;
    return 0;
  };
  position pos = e->header.root_position;
  if (pos == 0) return empty();
  const std::uint32_t limit = detail::node_visit_limit(m, *e);
  std::uint32_t visits = 0;
  node_buffer* b = get_node(m, pos, n);
  // The leftmost leaf is reached through child 1 at each level. Leaves emptied by deletion stay in
  // the chain and are skipped to the right.
  while (b != nullptr && b->leaf_flag == 0) {
    if (b->entry_count < 1) m.fatal_stop(err::fatal_first_key_zero);
    pos = child_pointer(m, *b, 1);
    if (pos == 0 || ++visits > limit) m.fatal_stop(err::fatal_first_key_zero);
    b = get_node(m, pos, n);
  }
  while (b != nullptr && b->entry_count == 0) {
    pos = b->right_link;
    if (pos == 0) return empty();
    if (++visits > limit) m.fatal_stop(err::fatal_first_key_zero);
    b = get_node(m, pos, n);
  }
  if (b == nullptr) return 0;
  copy_key(*b, position_entry(m, *b, 1), out);
  e->current_node = b->node_pos;
  e->current_entry = 1;
  return entry_pointer(m, *b, 1);
}

position last_key(manager& m, file_no n, std::span<std::uint8_t> out) {
  file_entry* e = search_member(m, n, out.size(), out.size());
  if (e == nullptr) return 0;
  auto empty = [&]() -> position {
    set_empty(out);
    e->current_node = 0;
    e->current_entry = 0;
    return 0;
  };
  position pos = e->header.root_position;
  if (pos == 0) return empty();
  const std::uint32_t limit = detail::node_visit_limit(m, *e);
  std::uint32_t visits = 0;
  node_buffer* b = get_node(m, pos, n);
  while (b != nullptr && b->leaf_flag == 0) {
    // At each interior level it first moves to the rightmost node of that level, then takes its
    // last child.
    while (b != nullptr && b->right_link != 0) {
      if (++visits > limit) m.fatal_stop(err::fatal_last_key_zero);
      b = get_node(m, b->right_link, n);
    }
    if (b == nullptr) return 0;
    if (b->entry_count < 1) m.fatal_stop(err::fatal_last_key_zero);
    pos = child_pointer(m, *b, b->entry_count);
    if (pos == 0 || ++visits > limit) m.fatal_stop(err::fatal_last_key_zero);
    b = get_node(m, pos, n);
  }
  while (b != nullptr && b->entry_count == 0) {
    pos = b->left_link;
    if (pos == 0) return empty();
    if (++visits > limit) m.fatal_stop(err::fatal_last_key_zero);
    b = get_node(m, pos, n);
  }
  if (b == nullptr) return 0;
  const int last = b->entry_count;
  copy_key(*b, position_entry(m, *b, last), out);
  e->current_node = b->node_pos;
  e->current_entry = static_cast<std::uint16_t>(last);
  return entry_pointer(m, *b, last);
}

position next_key(manager& m, file_no n, std::span<std::uint8_t> out) {
  file_entry* e = search_member(m, n, out.size(), out.size());
  if (e == nullptr) return 0;
  const std::uint32_t limit = detail::node_visit_limit(m, *e);
  std::uint32_t visits = 0;
  while (e->current_node != 0) {
    node_buffer* b = get_node(m, e->current_node, n);
    if (b == nullptr) return 0;
    // When the leaf is used up, the walk moves to right_link with entry 0, so the next pass takes
    // entry 1. A zero link ends the walk with an empty key.
    if (e->current_entry < b->entry_count) {
      const int k = ++e->current_entry;
      copy_key(*b, position_entry(m, *b, k), out);
      return entry_pointer(m, *b, k);
    }
    e->current_node = b->right_link;
    e->current_entry = 0;
    if (++visits > limit) m.fatal_stop(err::fatal_search_zero);
  }
  set_empty(out);
  return 0;
}

position previous_key(manager& m, file_no n, std::span<std::uint8_t> out) {
  file_entry* e = search_member(m, n, out.size(), out.size());
  if (e == nullptr) return 0;
  if (e->current_node == 0) {
    set_empty(out);
    return 0;
  }
  node_buffer* b = get_node(m, e->current_node, n);
  if (b == nullptr) return 0;
  // A position left beyond the node's entries by later deletions steps back
  // from the node's end.
  if (e->current_entry > b->entry_count + 1) {
    e->current_entry = static_cast<std::uint16_t>(b->entry_count + 1);
  }
  if (e->current_entry > 1) {
    const int k = --e->current_entry;
    copy_key(*b, position_entry(m, *b, k), out);
    return entry_pointer(m, *b, k);
  }
  const std::uint32_t limit = detail::node_visit_limit(m, *e);
  std::uint32_t visits = 0;
  for (;;) {
    const position left_of = b->node_pos;
    e->current_node = b->left_link;
    if (e->current_node == 0) {
      set_empty(out);
      return 0;
    }
    if (++visits > limit) m.fatal_stop(err::fatal_negative_count);
    b = get_node(m, e->current_node, n);
    if (b == nullptr) return 0;
    if (b->entry_count < 0) m.fatal_stop(err::fatal_negative_count);
    // The left neighbour must link back to the node just left; otherwise the chain is inconsistent
    // and the walk fails.
    if (b->right_link != left_of) {
      m.fail(err::left_link_mismatch);
      return 0;
    }
    e->current_entry = static_cast<std::uint16_t>(b->entry_count);
    // An empty leaf leaves current_entry at 0 and the walk goes on to its left neighbour.
    if (b->entry_count == 0) continue;
    const int k = b->entry_count;
    copy_key(*b, position_entry(m, *b, k), out);
    return entry_pointer(m, *b, k);
  }
}

std::uint32_t key_count(manager& m, file_no n) {
  m.clear_error();
  file_entry* e = m.use_file(n);
  if (e == nullptr) return 0;
  if (e->header.file_kind == kind_fixed) {
    m.fail(err::wrong_file_kind);
    return 0;
  }
  // The count comes from the header, without walking the tree.
  return e->header.active_count;
}

}  // namespace keyfile
