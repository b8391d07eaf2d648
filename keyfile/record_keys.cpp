/*
 * Keeps one record's keys in step across every index of its data file. The add, replace and remove
 * routines walk the data file's index list in order, build each key through build_key and pass it
 * to add_key or delete_key. On the first refusal they record the error pair with c.fail, drop node
 * buffers whose writes failed, and call undo_record_keys, which takes back the indexes already
 * done in reverse order. replace_record_keys takes the old image from the data file's
 * current_buffer, so that buffer must still hold the record being replaced.
 */
#include "keyfile/record_keys.h"

#include <cstring>

#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/key_delete.h"
#include "keyfile/key_insert.h"
#include "keyfile/node_pool.h"
#include "keyfile/var_records.h"

namespace keyfile {

namespace {

using key_bytes = std::array<std::uint8_t, max_key_length>;

std::span<const std::uint8_t> key_span(const key_bytes& k, int n) {
  return std::span<const std::uint8_t>(k.data(), static_cast<std::size_t>(n));
}

// Number of indexes in d's list.
int index_total(const isam_context& c, file_no d) {
  // The list ends at the first negative file number or after max_indexes entries.
  int n = 0;
  while (n < max_indexes && c.rows[d].index_list[n] >= 0) ++n;
  return n;
}

}  // namespace

void discard_unwritten_nodes(isam_context& c) {
  // A node whose write failed stays in its buffer with the change the disk
  // never got. Using it would make later searches see, and a later write
  // store, a change that was reported as failed; the disk is what counts.
  for (node_buffer& b : c.files.pool().buffers) {
    // Clean buffers match the disk and stay; a dropped buffer is made empty, as if never used.
    if (!b.holds_node() || !b.dirty) continue;
    b.node_pos = 0;
    b.file = -1;
    b.dirty = false;
    b.lru_stamp = 0;
    b.clear_current();
  }
}

namespace {

bool same_key(int la, const key_bytes& a, int lb, const key_bytes& b) {
  return la == lb && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(la)) == 0;
}

}  // namespace

int build_key(isam_context& c, file_no index, std::span<const std::uint8_t> record, position pos,
              key_bytes& out) {
  // The context's translate table goes into a copy of the row's key spec, so the stored row stays
  // unchanged. A negative length from build_key_from stops fatally.
  key_spec ks = c.rows[index].keys;
  ks.translate = c.translate;
  int n = build_key_from(ks, record, pos, out);
  if (n < 0) c.files.fatal_stop(err::fatal_segment_kind);
  return n;
}

void store_serial(isam_context& c, file_no data_file, std::span<std::uint8_t> record) {
  const file_entry* e = c.files.peek(data_file);
  // Nothing to do for an unknown file or one whose serial field is 0.
  if (e == nullptr || e->serial_field == 0) return;
  // A serial field that does not fit the record was refused at open.
  (void)store_serial_into(e->serial_field, c.files.last_serial(), record);
}

std::span<std::uint8_t> make_target_key(isam_context& c, file_no index,
                                        std::span<std::uint8_t> buffer) {
  key_spec ks = c.rows[index].keys;
  ks.translate = c.translate;
  if (make_target_key_in(ks, buffer) < 0) c.files.fatal_stop(err::fatal_segment_kind);
  return buffer;
}

int add_record_keys(isam_context& c, file_no d, std::span<const std::uint8_t> record,
                    position pos) {
  const int total = index_total(c, d);
  key_bytes key{};
  for (int i = 0; i < total; ++i) {
    const file_no k = c.rows[d].index_list[i];
    int n = build_key(c, k, record, 0, key);
    // A null key (length 0) puts no entry in this index, so there is nothing to add and nothing to
    // undo.
    if (n == 0) continue;
    int r = add_key(c.files, k, key_span(key, n), pos, split_middle);
    if (r != 0) {
      c.fail(r, k);
      discard_unwritten_nodes(c);
      // Passing i takes back only the indexes before the failing one; the add kind also gives the
      // record at pos back.
      undo_record_keys(c, undo_kind::add, d, i, record, pos, 0);
      return c.isam_error;
    }
  }
  return 0;
}

int replace_record_keys(isam_context& c, file_no d, std::span<const std::uint8_t> new_image,
                        position new_pos, position old_pos) {
  const int total = index_total(c, d);
  key_bytes old_key{}, new_key{};
  for (int i = 0; i < total; ++i) {
    const file_no k = c.rows[d].index_list[i];
    int lo = build_key(c, k, c.rows[d].current_buffer, old_pos, old_key);
    int ln = build_key(c, k, new_image, new_pos, new_key);
    // An index whose key and position both stay the same is left untouched. Example: changing only
    // a non-key field of a record that keeps its position skips every index.
    if (new_pos == old_pos && same_key(lo, old_key, ln, new_key)) continue;
    bool failed = false;
    if (lo != 0) {
      int r = delete_key(c.files, k, key_span(old_key, lo), old_pos);
      if (r != 0) {
        c.fail(r, k);
        discard_unwritten_nodes(c);
        failed = true;
      }
    }
    if (!failed && ln != 0) {
      int r = add_key(c.files, k, key_span(new_key, ln), new_pos, split_middle);
      if (r != 0) {
        c.fail(r, k);
        failed = true;
        discard_unwritten_nodes(c);
        // This index's old key is already deleted, so it is put back before the earlier indexes
        // are undone. If that fails, the error becomes undo_failed.
        if (lo != 0 && add_key(c.files, k, key_span(old_key, lo), old_pos, split_middle) != 0) {
          c.isam_error = err::undo_failed;
        }
      }
    }
    if (failed) {
      undo_record_keys(c, undo_kind::rewrite, d, i, new_image, new_pos, old_pos);
      return c.isam_error;
    }
  }
  // Minus the index count on success, e.g. -3 for three indexes, so success is never positive
  // while errors are.
  return -total;
}

int remove_record_keys(isam_context& c, file_no d, std::span<const std::uint8_t> image,
                       position pos) {
  const int total = index_total(c, d);
  key_bytes key{};
  for (int i = 0; i < total; ++i) {
    const file_no k = c.rows[d].index_list[i];
    int n = build_key(c, k, image, 0, key);
    if (n == 0) continue;
    int r = delete_key(c.files, k, key_span(key, n), pos);
    if (r != 0) {
      c.fail(r, k);
      discard_unwritten_nodes(c);
      // new_pos 0 frees no record; the undo re-adds the keys at pos.
      undo_record_keys(c, undo_kind::remove, d, i, image, 0, pos);
      return c.isam_error;
    }
  }
  return -total;
}

void undo_record_keys(isam_context& c, undo_kind kind, file_no d, int count,
                      std::span<const std::uint8_t> record, position new_pos, position old_pos) {
  manager& m = c.files;
  // Dropping failed changes first makes every undo step start from the nodes as the disk holds
  // them.
  discard_unwritten_nodes(c);
  // Only an add, or a rewrite that moved the record, allocated the record at new_pos, so only
  // these free it. A variable-length file frees it through the variable-length allocator.
  if (kind == undo_kind::add || (kind == undo_kind::rewrite && new_pos != old_pos)) {
    const file_entry* e = m.peek(d);
    const bool variable = e != nullptr && e->header.file_kind == kind_variable;
    int r = variable ? free_var_record(m, d, new_pos) : free_record(m, d, new_pos);
    // A record that cannot be given back stays allocated without keys.
    if (r != 0) c.isam_error = err::undo_failed;
  }
  key_bytes a{}, b{};
  // Runs in reverse, from the last completed index back to the first.
  for (int i = count - 1; i >= 0; --i) {
    const file_no k = c.rows[d].index_list[i];
    int r = 0;
    if (kind == undo_kind::add) {
      int n = build_key(c, k, record, 0, a);
      if (n != 0) r = delete_key(m, k, key_span(a, n), new_pos);
    } else if (kind == undo_kind::remove) {
      int n = build_key(c, k, record, 0, a);
      if (n != 0) r = add_key(m, k, key_span(a, n), old_pos, split_middle);
    } else {
      int lo = build_key(c, k, c.rows[d].current_buffer, old_pos, a);
      int ln = build_key(c, k, record, new_pos, b);
      if (old_pos == new_pos && same_key(lo, a, ln, b)) continue;
      // Undoing a rewrite deletes the new key and re-adds the old one; r keeps the first error of
      // the two.
      if (ln != 0) r = delete_key(m, k, key_span(b, ln), new_pos);
      if (lo != 0) {
        int r2 = add_key(m, k, key_span(a, lo), old_pos, split_middle);
        if (r == 0) r = r2;
      }
    }
    if (r != 0) {
      c.isam_error = err::undo_failed;
      // The remaining steps still run, each from the disk state, so one failure does not stop the
      // rest of the undo.
      discard_unwritten_nodes(c);
    }
  }
  // The flush result is ignored, so the error pair set above remains the result.
  if (c.flush_changes) (void)m.flush_all();
}

}  // namespace keyfile
