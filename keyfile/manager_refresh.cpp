// The manager's view of files that other processes change too: the kept
// file size, reading headers again, the size of the node pool, the read
// cache of clean index nodes, and the check of a file's size against its
// header. (The rest of the manager is in manager.cpp.)
#include <algorithm>
#include <array>
#include <vector>

#include "keyfile/error_codes.h"
#include "keyfile/journal.h"
#include "keyfile/manager.h"

namespace keyfile {

std::uint64_t manager::file_size(file_entry& e) {
  file_entry& first = member0(e);
  if (first.known_size == UINT64_MAX && first.handle) {
    std::uint64_t size = first.handle->size();
    // Staged bytes past the end count as the file's.
    if (size != UINT64_MAX && first.journal != nullptr) {
      size = std::max(size, first.journal->staged_end(first.journal_slot));
    }
    first.known_size = size;
  }
  return first.known_size;
}

int manager::reload_file(file_no n, bool drop_nodes) {
  if (n < 0 || n >= table_size()) return fail(err::file_number_range);
  file_entry& first = table_[static_cast<std::size_t>(n)];
  if (first.state == entry_state::free_slot || first.first_member != n) return 0;
  const int members = first.header.file_kind == kind_index ? first.header.member_count : 0;
  std::vector<file_header> before;
  for (int k = 0; k <= members && n + k < table_size(); ++k) {
    before.push_back(table_[static_cast<std::size_t>(n + k)].header);
  }
  file_entry* e = use_file(n);
  if (e == nullptr) return error_code_;
  // Read from the file itself: nothing cached of it is trusted any more.
  forget_cached_file(n);
  const std::uint16_t mode = first.header.file_mode;
  const int r = read_headers(first);
  // The mode is this process's own (it may differ from the file's word
  // until the next header write).
  first.header.file_mode = mode;
  bool changed = drop_nodes || r != 0;
  for (int k = 0; k < static_cast<int>(before.size()) && !changed; ++k) {
    changed = !(before[static_cast<std::size_t>(k)] == table_[static_cast<std::size_t>(n + k)].header);
  }
  if (changed) {
    for (auto& b : pool_.buffers) {
      if (b.file < n || b.file > n + members) continue;
      b.node_pos = 0;
      b.file = -1;
      b.dirty = false;
      b.lru_stamp = 0;
      b.clear_current();
    }
    for (int k = 0; k <= members && n + k < table_size(); ++k) {
      auto& m = table_[static_cast<std::size_t>(n + k)];
      m.current_node = 0;
      m.current_entry = 0;
    }
    first.known_size = UINT64_MAX;
  }
  return r;
}

void manager::reserve_buffers(int n) {
  if (static_cast<int>(pool_.buffers.size()) >= n || pool_.image_size == 0) return;
  pool_.buffers.resize(static_cast<std::size_t>(n));
  for (auto& b : pool_.buffers) {
    if (b.image.size() != static_cast<std::size_t>(pool_.image_size)) {
      b.image.assign(static_cast<std::size_t>(pool_.image_size), 0);
    }
  }
}

bool manager::cacheable(const file_entry& first, position pos, std::size_t size) const {
  const std::uint16_t node = first.header.node_size;
  return !node_cache_.empty() && first.journal != nullptr && !first.journal->held_exclusive() &&
         first.header.file_kind == kind_index && node != 0 && size == node &&
         size <= node_cache_largest && pos % node == 0;
}

std::size_t manager::cache_slot(file_no n, position pos) const {
  const std::uint32_t h = (pos >> 7) * 2654435761u ^ static_cast<std::uint32_t>(n) * 40503u;
  return (h >> 7) % node_cache_.size();
}

void manager::forget_cached(file_no n, position pos, std::size_t size) {
  const file_entry& first = table_[static_cast<std::size_t>(n)];
  const std::uint16_t node = first.header.node_size;
  if (node_cache_.empty() || node == 0 || first.header.file_kind != kind_index) return;
  const std::uint64_t end = static_cast<std::uint64_t>(pos) + size;
  for (std::uint64_t at = pos - pos % node; at < end; at += node) {
    cached_node& c = node_cache_[cache_slot(n, static_cast<position>(at))];
    if (c.file == n && c.pos == at) c.file = -1;
  }
}

void manager::forget_cached_file(file_no n) {
  if (n >= 0 && n < max_table_size) ++cache_epoch_[static_cast<std::size_t>(n)];
}

int manager::check_size(file_no n) {
  file_entry* e = use_file(n);
  if (e == nullptr) return error_code_;
  file_entry& first = member0(*e);
  const std::uint64_t size = file_size(first);
  if (size == UINT64_MAX) return fail(err::short_read);
  if (size < static_cast<std::uint64_t>(first.header.logical_end) + 1) {
    return fail(err::file_shorter_than_header);
  }
  return 0;
}

}  // namespace keyfile
