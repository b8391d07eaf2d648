/*
 * Keeps a fixed table of file slots, each free, reserved, open or parked, together with the node
 * buffer pool and a node-read cache sized once by start_files. An index file takes consecutive
 * slots: member 0 owns the handle, journal and use stamp, and each further member's header sits at
 * offset 64 * k in the same file. Every operation reaches an entry through use_file, which stamps
 * it and reopens a parked file. When counted handles run out, the least recently stamped
 * non-permanent file is synced, closed and left parked. All reads and writes pass through file_io,
 * which sends writes into an attached journal and serves repeated node reads from the cache.
 */
#include "keyfile/manager.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <string>

#include "keyfile/error_codes.h"
#include "keyfile/journal.h"

namespace keyfile {
namespace {


// Largest record length whose header-area computation fits 16 bits.
constexpr std::uint16_t max_record_length = 65408;

// Types 2 and 3 are refused by create_index_file, define_member and open_file alike.
bool is_refused_key_type(std::uint8_t t) { return t == 2 || t == 3; }

// Sanity of the tree geometry of an index member (or a variable-length
// file's space index) read from a file: everything the node code relies on
// to stay inside a node image. 0 or the refusal code.
int check_index_geometry(const file_header& h, std::uint16_t node_size) {
  if (h.key_length == 0 || h.key_length > max_key_length) return err::key_too_long;
  // A duplicates index needs at least 4 key bytes, matching the check in create_index_file.
  if (h.duplicates_flag != 0 && h.key_length < 4) return err::key_too_long;
  // A further member must have the same node size as member 0, which is what open_file passes in.
  if (h.node_size != node_size || node_size <= node_header_size) return err::nodes_too_small;
  const int area = node_size - node_header_size;
  const int e = entry_width(h.key_length, h.key_type);
  if (h.interior_capacity > area || h.leaf_capacity > area) return err::nodes_too_small;
  // These are the same floors that creation enforces through index_capacities.
  if (h.interior_max_entries < 3 || h.leaf_max_entries < 1) return err::nodes_too_small;
  // This is the offset of the last leaf entry at its widest. For example, with e = 10 and
  // leaf_max_entries = 5 it is 10 * 4 = 40 with duplicates and 14 * 4 + 4 = 60 without; an 8-byte
  // key then needs an area of at least 48 or 68.
  const int slot = h.duplicates_flag != 0 ? e * (h.leaf_max_entries - 1)
                                          : (e + 4) * (h.leaf_max_entries - 1) + 4;
  if (slot + h.key_length > area) return err::nodes_too_small;
  return 0;
}

}  // namespace

// If no NUL is present the whole array is taken. store_name keeps names shorter than
// path_capacity, so a stored name always ends in a NUL.
std::string file_entry::path() const {
  const auto end = std::find(path_name.begin(), path_name.end(), '\0');
  return std::string(path_name.begin(), end);
}

// code_ keeps the number so a catcher need not parse the message.
fatal_error::fatal_error(int code)
    : std::runtime_error("keyed-file fatal error " + std::to_string(code)), code_(code) {}

manager::manager(file_system& fs) : fs_(fs) {}

manager::~manager() = default;

// ---------------------------------------------------------------- start/stop

int manager::start_files(int buffers, int slots, int sectors) {
  clear_error();
  // Slots are bounded by the table's 20 entries and sectors by the 16-bit
  // node size; beyond them the parameters are out of range like the rest.
  if (buffers < 3 || sectors < 1 || slots < 0 || slots > max_table_size || sectors > 511) {
    return fail(err::bad_start_parameters);
  }
  // The parameter range is checked first, so bad parameters are reported as such even on a started
  // manager.
  if (started_) return fail(err::already_started);
  // If allocation fails, started_ stays false and the table and pool are emptied again, so the
  // manager remains unstarted.
  try {
    table_.clear();
    table_.resize(static_cast<std::size_t>(slots));
    pool_.buffers.clear();
    // Each buffer holds one node of sectors * 128 bytes (the index node size) plus node_spare
    // bytes. For example, 4 sectors gives 512 + node_spare.
    pool_.image_size = sectors * 128 + node_spare;
    pool_.buffers.resize(static_cast<std::size_t>(buffers));
    for (auto& b : pool_.buffers) b.image.assign(static_cast<std::size_t>(pool_.image_size), 0);
    node_cache_.assign(node_cache_slots, cached_node{});
  } catch (const std::bad_alloc&) {
    table_.clear();
    pool_.buffers.clear();
    return fail(err::no_memory);
  }
  // A slot's file_number equals its index; park_least_recent and free_members index the table with
  // it.
  for (int i = 0; i < slots; ++i) table_[static_cast<std::size_t>(i)].file_number = i;
  pool_.stamp_counter = 0;
  sectors_ = sectors;
  open_handles_ = 0;
  stamp_counter_ = 0;
  started_ = true;
  return 0;
}

// Close results are ignored. Afterwards started_ is false, so start_files can be called again.
void manager::stop() {
  for (auto& e : table_) {
    if (e.handle) (void)e.handle->close();
  }
  table_.clear();
  pool_.buffers.clear();
  node_cache_.clear();
  pool_.stamp_counter = 0;
  open_handles_ = 0;
  stamp_counter_ = 0;
  started_ = false;
}

// ---------------------------------------------------------------- handles

bool manager::open_handle(file_entry& e, std::uint16_t mode, bool create) {
  // UINT64_MAX marks the file size as unknown.
  e.file_position = 0;
  e.known_size = UINT64_MAX;
  // Permanent handles are not counted, and they are never parked because they carry no use stamp.
  const bool counted = (mode & MODE_PERMANENT) == 0;
  // A file is parked before opening when the limit is reached. If nothing can be parked, the open
  // is still tried.
  if (counted && open_handles_ >= counted_handle_limit) (void)park_least_recent();
  const std::string path = e.path();
  auto h = create ? fs_.create(path) : fs_.open(path);
  // A refused open or create is retried once after parking one file.
  if (!h && park_least_recent()) h = create ? fs_.create(path) : fs_.open(path);
  if (!h) return false;
  e.handle = std::move(h);
  // close_handle decrements open_handles_ only when this flag is set.
  e.handle_counted = counted;
  if (counted) ++open_handles_;
  return true;
}

bool manager::close_handle(file_entry& e) {
  // Further members have no handle of their own, so closing one succeeds at once.
  if (!e.handle) return true;
  if (e.handle_counted && open_handles_ > 0) --open_handles_;
  e.handle_counted = false;
  const bool ok = e.handle->close();
  e.handle.reset();
  return ok;
}

bool manager::park_least_recent() {
  file_entry* pick = nullptr;
  for (auto& e : table_) {
    // Only member-0 and data-file entries hold handles; further members go with their member 0.
    if (e.state != entry_state::open || e.first_member != e.file_number) continue;
    // A stamp of 0 means permanent or not yet stamped; such entries are never chosen.
    if ((e.header.file_mode & MODE_PERMANENT) != 0 || e.use_stamp == 0 || !e.handle) continue;
    // On equal stamps the higher file number wins: later entries replace.
    if (pick == nullptr || e.use_stamp <= pick->use_stamp) pick = &e;
  }
  if (pick == nullptr) return false;
  // A parked file is still the manager's: its data goes to the disk before
  // the handle is given up, as for the open ones at every disk reset.
  (void)pick->handle->sync();
  // close_file clears and sets error_code_ itself, so the caller's error is saved here and
  // restored after.
  const std::uint16_t saved_error = error_code_;
  const int members = pick->header.file_kind == kind_index ? pick->header.member_count : 0;
  const file_no n = pick->file_number;
  const int rc = close_file(n);
  error_code_ = saved_error;
  if (rc != 0) return false;
  // close_file has freed these slots. Marking them parked keeps their headers and name
  // (free_members does not clear them), so use_file can reopen the file on its next use.
  for (int k = 0; k <= members; ++k) {
    auto& m = table_[static_cast<std::size_t>(n + k)];
    m.state = entry_state::parked;
    m.use_stamp = 0;
  }
  return true;
}

// ---------------------------------------------------------------- use stamps

void manager::give_stamp(file_entry& e) {
  // Entries of a permanent file keep stamp 0, so parking never selects them.
  const file_entry& first = table_[static_cast<std::size_t>(e.first_member)];
  if ((first.header.file_mode & MODE_PERMANENT) != 0) {
    e.use_stamp = 0;
    return;
  }
  // Renumbering runs before the 16-bit counter would wrap.
  if (stamp_counter_ == 0xFFFF) renumber_stamps();
  e.use_stamp = ++stamp_counter_;
}

// Renumbers the stamps by rank: the member-0 and data-file stamps become
// 1, 2, ... in their old order; a further member's stamp takes the rank of
// the largest member-0 stamp not above it (1 when there is none). The
// counter continues above the largest.
void manager::renumber_stamps() {
  // For example, with member-0 stamps 5, 9 and 20, they become 1, 2 and 3. A member stamped 12
  // takes 2, a member stamped 3 takes 1, and the counter continues at 3.
  std::map<std::uint16_t, std::uint16_t> rank;
  for (const auto& e : table_) {
    if (e.use_stamp != 0 && e.first_member == e.file_number) rank[e.use_stamp] = 0;
  }
  std::uint16_t next = 0;
  for (auto& [stamp, r] : rank) r = ++next;
  for (auto& e : table_) {
    if (e.use_stamp == 0) continue;
    // upper_bound finds the first ranked stamp above e's stamp, and the entry before it is the
    // largest one not above it.
    auto it = rank.upper_bound(e.use_stamp);
    e.use_stamp = it == rank.begin() ? 1 : std::prev(it)->second;
  }
  stamp_counter_ = next;
}

// ---------------------------------------------------------------- helpers

bool manager::slot_range_ok(file_no first, file_no last) const {
  // An empty table or a reversed range is refused.
  return first >= 0 && last >= first && last < table_size();
}

// The name must leave room for the terminating NUL and must be non-empty. An embedded NUL is
// refused because path() would stop at it.
int manager::store_name(file_entry& e, std::string_view name, int refusal) {
  if (name.size() >= path_capacity || name.empty() ||
      name.find('\0') != std::string_view::npos) {
    return fail(refusal);
  }
  // Zero-filling first means a shorter name never leaves bytes of a longer one behind.
  e.path_name.fill('\0');
  std::copy(name.begin(), name.end(), e.path_name.begin());
  return 0;
}

// The header area is zeroed from offset 0; callers then write the real headers over its start.
int manager::write_header_area(file_entry& e, std::uint32_t bytes) {
  std::vector<std::uint8_t> zeros(bytes, 0);
  return write_at(e, 0, zeros);
}

file_entry& manager::member0(file_entry& e) {
  return table_[static_cast<std::size_t>(e.first_member)];
}

// Unlike use_file, peek gives no stamp, does not reopen and does not check the state; it returns
// null only when n is out of range.
const file_entry* manager::peek(file_no n) const {
  if (n < 0 || n >= table_size()) return nullptr;
  return &table_[static_cast<std::size_t>(n)];
}

// Cached nodes of the file are dropped. The loop stops at the table end or at a slot owned by
// another file, so a header's member count cannot free another file's entries. Headers, names and
// handles are left as they are.
void manager::free_members(file_entry& first) {
  const int members = first.header.file_kind == kind_index ? first.header.member_count : 0;
  const file_no n = first.file_number;
  forget_cached_file(n);
  for (int k = 0; k <= members && n + k < table_size(); ++k) {
    auto& m = table_[static_cast<std::size_t>(n + k)];
    if (k > 0 && m.first_member != n) break;
    m.state = entry_state::free_slot;
    m.use_stamp = 0;
    m.journal = nullptr;
    m.known_size = UINT64_MAX;
  }
}

// ---------------------------------------------------------------- lookup

file_entry* manager::use_file(file_no n) {
  if (!started_) {
    fail(err::not_started);
    return nullptr;
  }
  if (n < 0 || n >= table_size()) {
    fail(err::file_number_range);
    return nullptr;
  }
  file_entry& e = table_[static_cast<std::size_t>(n)];
  switch (e.state) {
    case entry_state::free_slot:
      fail(err::file_not_open);
      return nullptr;
    case entry_state::open:
      // Every use refreshes the stamp, which is what park_least_recent ranks by.
      give_stamp(e);
      return &e;
    case entry_state::parked: {
      file_entry& first = member0(e);
      first.use_stamp = 0;
      // The reopen uses the mode saved in member 0's header. On failure every slot of the file
      // stays parked, so a later use tries again.
      if (!open_handle(first, first.header.file_mode, false)) {
        fail(err::reopen_refused);
        return nullptr;
      }
      const int members = first.header.file_kind == kind_index ? first.header.member_count : 0;
      for (int k = 0; k <= members; ++k) {
        table_[static_cast<std::size_t>(first.file_number + k)].state = entry_state::open;
      }
      give_stamp(first);
      // The member actually used is stamped after member 0, so it holds the newer stamp.
      if (&e != &first) give_stamp(e);
      return &e;
    }
    // A reserved member has not been defined yet, so using it reaches the fatal stop. fatal_stop
    // throws, so no return follows it.
    case entry_state::reserved:
      break;
  }
  fatal_stop(err::fatal_entry_state);
}

// ---------------------------------------------------------------- create

int manager::create_data_file(file_no n, std::string_view name, std::uint16_t record_length,
                              std::uint16_t extension_size, std::uint16_t mode) {
  clear_error();
  // A new file's stored mode never carries MODE_ONE or MODE_READ_ONLY.
  mode = static_cast<std::uint16_t>(mode & ~(MODE_ONE | MODE_READ_ONLY));
  if (n < 0 || n >= table_size()) return fail(err::file_number_range);
  file_entry& e = table_[static_cast<std::size_t>(n)];
  if (e.state != entry_state::free_slot) return fail(err::file_number_in_use);
  const bool variable = (mode & MODE_VARIABLE) != 0;
  std::uint16_t node_size = 0;
  capacities caps;
  if (variable) {
    // The space-index node is 256 bytes whenever sectors is 2 or more, however many sectors there
    // are, and 128 bytes otherwise.
    node_size = sectors_ >= 2 ? 256 : 128;
    caps = space_index_capacities(node_size);
    if (caps.interior_max_entries < 3) return fail(err::nodes_too_small);
  } else if (record_length < 5 || record_length > max_record_length) {
    return fail(err::record_too_short);
  }
  file_header h;
  h.record_length = record_length;
  h.file_mode = mode;
  // The mode is in place before give_stamp reads it from member 0's header.
  e.header = h;
  e.file_number = n;
  e.first_member = n;
  e.use_stamp = 0;
  if (store_name(e, name, err::data_create_refused) != 0) return error_code_;
  // An existing file is never overwritten: a successful probe open refuses the create.
  if (auto probe = fs_.open(e.path())) {
    (void)probe->close();
    return fail(err::data_file_exists);
  }
  // The state is still free_slot here, so a refused create leaves the slot unused.
  if (!open_handle(e, mode, true)) return fail(err::data_create_refused);
  e.state = entry_state::open;
  h.format_id = format_id_value;
  h.free_chain = 0;
  h.member_count = 0;
  h.member_number = 0;
  std::uint32_t area;
  if (variable) {
    area = node_size;
    h.node_size = node_size;
    h.file_kind = kind_variable;
    // A variable-length file's space index uses 6-byte keys.
    h.key_length = 6;
    h.leaf_capacity = caps.leaf_capacity;
    h.interior_capacity = caps.interior_capacity;
    h.leaf_max_entries = caps.leaf_max_entries;
    h.interior_max_entries = caps.interior_max_entries;
  } else {
    area = data_header_area(record_length);
    h.file_kind = kind_fixed;
    h.key_length = 0;
    h.node_size = 0;
  }
  // logical_end and physical_end are the last byte offsets in use and allocated. For example, an
  // area of 256 gives 255 for both.
  h.logical_end = area - 1;
  h.physical_end = h.logical_end;
  h.extension_size = extension_size;
  h.duplicates_flag = 1;
  e.header = h;
  e.current_node = 0;
  e.current_entry = 0;
  e.serial_field = 0;
  give_stamp(e);
  if (write_header_area(e, area) != 0) return error_code_;
  return write_headers(e);
}

int manager::create_index_file(file_no n, std::string_view name, std::uint16_t key_length,
                               std::uint8_t key_type, std::uint8_t duplicates,
                               int further_members, std::uint16_t extension_size,
                               std::uint16_t mode) {
  clear_error();
  if (further_members < 0 || further_members > max_members) return fail(err::member_range);
  // Member 0 and every further member need a free slot inside the table.
  if (!slot_range_ok(n, n + further_members)) return fail(err::file_number_range);
  for (int k = 0; k <= further_members; ++k) {
    if (table_[static_cast<std::size_t>(n + k)].state != entry_state::free_slot) {
      return fail(err::file_number_in_use);
    }
  }
  mode = static_cast<std::uint16_t>(mode & ~(MODE_ONE | MODE_READ_ONLY));
  // For example, 4 sectors gives 512-byte nodes.
  const auto node_size = static_cast<std::uint16_t>(sectors_ * 128);
  const capacities caps = index_capacities(node_size, key_length, key_type, duplicates != 0);
  // Capacity is checked before the key length and type, which fixes the order of refusal codes.
  if (caps.interior_max_entries < 3) return fail(err::nodes_too_small);
  // A key must hold at least one byte, and its suffix in a duplicates index.
  if (key_length > max_key_length || key_length == 0 || (duplicates != 0 && key_length < 4)) {
    return fail(err::key_too_long);
  }
  if (is_refused_key_type(key_type)) return fail(err::bad_key_type);
  file_entry& e = table_[static_cast<std::size_t>(n)];
  file_header h;
  h.file_mode = mode;
  e.header = h;
  e.file_number = n;
  e.first_member = n;
  e.use_stamp = 0;
  if (store_name(e, name, err::index_create_refused) != 0) return error_code_;
  if (auto probe = fs_.open(e.path())) {
    (void)probe->close();
    return fail(err::index_file_exists);
  }
  if (!open_handle(e, mode, true)) return fail(err::index_create_refused);
  h.member_count = static_cast<std::uint16_t>(further_members);
  h.member_number = 0;
  h.node_size = node_size;
  h.leaf_capacity = caps.leaf_capacity;
  h.interior_capacity = caps.interior_capacity;
  h.leaf_max_entries = caps.leaf_max_entries;
  h.interior_max_entries = caps.interior_max_entries;
  h.key_length = key_length;
  h.key_type = key_type;
  h.extension_size = extension_size;
  // The header area grows with the member count and the node size.
  const std::uint32_t area = index_header_area(h.member_count, node_size);
  h.logical_end = area - 1;
  h.physical_end = h.logical_end;
  h.duplicates_flag = duplicates;
  h.format_id = format_id_value;
  h.file_kind = kind_index;
  e.header = h;
  e.state = entry_state::open;
  // Further members stay reserved with blank headers until define_member fills them in. use_file
  // on a reserved slot is fatal.
  for (int k = 1; k <= further_members; ++k) {
    auto& m = table_[static_cast<std::size_t>(n + k)];
    m.header = file_header{};
    m.first_member = n;
    m.file_number = n + k;
    m.use_stamp = 0;
    m.state = entry_state::reserved;
  }
  if (write_header_area(e, area) != 0) return error_code_;
  if (write_headers(e) != 0) return error_code_;
  e.current_node = 0;
  e.current_entry = 0;
  give_stamp(e);
  return 0;
}

int manager::define_member(file_no n, std::uint16_t key_length, std::uint8_t key_type,
                           std::uint8_t duplicates, int member) {
  clear_error();
  // Any open member number of the file may be passed; the checks that follow go through its member
  // 0.
  file_entry* found = use_file(n);
  if (found == nullptr) return error_code_;
  file_entry& first = member0(*found);
  if (first.header.file_kind != kind_index) return fail(err::wrong_file_kind);
  if (member < 1 || member > first.header.member_count) return fail(err::member_range);
  file_entry& e = table_[static_cast<std::size_t>(first.file_number + member)];
  // Only a reserved slot can be defined; an already defined member is refused as in use.
  if (e.state != entry_state::reserved) return fail(err::file_number_in_use);
  const std::uint16_t node_size = first.header.node_size;
  // Every member uses member 0's node size, so nodes from all members fit the same buffers.
  const capacities caps = index_capacities(node_size, key_length, key_type, duplicates != 0);
  if (caps.interior_max_entries < 3) return fail(err::nodes_too_small);
  if (key_length > max_key_length || key_length == 0 || (duplicates != 0 && key_length < 4)) {
    return fail(err::key_too_long);
  }
  if (is_refused_key_type(key_type)) return fail(err::bad_key_type);
  file_header h;
  // Fields that only member 0's header uses are filled with 0xFFFF and member_end_value in a
  // member's header.
  h.member_count = 0xFFFF;
  h.member_number = static_cast<std::uint16_t>(member);
  h.node_size = node_size;
  h.leaf_capacity = caps.leaf_capacity;
  h.interior_capacity = caps.interior_capacity;
  h.leaf_max_entries = caps.leaf_max_entries;
  h.interior_max_entries = caps.interior_max_entries;
  h.file_mode = 0xFFFF;
  h.key_length = key_length;
  h.key_type = key_type;
  h.extension_size = 0xFFFF;
  h.physical_end = member_end_value;
  h.logical_end = member_end_value;
  h.duplicates_flag = duplicates;
  h.format_id = format_id_value;
  h.file_kind = kind_index;
  e.header = h;
  e.use_stamp = 0;
  e.state = entry_state::open;
  e.file_number = first.file_number + member;
  e.first_member = first.file_number;
  e.handle.reset();
  e.handle_counted = false;
  // write_headers rewrites member 0's header and every further member's header at offset 64 * k.
  if (write_headers(e) != 0) return error_code_;
  e.current_node = 0;
  e.current_entry = 0;
  return 0;
}

// ---------------------------------------------------------------- open

// Checks of a freshly read member-0 header, in the order files are refused.
int manager::check_opened_headers(file_entry& e) {
  const file_header& h = e.header;
  if (h.file_kind > kind_variable) return fail(err::bad_file_kind);
  if (h.node_size > node_size_limit()) return fail(err::node_size_too_large);
  if (h.format_id != format_id_value) return fail(err::bad_format_id);
  if (h.key_length > max_key_length) return fail(err::key_too_long);
  // update_flag_refused is matched before the member checks. Any other nonzero update flag is
  // refused two lines further down.
  if (h.update_flag == update_flag_refused) return fail(err::update_flag_63);
  if (h.member_count > max_members || h.member_number > 0) return fail(err::member_range);
  if (h.update_flag != 0 || (h.member_count > 0 && h.file_kind != kind_index)) {
    return fail(err::update_flag_set);
  }
  if (is_refused_key_type(h.key_type)) return fail(err::bad_key_type);
  // Values that would make records or nodes unusable.
  if (h.file_kind == kind_fixed &&
      (h.record_length < 5 || h.record_length > max_record_length)) {
    return fail(err::record_too_short);
  }
  // Index and variable-length files both hold trees, so each is checked against its own node size.
  if (h.file_kind != kind_fixed) {
    const int rc = check_index_geometry(h, h.node_size);
    if (rc != 0) return fail(rc);
  }
  return 0;
}

int manager::open_file(file_no n, std::string_view name, std::uint16_t mode,
                       pair_journal* journal, int journal_slot) {
  clear_error();
  if (n < 0 || n >= table_size()) return fail(err::file_number_range);
  file_entry& e = table_[static_cast<std::size_t>(n)];
  if (e.state != entry_state::free_slot) return fail(err::file_number_in_use);
  // The journal is attached before the first read, so file_io overlays its staged bytes on the
  // header reads. give_up detaches it again.
  e.journal = journal;
  e.journal_slot = journal_slot;
  // MODE_ONE is dropped when read-only is asked for as well.
  if ((mode & MODE_ONE) != 0 && (mode & MODE_READ_ONLY) != 0) {
    mode = static_cast<std::uint16_t>(mode & ~MODE_ONE);
  }
  e.header = file_header{};
  e.file_number = n;
  e.first_member = n;
  if (store_name(e, name, err::open_refused) != 0) return error_code_;
  e.use_stamp = 0;
  if (!open_handle(e, mode, false)) return fail(err::open_refused);
  // The slot's state stays free_slot until all members are checked, so give_up only has to close
  // the handle.
  auto give_up = [&](int code) {
    (void)close_handle(e);
    e.journal = nullptr;
    return fail(code);
  };
  header_bytes raw{};
  if (read_at(e, 0, raw) != 0) return give_up(error_code_);
  e.header = decode_header(raw.data(), raw.size());
  if (check_opened_headers(e) != 0) return give_up(error_code_);
  // Further members: their slots must be free before their headers are
  // taken in, so that no other open file's entry is overwritten.
  const int members = e.header.file_kind == kind_index ? e.header.member_count : 0;
  if (!slot_range_ok(n, n + members)) return give_up(err::file_number_range);
  for (int k = 1; k <= members; ++k) {
    if (table_[static_cast<std::size_t>(n + k)].state != entry_state::free_slot) {
      return give_up(err::file_number_in_use);
    }
  }
  std::vector<file_header> further(static_cast<std::size_t>(members));
  for (int k = 1; k <= members; ++k) {
    // The header of member k starts at byte 64 * k.
    if (read_at(e, static_cast<position>(64 * k), raw) != 0) return give_up(error_code_);
    const file_header h = decode_header(raw.data(), raw.size());
    if (is_refused_key_type(h.key_type)) return give_up(err::bad_key_type);
    // A header out of place refuses the open.
    if (h.member_number != k) return give_up(err::member_range);
    if (h.key_length > max_key_length) return give_up(err::key_too_long);
    const int rc = check_index_geometry(h, e.header.node_size);
    if (rc != 0) return give_up(rc);
    further[static_cast<std::size_t>(k - 1)] = h;
  }
  // Adding MODE_VARIABLE makes a variable file's open mode match its stored mode when nothing else
  // differs.
  if (e.header.file_kind == kind_variable) mode = static_cast<std::uint16_t>(mode | MODE_VARIABLE);
  for (int k = 0; k <= members; ++k) {
    auto& m = table_[static_cast<std::size_t>(n + k)];
    if (k > 0) {
      m.header = further[static_cast<std::size_t>(k - 1)];
      m.handle.reset();
      m.handle_counted = false;
      m.use_stamp = 0;
    }
    m.file_number = n + k;
    m.first_member = n;
    m.current_node = 0;
    m.current_entry = 0;
    m.serial_field = 0;
    m.state = entry_state::open;
  }
  // The open mode is stored in member 0's header and written back unless the file is opened
  // read-only.
  if (mode != e.header.file_mode) {
    e.header.file_mode = mode;
    if ((mode & MODE_READ_ONLY) == 0 && write_headers(e) != 0) {
      const int rc = error_code_;
      // The slots were already marked open, so they are freed again before giving up.
      free_members(e);
      return give_up(rc);
    }
  }
  give_stamp(e);
  return 0;
}

// ---------------------------------------------------------------- close

int manager::close_file(file_no n) {
  clear_error();
  if (n < 0 || n >= table_size()) return fail(err::file_number_range);
  file_entry& e = table_[static_cast<std::size_t>(n)];
  if (e.state == entry_state::free_slot) return fail(err::file_not_open);
  // Only member 0 closes a file; a further member's number is refused.
  if (e.first_member != n) return fail(err::member_range);
  // A parked file was synced and closed when it was parked, so only its slots are freed.
  if (e.state == entry_state::parked) {
    free_members(e);
    return 0;
  }
  const int members = e.header.file_kind == kind_index ? e.header.member_count : 0;
  int result = 0;
  if (e.header.file_kind != kind_fixed) {
    result = release_buffers(*this, n, n + members, e.header.update_flag == 0);
  }
  // Freeing leaves the headers in the table entries, so write_headers below still writes every
  // member's header.
  free_members(e);
  // The update flag is cleared on disk only after the buffers were released without error.
  if (result == 0 && e.header.update_flag != 0) {
    e.header.update_flag = 0;
    result = write_headers(e);
  }
  // The handle is given up even when a write failed, so that the count of
  // counted handles stays right.
  if (!close_handle(e) && result == 0) result = fail(err::close_refused);
  // error_code_ ends as the first failure's code.
  if (result != 0) error_code_ = static_cast<std::uint16_t>(result);
  return result;
}

// ---------------------------------------------------------------- headers

int manager::read_headers(file_entry& e) {
  file_entry& first = member0(e);
  // One read for member 0 and the members it had so far; a header that now
  // declares other members has the rest read one by one.
  const int known = first.header.file_kind == kind_index ? first.header.member_count : 0;
  // A single read covers member 0 and the members known before. For example, with known 2 it reads
  // 3 headers; if the new header declares 4 members, members 3 and 4 are read one at a time.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(header_size) * (known + 1));
  if (read_at(first, 0, raw) != 0) return error_code_;
  first.header = decode_header(raw.data(), header_size);
  if (first.header.file_kind != kind_index) return 0;
  header_bytes one{};
  // Members past the table's end are not read.
  for (int k = 1; k <= first.header.member_count && first.file_number + k < table_size(); ++k) {
    const std::uint8_t* at = raw.data() + static_cast<std::size_t>(header_size) * k;
    if (k > known) {
      if (read_at(first, static_cast<position>(64 * k), one) != 0) return error_code_;
      at = one.data();
    }
    table_[static_cast<std::size_t>(first.file_number + k)].header = decode_header(at, header_size);
  }
  return 0;
}

int manager::write_headers(file_entry& e) {
  file_entry& first = member0(e);
  const int members = first.header.file_kind == kind_index ? first.header.member_count : 0;
  // Headers of members past the table's end are not written.
  for (int k = 0; k <= members && first.file_number + k < table_size(); ++k) {
    const header_bytes raw =
        encode_header(table_[static_cast<std::size_t>(first.file_number + k)].header);
    if (write_at(first, static_cast<position>(64 * k), raw) != 0) return error_code_;
  }
  return 0;
}

// ---------------------------------------------------------------- transfers

int manager::file_io(io_direction dir, file_entry& e, position pos, std::span<std::uint8_t> buf) {
  file_entry& first = member0(e);
  pair_journal* journal = first.journal;
  const std::uint64_t end = static_cast<std::uint64_t>(pos) + buf.size();
  // Every write drops overlapping cached nodes, journaled or not, so a later read never returns
  // stale bytes.
  if (dir == io_direction::write) forget_cached(first.file_number, pos, buf.size());
  if (dir == io_direction::write && journal != nullptr) {
    // A pair with a journal changes only inside an exclusive hold, through it.
    if (!journal->held_exclusive()) return fail(err::journal_write_failed);
    // Staged bytes do not reach the disk here; only the known size and the position move.
    journal->stage(first.journal_slot, pos, buf);
    if (first.known_size != UINT64_MAX) first.known_size = std::max(first.known_size, end);
    first.file_position = static_cast<std::uint32_t>(end);
    return 0;
  }
  // Without a handle the position is marked unknown and the transfer is refused.
  if (!first.handle) {
    first.file_position = no_file_position;
    return fail(err::seek_failed);
  }
  const bool cached = dir == io_direction::read && cacheable(first, pos, buf.size());
  if (cached) {
    const cached_node& c = node_cache_[cache_slot(first.file_number, pos)];
    // A hit needs the same file, position and length and the file's current epoch. Entries from an
    // older epoch are ignored.
    if (c.file == first.file_number && c.pos == pos && c.bytes.size() == buf.size() &&
        c.epoch == cache_epoch_[static_cast<std::size_t>(first.file_number)]) {
      std::copy(c.bytes.begin(), c.bytes.end(), buf.begin());
      first.file_position = static_cast<std::uint32_t>(end);
      return 0;
    }
  }
  if (dir == io_direction::read) {
    const long got = first.handle->read_at(pos, buf);
    // A negative count from read_at is treated as 0 bytes read.
    std::size_t valid = got < 0 ? 0 : static_cast<std::size_t>(got);
    if (got >= 0 && journal != nullptr) {
      // The journal's staged bytes are laid over what was read and can extend the valid count.
      valid = journal->overlay(first.journal_slot, pos, buf, valid);
    }
    if (got < 0 || valid != buf.size()) {
      first.file_position = no_file_position;
      return fail(err::short_read);
    }
    // The cache is filled only after a complete read.
    if (cached) {
      cached_node& c = node_cache_[cache_slot(first.file_number, pos)];
      c.file = first.file_number;
      c.pos = pos;
      c.epoch = cache_epoch_[static_cast<std::size_t>(first.file_number)];
      c.bytes.assign(buf.begin(), buf.end());
    }
  } else {
    const long put = first.handle->write_at(pos, buf);
    if (put < 0 || static_cast<std::size_t>(put) != buf.size()) {
      first.file_position = no_file_position;
      // After a failed write the file size is no longer known.
      first.known_size = UINT64_MAX;
      return fail(err::short_write);
    }
    if (first.known_size != UINT64_MAX) first.known_size = std::max(first.known_size, end);
  }
  // The position is the end of the transfer, kept in 32 bits.
  first.file_position = static_cast<std::uint32_t>(end);
  return 0;
}

int manager::read_at(file_entry& e, position pos, std::span<std::uint8_t> out) {
  return file_io(io_direction::read, e, pos, out);
}

int manager::write_at(file_entry& e, position pos, std::span<const std::uint8_t> in) {
  // file_io does not write through the span; the cast only shares its signature.
  return file_io(io_direction::write, e, pos,
                 std::span<std::uint8_t>(const_cast<std::uint8_t*>(in.data()), in.size()));
}

// ---------------------------------------------------------------- growth

position manager::extend_file(file_entry& e, std::uint32_t n) {
  file_entry& first = member0(e);
  file_header& h = first.header;
  // The result is the first offset of the new space, or 0 on overflow. For example, with
  // logical_end 1023 and n = 512, logical_end becomes 1535 and 1024 is returned.
  const std::uint32_t old = h.logical_end;
  const std::uint64_t sum = static_cast<std::uint64_t>(old) + n;
  if (sum > 0xFFFFFFFFull) {
    // The logical end stays where it was: nothing was allocated.
    fail(err::file_too_large);
    return 0;
  }
  h.logical_end = static_cast<std::uint32_t>(sum);
  if (h.logical_end <= h.physical_end) return old + 1;
  // When n is at least the extension size, allocation follows the logical end exactly and nothing
  // is filled.
  if (h.extension_size <= n) {
    h.physical_end = h.logical_end;
    return old + 1;
  }
  const std::uint32_t old_physical = h.physical_end;
  // For example, with extension_size 4096 a physical end below 4095 becomes 4095. Otherwise it
  // grows by 4096, or falls back to the logical end if that would pass 32 bits.
  if (h.physical_end < static_cast<std::uint32_t>(h.extension_size) - 1) {
    h.physical_end = h.extension_size - 1u;
  } else {
    const std::uint64_t grown = static_cast<std::uint64_t>(h.physical_end) + h.extension_size;
    h.physical_end = grown > 0xFFFFFFFFull ? h.logical_end : static_cast<std::uint32_t>(grown);
  }
  if (h.logical_end > h.physical_end) {
    h.physical_end = h.logical_end;
    return old + 1;
  }
  // Space grown into but not yet used holds 0xFF (changing this changes the
  // file format).
  std::array<std::uint8_t, fill_block> fill;
  fill.fill(0xFF);
  std::uint64_t at = static_cast<std::uint64_t>(old_physical) + 1;
  const std::uint64_t end = static_cast<std::uint64_t>(h.physical_end) + 1;
  while (at < end) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(fill_block, end - at));
    // A failed fill write does not fail the allocation: the error is cleared and the physical end
    // is pulled back to the logical end.
    if (write_at(first, static_cast<position>(at), std::span(fill.data(), chunk)) != 0) {
      clear_error();
      h.physical_end = h.logical_end;
      return old + 1;
    }
    at += chunk;
  }
  return old + 1;
}

int manager::check_writable(file_entry& e) {
  // Read-only is decided by member 0's mode for every member.
  if ((member0(e).header.file_mode & MODE_READ_ONLY) != 0) return fail(err::read_only);
  return 0;
}

// Journaled files are skipped. Every other handle is synced even after a failure, and the result
// is false if any sync failed.
bool manager::flush_all() {
  bool ok = true;
  for (auto& e : table_) {
    if (e.handle && e.journal == nullptr && !e.handle->sync()) ok = false;
  }
  return ok;
}

// The message goes to output_ when one is set and to stdout otherwise. The handler is called, and
// then fatal_error is thrown, so callers never continue past this call.
void manager::fatal_stop(int code) {
  std::string text(fatal_text_before);
  text += std::to_string(code);
  text += fatal_text_after;
  if (output_) {
    output_(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (fatal_handler_) fatal_handler_(code);
  throw fatal_error(code);
}

}  // namespace keyfile
