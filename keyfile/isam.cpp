#include "keyfile/isam.h"

#include <algorithm>
#include <string>

#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/isam_pairs.h"
#include "keyfile/key_search.h"
#include "keyfile/record_keys.h"
#include "keyfile/var_records.h"

namespace keyfile {

using pairs::checkpoint_and_detach;
using pairs::journal_of;
using pairs::pair_scope;

namespace {

constexpr std::string_view data_suffix = ".DAT";
constexpr std::string_view index_suffix = ".IDX";

bool in_table(const isam_context& c, file_no n) {
  return n >= 0 && n < c.files.table_size() && n < max_table_size;
}

std::string file_name(const file_def& def, std::string_view suffix) {
  std::string base = def.base_name.substr(0, std::min(def.base_name.size(), base_name_limit));
  return base + std::string(suffix);
}

void clear_current(isam_row& row) {
  row.current_position = 0;
  row.current_buffer = {};
}

void reset_data_row(isam_row& row) {
  clear_current(row);
  row.index_list.fill(-1);
  row.definition = nullptr;
}

// Forgets the keyed file whose data file is n: its row and its index rows.
void reset_keyed(isam_context& c, file_no n) {
  for (file_no k : c.rows[n].index_list) {
    if (k < 0 || k >= max_table_size) break;
    c.rows[k] = isam_row{};
    reset_data_row(c.rows[k]);
  }
  reset_data_row(c.rows[n]);
}

// Chooses the block of file numbers for `def`; -1 after failing with 46.
file_no choose_numbers(isam_context& c, file_def& def) {
  def.assigned_number = -1;
  const int k = def.index_count();
  const int table = c.files.table_size();
  auto block_free = [&](int start) {
    for (int i = start; i <= start + k; ++i) {
      const file_entry* e = c.files.peek(i);
      if (e == nullptr || e->state != entry_state::free_slot) return false;
    }
    return true;
  };
  int first = def.wanted_number >= 0 ? def.wanted_number : 0;
  int last = def.wanted_number >= 0 ? def.wanted_number : table - 3 - k;
  int tried = first - 1;
  for (int s = first; s <= last; ++s) {
    tried = s;
    if (block_free(s)) return s;
  }
  c.fail(err::file_number_in_use, tried + 1);
  return -1;
}

// Registers index i of `def` for data file n (its files are open).
int register_index(isam_context& c, const file_def& def, file_no n, int i) {
  const index_def& d = def.index_defs[static_cast<std::size_t>(i)];
  const file_no k = n + 1 + i;
  if (d.segments.size() > max_segments) return c.fail(err::too_many_segments, k);
  file_entry* data = c.files.use_file(n);
  if (data == nullptr) return c.fail(c.files.error_code(), n);
  const std::uint16_t record_length = data->header.record_length;
  c.rows[n].index_list[i] = k;
  c.rows[k].owner_file = n;
  c.rows[k].keys = key_spec_from(d, record_length);
  for (const key_segment& s : d.segments) {
    if (s.offset < 0) break;
    if ((s.mode & SEG_KIND_MASK) == SEG_SERIAL && data->serial_field == 0) {
      data->serial_field = static_cast<std::uint16_t>(s.offset + 1);
    }
  }
  const int want = d.key_length - (d.duplicates == 1 ? duplicate_suffix_length : 0);
  if (segment_total(d) != want) return c.fail(err::segment_length_mismatch, k);
  // Beyond the documented checks: the definition must agree with the index
  // it describes, and byte segments must lie inside the record, or keys
  // would be built that the index cannot hold.
  const file_entry* member = c.files.peek(k);
  if (member == nullptr || member->header.key_length != d.key_length ||
      (member->header.duplicates_flag != 0) != (d.duplicates != 0)) {
    return c.fail(err::segment_length_mismatch, k);
  }
  for (const key_segment& s : d.segments) {
    if (s.offset < 0) break;
    const std::uint16_t kind = s.mode & SEG_KIND_MASK;
    const bool is_string = kind == SEG_STRING || kind == SEG_STRING_UPPER;
    if (!is_string && s.offset + s.length > record_length) {
      return c.fail(err::segment_length_mismatch, k);
    }
    if (kind == SEG_SERIAL && s.offset + 4 > record_length) {
      return c.fail(err::segment_length_mismatch, k);
    }
  }
  return 0;
}

// Removes both files of a failed create; the error pair stays.
void remove_both(isam_context& c, file_def& def, file_no n, bool index_created) {
  def.assigned_number = -1;
  for (file_no f : {n, n + 1}) {
    if (f == n + 1 && !index_created) break;
    c.rows[f].owned = false;
    const file_entry* e = c.files.peek(f);
    std::string path = e != nullptr ? e->path() : std::string();
    (void)c.files.close_file(f);
    if (!path.empty()) (void)c.files.files().remove(path);
  }
  reset_keyed(c, n);
}

// Closes both files of a failed open; the error pair stays.
void close_both(isam_context& c, file_def& def, file_no n, bool with_index) {
  def.assigned_number = -1;
  c.rows[n].owned = false;
  (void)c.files.close_file(n);
  if (with_index) {
    c.rows[n + 1].owned = false;
    (void)c.files.close_file(n + 1);
  }
  reset_keyed(c, n);
}

bool is_index_member(const isam_context& c, file_no f) {
  const file_entry* e = c.files.peek(f);
  return e != nullptr && e->header.file_kind == kind_index;
}

// Reads the record at p of data file d into b and makes it current.
int read_current(isam_context& c, file_no d, position p, std::span<std::uint8_t> b) {
  const file_entry* e = c.files.peek(d);
  if (e == nullptr) return c.fail(err::file_number_range, d);
  std::span<std::uint8_t> held = b;
  if (e->header.file_kind == kind_variable) {
    std::uint16_t len = 0;
    int r = read_var_record(c.files, d, p, b, &len);
    if (r != 0) return c.fail(r, d);
    held = b.first(len);
  } else {
    int r = read_record(c.files, d, p, b);
    if (r != 0) return c.fail(r, d);
    if (b[0] == deleted_mark) return c.fail(err::record_deleted, d);
    held = b.first(e->header.record_length);
  }
  c.rows[d].current_position = p;
  c.rows[d].current_buffer = held;
  c.rows[d].current_image.assign(held.begin(), held.end());
  c.isam_error = 0;
  c.isam_error_file = 0;
  return 0;
}

// Reads the record a key search of member x found at p.
int read_found(isam_context& c, file_no x, position p, std::span<std::uint8_t> b) {
  if (p == 0) {
    return c.fail(c.files.error_code() != 0 ? c.files.error_code() : err::no_record, x);
  }
  return read_current(c, c.rows[x].owner_file, p, b);
}

// The index member x, checked: 0, or the failure.
int check_member(isam_context& c, file_no x) {
  c.isam_error = 0;
  if (!in_table(c, x)) return c.fail(err::file_number_range, x);
  if (c.files.use_file(x) == nullptr) return c.fail(c.files.error_code(), x);
  if (!is_index_member(c, x) || c.rows[x].owner_file < 0) {
    return c.fail(err::wrong_file_kind, x);
  }
  return 0;
}

// A step's "ran off the file" becomes "no such record".
int no_record_at_ends(isam_context& c) {
  if (c.isam_error == err::before_first_record || c.isam_error == err::position_beyond_end ||
      c.isam_error == err::short_read) {
    c.isam_error = err::no_record;
  }
  return c.isam_error;
}

// Steps through fixed-length data file d from p, forward or backward, to
// the first record in use, and makes it current.
int step_fixed(isam_context& c, file_no d, std::int64_t p, bool forward,
               std::span<std::uint8_t> b) {
  c.files.clear_error();
  c.isam_error = 0;
  file_entry* e = c.files.use_file(d);
  if (e == nullptr) return c.fail(c.files.error_code(), d);
  const std::int64_t header_area = data_header_area(e->header.record_length);
  const std::int64_t record = e->header.record_length;
  const std::int64_t end = e->header.logical_end;
  while (true) {
    if (p < header_area) return c.fail(err::before_first_record, d);
    if (p > end) return c.fail(err::position_beyond_end, d);
    std::array<std::uint8_t, 1> mark{};
    e = c.files.use_file(d);
    if (e == nullptr) return c.fail(c.files.error_code(), d);
    int r = c.files.read_at(*e, static_cast<position>(p), mark);
    if (r != 0) return c.fail(r, d);
    if (mark[0] != deleted_mark) return read_current(c, d, static_cast<position>(p), b);
    p += forward ? record : -record;
  }
}

// Steps forward through variable-length data file d from p over free and
// node blocks to the first record in use.
int step_variable(isam_context& c, file_no d, std::uint64_t p, std::span<std::uint8_t> b) {
  c.files.clear_error();
  c.isam_error = 0;
  while (true) {
    file_entry* e = c.files.use_file(d);
    if (e == nullptr) return c.fail(c.files.error_code(), d);
    if (p == 0) return c.fail(err::position_zero, d);
    if (p > e->header.logical_end) return c.fail(err::position_beyond_end, d);
    block_header h;
    int r = read_block_header(c.files, d, static_cast<position>(p), h);
    if (r == err::bad_block_mark) return c.fail(err::block_not_in_use, d);
    if (r != 0) return c.fail(r, d);
    if (h.mark == block_in_use) return read_current(c, d, static_cast<position>(p), b);
    p += static_cast<std::uint64_t>(h.space) + block_header_size;
  }
}

// The current record of data file d for rewrite and delete, or 0 (failed).
position current_for_change(isam_context& c, file_no d) {
  c.isam_error = 0;
  if (!in_table(c, d)) return (c.fail(err::file_number_range, d), 0);
  file_entry* e = c.files.use_file(d);
  if (e == nullptr) return (c.fail(c.files.error_code(), d), 0);
  if (e->header.file_kind != kind_fixed) return (c.fail(err::wrong_file_kind, d), 0);
  if (c.rows[d].current_position == 0) return (c.fail(err::no_current_record, d), 0);
  return c.rows[d].current_position;
}

// Flush after a completed change; 37 with the data file when it fails.
int flush_change(isam_context& c, file_no d) {
  if (c.flush_changes && !c.files.flush_all()) return c.fail(err::short_write, d);
  return 0;
}

bool buffer_too_short(isam_context& c, file_no d, std::span<const std::uint8_t> b) {
  const file_entry* e = c.files.peek(d);
  return e == nullptr || b.data() == nullptr || b.size() < e->header.record_length;
}


// The current record of data file d, to put back when a change is not made.
struct saved_current {
  position pos;
  std::span<std::uint8_t> buffer;
  std::vector<std::uint8_t> image;
};

saved_current save_current(const isam_context& c, file_no d) {
  return {c.rows[d].current_position, c.rows[d].current_buffer, c.rows[d].current_image};
}

void make_current(isam_context& c, file_no d, position p, std::span<std::uint8_t> record) {
  c.rows[d].current_position = p;
  c.rows[d].current_buffer = record;
  c.rows[d].current_image.assign(record.begin(), record.end());
}

// Ends a change of data file d whose body returned r: commits it (a failed
// change is committed as far as it went, as the undo steps left it) and
// reports the first error.
int finish_change(isam_context& c, pair_scope& scope, file_no d, int r, saved_current& before) {
  const bool journaled = scope.journaled();
  const int committed = scope.finish();
  if (committed == err::journal_write_failed || committed == err::open_refused) {
    c.rows[d].current_position = before.pos;
    c.rows[d].current_buffer = before.buffer;
    c.rows[d].current_image = std::move(before.image);
  }
  if (r != 0) return r;
  if (committed != 0) return c.fail(committed, d);
  return journaled ? 0 : flush_change(c, d);
}

// Whether the current record of d still holds what this process read or
// wrote there: 0, or 64 (another process changed or deleted it), or the
// read's error.
int check_current_unchanged(isam_context& c, file_no d, position p) {
  const std::vector<std::uint8_t>& image = c.rows[d].current_image;
  if (image.empty() || journal_of(c, d) == nullptr) return 0;
  file_entry* e = c.files.use_file(d);
  if (e == nullptr) return c.fail(c.files.error_code(), d);
  std::vector<std::uint8_t> disk(image.size());
  if (c.files.read_at(*e, p, disk) != 0 || disk != image) return c.fail(err::record_changed, d);
  return 0;
}

std::string pair_path(const file_def& def, std::string_view suffix) {
  return file_name(def, suffix);
}

// The pair's journal, opened (made when missing) and locked exclusively,
// which recovers the pair when it must; nullptr with `r` set when it cannot be.
std::unique_ptr<pair_journal> take_pair(isam_context& c, const file_def& def, int& r) {
  auto journal = std::make_unique<pair_journal>(c.files.files(), pair_path(def, data_suffix),
                                                pair_path(def, index_suffix));
  r = journal->attach(c.lock_wait_ms);
  if (r == 0) r = journal->lock(lock_kind::exclusive, c.lock_wait_ms);
  if (r != 0) return nullptr;
  return journal;
}

}  // namespace

isam_context::isam_context(file_system& fs) : files(fs) {
  for (isam_row& row : rows) reset_data_row(row);
}

int isam_context::fail(int code, file_no file) {
  isam_error = code;
  isam_error_file = file;
  return code;
}

int isam_init(isam_context& c, int buffers, int files, int sectors) {
  c.isam_error = 0;
  if (files > max_table_size) return c.fail(err::too_many_files_20, 0);
  if (files > max_table_size - 3) return c.fail(err::too_many_files_17, 0);
  int r = c.files.start_files(buffers, files + 3, sectors);
  if (r != 0) return c.fail(r, 0);
  for (isam_row& row : c.rows) row = isam_row{};
  for (isam_row& row : c.rows) reset_data_row(row);
  for (auto& j : c.journals) j.reset();
  return 0;
}

int isam_create(isam_context& c, file_def& def) {
  c.isam_error = 0;
  // A manager that is not started has no free numbers: 46.
  const file_no n = choose_numbers(c, def);
  if (n < 0) return c.isam_error;
  const int k = def.index_count();
  if (k > max_indexes) return c.fail(err::too_many_indexes, n);
  reset_data_row(c.rows[n]);
  const std::string data = pair_path(def, data_suffix);
  const std::string index = pair_path(def, index_suffix);
  // The whole creation runs under the pair's exclusive lock, noted in its
  // journal: two processes creating at once end with one pair, and a crash
  // part way leaves no pair at all for the next one to make.
  int r = 0;
  auto journal = take_pair(c, def, r);
  if (!journal) return c.fail(r, n);
  if (c.files.files().exists(data)) {
    c.files.fail(err::data_file_exists);
    return c.fail(err::data_file_exists, n);
  }
  if (k > 0 && c.files.files().exists(index)) {
    c.files.fail(err::index_file_exists);
    return c.fail(err::index_file_exists, n + 1);
  }
  r = journal->begin_create();
  if (r != 0) return c.fail(r, n);
  auto undo = [&]() {
    (void)journal->finish_create(false);
    return c.isam_error;
  };
  r = c.files.create_data_file(n, data, def.record_length, def.data_extension, def.data_mode);
  if (r != 0) {
    c.fail(r, n);
    return undo();
  }
  def.assigned_number = static_cast<std::int16_t>(n);
  if (k > 0) {
    const index_def& d0 = def.index_defs[0];
    r = c.files.create_index_file(n + 1, index, d0.key_length,
                                  static_cast<std::uint8_t>(d0.key_type),
                                  static_cast<std::uint8_t>(d0.duplicates), k - 1,
                                  def.index_extension, def.index_mode);
    if (r != 0) {
      c.fail(r, n + 1);
      remove_both(c, def, n, false);
      return undo();
    }
    c.rows[n + 1].owned = true;
    if (register_index(c, def, n, 0) != 0) {
      remove_both(c, def, n, true);
      return undo();
    }
  }
  c.rows[n].owned = true;
  c.rows[n].definition = &def;
  for (int i = 1; i < k; ++i) {
    const index_def& d = def.index_defs[static_cast<std::size_t>(i)];
    r = c.files.define_member(n + 1, d.key_length, static_cast<std::uint8_t>(d.key_type),
                              static_cast<std::uint8_t>(d.duplicates), i);
    if (r != 0) c.fail(r, n + 1 + i);
    if (r != 0 || register_index(c, def, n, i) != 0) {
      remove_both(c, def, n, true);
      return undo();
    }
  }
  // Both files complete and durable, names included, before the journal
  // lets the creation count.
  bool durable = true;
  for (file_no f : {n, n + 1}) {
    if (f == n + 1 && k == 0) break;
    file_entry* e = c.files.use_file(f);
    durable = durable && e != nullptr && e->handle && e->handle->sync();
  }
  durable = durable && c.files.files().sync_directory(data);
  if (!durable || journal->finish_create(true) != 0) {
    c.fail(err::journal_write_failed, n);
    remove_both(c, def, n, k > 0);
    return undo();
  }
  for (file_no f : {n, n + 1}) {
    if (f == n + 1 && k == 0) break;
    file_entry& e = c.files.entry_at(f);
    e.journal = journal.get();
    e.journal_slot = f == n ? 0 : 1;
  }
  journal->unlock();
  c.journals[n] = std::move(journal);
  return 0;
}

int isam_open(isam_context& c, file_def& def) {
  c.isam_error = 0;
  // A manager that is not started has no free numbers: 46.
  const file_no n = choose_numbers(c, def);
  if (n < 0) return c.isam_error;
  const int k = def.index_count();
  if (k > max_indexes) return c.fail(err::too_many_indexes, n);
  reset_data_row(c.rows[n]);
  const std::string data = pair_path(def, data_suffix);
  const std::string index = pair_path(def, index_suffix);
  // Opened under the exclusive lock: recovery runs before anything is read,
  // and the header write of a changed mode is journaled like any change.
  int r = 0;
  auto journal = take_pair(c, def, r);
  if (!journal) return c.fail(r, n);
  r = c.files.open_file(n, data, def.data_mode, journal.get(), 0);
  if (r != 0) return c.fail(r, n);
  if (k > 0) {
    r = c.files.open_file(n + 1, index, def.index_mode, journal.get(), 1);
    if (r != 0) {
      (void)c.files.close_file(n);
      return c.fail(r, n + 1);
    }
    const file_entry* idx = c.files.peek(n + 1);
    if (idx->header.file_kind != kind_index || idx->header.member_count + 1 != k) {
      c.fail(err::index_count_mismatch, n);
      close_both(c, def, n, true);
      return c.isam_error;
    }
    c.rows[n + 1].owned = true;
  }
  // A file cut short (a copy that did not finish, a damaged disk) is
  // refused here, before anything relies on it.
  for (file_no f : {n, n + 1}) {
    if (f == n + 1 && k == 0) break;
    if (c.files.check_size(f) != 0) {
      c.fail(c.files.error_code(), f);
      close_both(c, def, n, k > 0);
      return c.isam_error;
    }
  }
  c.rows[n].owned = true;
  c.rows[n].definition = &def;
  def.assigned_number = static_cast<std::int16_t>(n);
  for (int i = 0; i < k; ++i) {
    if (register_index(c, def, n, i) != 0) {
      close_both(c, def, n, true);
      return c.isam_error;
    }
  }
  r = journal->commit(c.flush_changes);
  journal->unlock();
  c.journals[n] = std::move(journal);
  if (r != 0) {
    c.fail(r, n);
    (void)checkpoint_and_detach(c, n);
    close_both(c, def, n, k > 0);
    return c.isam_error;
  }
  return 0;
}

int isam_close_file(isam_context& c, file_def& def) {
  const file_no n = def.assigned_number;
  c.isam_error = 0;
  if (!in_table(c, n)) return c.fail(err::file_number_range, n);
  const int durable = checkpoint_and_detach(c, n);
  int r = c.files.close_file(n);
  if (r == 0) r = durable;
  if (r != 0) return c.fail(r, n);
  const bool with_index = c.rows[n].index_list[0] >= 0;
  def.assigned_number = -1;
  c.rows[n].owned = false;
  reset_keyed(c, n);
  if (with_index) {
    c.rows[n + 1].owned = false;
    (void)c.files.close_file(n + 1);
  }
  return c.fail(c.files.error_code(), n);
}

int isam_close_all(isam_context& c) {
  if (!c.files.started()) {
    c.files.clear_error();
    c.isam_error = 0;
    for (auto& j : c.journals) j.reset();
    return 0;
  }
  c.isam_error = 0;
  bool failed = false;
  for (file_no n = 0; n < max_table_size; ++n) {
    const int r = checkpoint_and_detach(c, n);
    if (r != 0 && !failed) {
      failed = true;
      c.fail(r, n);
    }
  }
  for (file_no n = 0; n < c.files.table_size(); ++n) {
    if (!c.rows[n].owned) continue;
    c.rows[n].owned = false;
    int r = c.files.close_file(n);
    if (r != 0 && !failed) {
      failed = true;
      c.fail(r, n);
    }
  }
  // Definitions are not touched here: the caller may have let them go.
  for (isam_row& row : c.rows) {
    row = isam_row{};
    reset_data_row(row);
  }
  c.files.stop();
  return c.isam_error;
}

int isam_recover(isam_context& c, const file_def& def) {
  c.isam_error = 0;
  int r = 0;
  auto journal = take_pair(c, def, r);
  if (!journal) return c.fail(r, 0);
  journal->unlock();
  return 0;
}

int isam_find(isam_context& c, file_no x, std::span<const std::uint8_t> key,
              std::span<std::uint8_t> buffer) {
  pair_scope scope(c, x, lock_kind::shared);
  if (scope.status() != 0) return c.fail(scope.status(), x);
  if (check_member(c, x) != 0) return c.isam_error;
  return read_found(c, x, find_key(c.files, x, key), buffer);
}

int isam_find_ge(isam_context& c, file_no x, std::span<const std::uint8_t> key,
                 std::span<std::uint8_t> buffer) {
  pair_scope scope(c, x, lock_kind::shared);
  if (scope.status() != 0) return c.fail(scope.status(), x);
  if (check_member(c, x) != 0) return c.isam_error;
  return read_found(c, x, find_at_least(c.files, x, key, c.target_buffer), buffer);
}

int isam_find_le(isam_context& c, file_no x, std::span<const std::uint8_t> key,
                 std::span<std::uint8_t> buffer) {
  pair_scope scope(c, x, lock_kind::shared);
  if (scope.status() != 0) return c.fail(scope.status(), x);
  if (check_member(c, x) != 0) return c.isam_error;
  return read_found(c, x, find_at_most(c.files, x, key, c.target_buffer), buffer);
}

int isam_first(isam_context& c, file_no f, std::span<std::uint8_t> buffer) {
  c.isam_error = 0;
  if (!in_table(c, f)) return c.fail(err::file_number_range, f);
  pair_scope scope(c, f, lock_kind::shared);
  if (scope.status() != 0) return c.fail(scope.status(), f);
  file_entry* e = c.files.use_file(f);
  if (e == nullptr) return c.fail(c.files.error_code(), f);
  if (e->header.file_kind == kind_index) {
    if (check_member(c, f) != 0) return c.isam_error;
    (void)read_found(c, f, first_key(c.files, f, c.target_buffer), buffer);
  } else if (e->header.file_kind == kind_fixed) {
    (void)step_fixed(c, f, data_header_area(e->header.record_length), true, buffer);
  } else {
    (void)step_variable(c, f, static_cast<std::uint64_t>(e->header.node_size) + 6, buffer);
  }
  return no_record_at_ends(c);
}

int isam_last(isam_context& c, file_no f, std::span<std::uint8_t> buffer) {
  c.isam_error = 0;
  if (!in_table(c, f)) return c.fail(err::file_number_range, f);
  pair_scope scope(c, f, lock_kind::shared);
  if (scope.status() != 0) return c.fail(scope.status(), f);
  file_entry* e = c.files.use_file(f);
  if (e == nullptr) return c.fail(c.files.error_code(), f);
  if (e->header.file_kind == kind_index) {
    if (check_member(c, f) != 0) return c.isam_error;
    (void)read_found(c, f, last_key(c.files, f, c.target_buffer), buffer);
  } else if (e->header.file_kind == kind_fixed) {
    const std::int64_t start = static_cast<std::int64_t>(e->header.logical_end) -
                               e->header.record_length + 1;
    (void)step_fixed(c, f, start, false, buffer);
  } else {
    return c.fail(err::wrong_file_kind, f);
  }
  return no_record_at_ends(c);
}

namespace {

int step_from_current(isam_context& c, file_no f, bool forward, std::span<std::uint8_t> b) {
  c.isam_error = 0;
  if (!in_table(c, f)) return c.fail(err::file_number_range, f);
  pair_scope scope(c, f, lock_kind::shared);
  if (scope.status() != 0) return c.fail(scope.status(), f);
  file_entry* e = c.files.use_file(f);
  if (e == nullptr) return c.fail(c.files.error_code(), f);
  const bool index = e->header.file_kind == kind_index;
  if (index && check_member(c, f) != 0) return c.isam_error;
  const file_no d = index ? c.rows[f].owner_file : f;
  const position cur = c.rows[d].current_position;
  if (cur == 0) return c.fail(err::no_current_record, d);
  if (index) {
    int n = build_key(c, f, c.rows[d].current_buffer, cur, c.key_buffer);
    if (n == 0) return c.fail(err::no_record, f);
    std::span<const std::uint8_t> key(c.key_buffer.data(), static_cast<std::size_t>(n));
    position p = forward ? find_greater(c.files, f, key, c.target_buffer)
                         : find_less(c.files, f, key, c.target_buffer);
    (void)read_found(c, f, p, b);
  } else if (e->header.file_kind == kind_fixed) {
    const std::int64_t r = e->header.record_length;
    (void)step_fixed(c, d, static_cast<std::int64_t>(cur) + (forward ? r : -r), forward, b);
  } else {
    if (!forward) return c.fail(err::wrong_file_kind, f);
    block_header h;
    int r = read_block_header(c.files, d, cur, h);
    if (r != 0) return c.fail(r, f);
    (void)step_variable(c, d, static_cast<std::uint64_t>(cur) + h.space + 6, b);
  }
  return no_record_at_ends(c);
}

}  // namespace

int isam_next(isam_context& c, file_no f, std::span<std::uint8_t> buffer) {
  return step_from_current(c, f, true, buffer);
}

int isam_previous(isam_context& c, file_no f, std::span<std::uint8_t> buffer) {
  return step_from_current(c, f, false, buffer);
}

int isam_reread(isam_context& c, file_no d, std::span<std::uint8_t> buffer) {
  c.isam_error = 0;
  if (!in_table(c, d)) return c.fail(err::file_number_range, d);
  pair_scope scope(c, d, lock_kind::shared);
  if (scope.status() != 0) return c.fail(scope.status(), d);
  if (c.rows[d].current_position == 0) return c.fail(err::no_current_record, d);
  return read_current(c, d, c.rows[d].current_position, buffer);
}

int isam_add(isam_context& c, file_no d, std::span<std::uint8_t> buffer) {
  c.isam_error = 0;
  if (!in_table(c, d)) return c.fail(err::file_number_range, d);
  pair_scope scope(c, d, lock_kind::exclusive);
  if (scope.status() != 0) return c.fail(scope.status(), d);
  saved_current before = save_current(c, d);
  const int r = [&]() {
    file_entry* e = c.files.use_file(d);
    if (e == nullptr) return c.fail(c.files.error_code(), d);
    if (e->header.file_kind != kind_fixed) return c.fail(err::wrong_file_kind, d);
    if (buffer_too_short(c, d, buffer)) return c.fail(err::no_buffer, d);
    std::span<std::uint8_t> record = buffer.first(e->header.record_length);
    const position p = new_record(c.files, d);
    if (p == 0) return c.fail(c.files.error_code(), d);
    store_serial(c, d, record);
    int w = write_record(c.files, d, p, record);
    if (w != 0) {
      c.fail(w, d);
      undo_record_keys(c, undo_kind::add, d, 0, record, p, 0);
      return c.isam_error;
    }
    w = add_record_keys(c, d, record, p);
    if (w != 0) return w;
    make_current(c, d, p, record);
    return 0;
  }();
  return finish_change(c, scope, d, r, before);
}

int isam_rewrite(isam_context& c, file_no d, std::span<std::uint8_t> buffer) {
  c.isam_error = 0;
  pair_scope scope(c, d, lock_kind::exclusive);
  if (scope.status() != 0) return c.fail(scope.status(), d);
  saved_current before = save_current(c, d);
  const int r = [&]() {
    const position p = current_for_change(c, d);
    if (p == 0) return c.isam_error;
    if (buffer_too_short(c, d, buffer)) return c.fail(err::no_buffer, d);
    if (check_current_unchanged(c, d, p) != 0) return c.isam_error;
    std::span<std::uint8_t> record = buffer.first(c.files.peek(d)->header.record_length);
    int k = replace_record_keys(c, d, record, p, p);
    if (k > 0) return k;
    int w = write_record(c.files, d, p, record);
    if (w != 0) {
      c.fail(w, d);
      undo_record_keys(c, undo_kind::rewrite, d, -k, record, p, p);
      return c.isam_error;
    }
    make_current(c, d, p, record);
    return 0;
  }();
  return finish_change(c, scope, d, r, before);
}

int isam_delete(isam_context& c, file_no d) {
  c.isam_error = 0;
  pair_scope scope(c, d, lock_kind::exclusive);
  if (scope.status() != 0) return c.fail(scope.status(), d);
  saved_current before = save_current(c, d);
  const int r = [&]() {
    const position p = current_for_change(c, d);
    if (p == 0) return c.isam_error;
    if (check_current_unchanged(c, d, p) != 0) return c.isam_error;
    std::span<const std::uint8_t> image = c.rows[d].current_buffer;
    int k = remove_record_keys(c, d, image, p);
    if (k > 0) return k;
    file_entry* e = c.files.use_file(d);
    if (e == nullptr) return c.fail(c.files.error_code(), d);
    const file_header header_before = e->header;
    int f = free_record(c.files, d, p);
    if (f != 0) {
      c.fail(f, d);
      // When the deletion mark reached the file (the header write after it
      // failed) or was cut short, give the record its bytes back and the
      // header its old chain and count, or the keys put back below would
      // name a deleted record. A refusal before the mark (a read-only file,
      // the record already at the head of the chain) leaves the bytes
      // alone: the record may be deleted already, and writing over it would
      // break the chain.
      const file_entry* after = c.files.peek(d);
      const bool chain_moved = after != nullptr && after->header.free_chain == p &&
                               header_before.free_chain != p;
      if (chain_moved || f == err::short_write) {
        e = c.files.use_file(d);
        if (e != nullptr) e->header = header_before;
        if (e == nullptr || write_record(c.files, d, p, image) != 0) {
          c.isam_error = err::undo_failed;
        }
      }
      undo_record_keys(c, undo_kind::remove, d, -k, image, 0, p);
      return c.isam_error;
    }
    // The deleted position stays current; there is nothing of it to compare.
    c.rows[d].current_image.clear();
    return 0;
  }();
  return finish_change(c, scope, d, r, before);
}

}  // namespace keyfile
