#include "keyfile/isam_pairs.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "keyfile/error_codes.h"

namespace keyfile {
namespace pairs {

file_no pair_of(const isam_context& c, file_no f) {
  if (f < 0 || f >= c.files.table_size() || f >= max_table_size) return -1;
  const file_no owner = c.rows[f].owner_file;
  return owner >= 0 ? owner : f;
}

pair_journal* journal_of(isam_context& c, file_no d) {
  return d >= 0 && d < max_table_size ? c.journals[d].get() : nullptr;
}

int enter_pair(isam_context& c, file_no d, lock_kind kind) {
  pair_journal* j = journal_of(c, d);
  if (j == nullptr) return 0;
  const bool outer = !j->held();
  int r = j->lock(kind, c.lock_wait_ms);
  if (r != 0 || !outer) return r;
  c.files.reserve_buffers(c.files.deepest_descent() + 2);
  // A reader whose view nobody changed through the journal keeps its
  // headers and nodes; a change reads the headers afresh and drops them.
  const bool drop = j->pair_may_have_changed() || kind == lock_kind::exclusive;
  if (!drop) return 0;
  r = c.files.reload_file(d, drop);
  const file_no index = c.rows[d].index_list[0];
  if (r == 0 && index >= 0) r = c.files.reload_file(index, drop);
  if (r != 0) j->unlock();
  return r;
}

pair_scope::pair_scope(isam_context& c, file_no f, lock_kind kind) : c_(c), d_(pair_of(c, f)) {
  status_ = enter_pair(c, d_, kind);
  entered_ = status_ == 0 && journal_of(c, d_) != nullptr;
}

pair_scope::~pair_scope() {
  // The journal may be gone: a fatal stop's handler can close every file
  // before the stop unwinds through here.
  pair_journal* j = entered_ ? journal_of(c_, d_) : nullptr;
  if (j != nullptr) j->unlock();
}

int pair_scope::finish() {
  if (!entered_) return 0;
  entered_ = false;
  pair_journal* j = journal_of(c_, d_);
  if (j == nullptr) return 0;
  const int r = j->held_exclusive() ? j->commit(c_.flush_changes) : 0;
  if (r != 0) {
    (void)c_.files.reload_file(d_, true);
    const file_no index = c_.rows[d_].index_list[0];
    if (index >= 0) (void)c_.files.reload_file(index, true);
  }
  j->unlock();
  return r;
}

int checkpoint_and_detach(isam_context& c, file_no d) {
  pair_journal* j = journal_of(c, d);
  if (j == nullptr) return 0;
  int r = j->lock(lock_kind::exclusive, c.lock_wait_ms);
  if (r == 0) {
    if (j->header().committed_end > journal_header_size) r = j->checkpoint();
    j->unlock();
  }
  for (file_no f = d; f < c.files.table_size(); ++f) {
    file_entry& e = c.files.entry_at(f);
    if (e.journal == j) e.journal = nullptr;
  }
  c.journals[d].reset();
  // Another process holding the pair will checkpoint it itself.
  return r == err::lock_timeout ? 0 : r;
}

}  // namespace pairs

isam_hold::isam_hold(isam_context& c, std::span<const file_def* const> defs, lock_kind kind)
    : c_(c) {
  std::vector<std::pair<std::string, file_no>> order;
  for (const file_def* def : defs) {
    const file_no d = def != nullptr ? def->assigned_number : -1;
    pair_journal* j = pairs::journal_of(c, d);
    if (j == nullptr) continue;
    order.emplace_back(j->path(), d);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [path, d] : order) {
    const int r = pairs::enter_pair(c, d, kind);
    if (r != 0) {
      status_ = c.fail(r, d);
      break;
    }
    held_.push_back(d);
  }
}

isam_hold::~isam_hold() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    pair_journal* j = pairs::journal_of(c_, *it);
    if (j == nullptr) continue;
    // Changes made under the hold through the layers below (not through an
    // ISAM operation, which commits its own) are committed as one.
    if (j->held_exclusive() && j->has_staged()) (void)j->commit(c_.flush_changes);
    j->unlock();
  }
}

}  // namespace keyfile
