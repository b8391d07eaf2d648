// manager: the context object of the keyed-file manager, and its file layer.
//
// One `manager` holds every piece of the manager's state: the file table,
// the node buffer pool, `error_code`, the use stamps, the count of counted
// handles, `last_serial`, the fatal-stop handler and output sink. There is
// no global state; several managers may live side by side (tests do).
//
// The ISAM layer builds on this object: it either owns a `manager` or holds
// a `manager&`, keeps its own per-slot tables beside it (sized by
// table_size()), starts it with start_files() from isam_init and stops it
// with stop() from isam_close_all after closing its files.
//
// File numbers name slots of the file table. A data file takes one slot; an
// index file opened at number n with m further members takes n .. n + m, and
// member k is file number n + k. Operations on an index name the member's
// own number; the DOS handle, the name and the growth belong to member 0.
//
// Conventions of every operation below: the create/define/open/close and
// start operations first set error_code() to 0; every failure sets it to
// the failure's code; operations returning int return 0 or that code.
// Internal inconsistencies end in fatal_stop(), which never returns (it
// throws keyfile::fatal_error once the installed handler has run, if that
// handler itself returns).
//
// Ownership: the manager owns its file table, its node buffers and the
// `file` objects of open files. The file_system passed in is borrowed and
// must outlive the manager. Pointers to file_entry stay valid until stop().
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "keyfile/file_header.h"
#include "keyfile/file_system.h"
#include "keyfile/node_pool.h"
#include "keyfile/types.h"

namespace keyfile {

class pair_journal;

inline constexpr std::uint32_t no_file_position = 0xFFFFFFFFu;  // file_position invalid
inline constexpr std::uint32_t member_end_value = 0xFFFFFFFFu;  // ends in members 1..31
inline constexpr int max_table_size = 20;
inline constexpr int counted_handle_limit = 5;
inline constexpr std::size_t path_capacity = 64;  // 63 characters and a terminator
inline constexpr std::uint16_t fill_block = 512;  // growth fills in blocks of this size
// Slots of the read cache of index nodes, and the largest node it keeps.
inline constexpr std::size_t node_cache_slots = 4096;
inline constexpr std::size_t node_cache_largest = 4096;

// "\nKestrix fatal error #%d.\n" followed by fourteen bell characters.
inline constexpr std::string_view fatal_text_before = "\nKestrix fatal error #";
inline constexpr std::string_view fatal_text_after =
    ".\n\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07\x07";

enum class entry_state : std::uint8_t { free_slot, open, parked, reserved };
enum class io_direction : std::uint8_t { read = 0, write = 1 };

// One slot of the file table (memory only).
struct file_entry {
  file_header header;                       // this member's 64-byte header image
  std::array<char, path_capacity> path_name{};  // zero-terminated, member 0 / data file
  std::uint32_t file_position = no_file_position;  // where the handle stands
  position current_node = 0;                // walk position of an index member
  file_no file_number = 0;
  file_no first_member = 0;                 // file number of member 0 of this file
  std::uint16_t use_stamp = 0;              // 0 = none
  std::uint16_t current_entry = 0;
  std::uint16_t serial_field = 0;           // offset + 1 of the serial field, 0 none
  entry_state state = entry_state::free_slot;
  std::unique_ptr<file> handle;             // member 0 / data file only
  bool handle_counted = false;              // handle counts against the limit
  // Member 0 / data file: the journal of the pair the file belongs to, when
  // the ISAM layer attached one (writes are then staged in it, see
  // journal.h), and which of the pair's files this is.
  pair_journal* journal = nullptr;
  int journal_slot = 0;
  // Member 0 / data file: the file's size as last seen (staged writes
  // included); UINT64_MAX when it must be asked for.
  std::uint64_t known_size = UINT64_MAX;

  [[nodiscard]] std::string path() const;   // path_name as a string
};

// Thrown by fatal_stop() when no handler ends the run.
class fatal_error : public std::runtime_error {
 public:
  explicit fatal_error(int code);
  [[nodiscard]] int code() const { return code_; }

 private:
  int code_;
};

class manager {
 public:
  using output_sink = std::function<void(std::string_view)>;
  using fatal_handler = std::function<void(int code)>;

  // Requires: `fs` outlives the manager.
  explicit manager(file_system& fs);
  ~manager();  // closes remaining handles quietly; writes nothing
  manager(const manager&) = delete;
  manager& operator=(const manager&) = delete;

  // ---- start and stop ---------------------------------------------------
  // start_files(buffers, slots, sectors): errors 11 (buffers < 3, sectors < 1,
  // slots < 0), 125 (already started), 10 (allocation failed).
  [[nodiscard]] int start_files(int buffers, int slots, int sectors);
  [[nodiscard]] bool started() const { return started_; }
  // Releases the file table and the node buffers; table size becomes 0. Any
  // handle still open is closed without writing. Call close_file first.
  void stop();

  // ---- files -------------------------------------------------------------
  // Errors: 22, 46, 21 (record length < 5 or > 65408), 20, 19, 17 (also for a
  // name of more than 63 characters), and those of the header writes.
  [[nodiscard]] int create_data_file(file_no n, std::string_view name,
                                     std::uint16_t record_length,
                                     std::uint16_t extension_size, std::uint16_t mode);
  // Errors: 23, 22, 46, 20, 45, 52, 18, 16 (also for a name of more than 63
  // characters), and those of the header writes.
  [[nodiscard]] int create_index_file(file_no n, std::string_view name,
                                      std::uint16_t key_length, std::uint8_t key_type,
                                      std::uint8_t duplicates, int further_members,
                                      std::uint16_t extension_size, std::uint16_t mode);
  // Errors: those of use_file, 48, 23, 46, 20, 45, 52, header writes.
  [[nodiscard]] int define_member(file_no n, std::uint16_t key_length, std::uint8_t key_type,
                                  std::uint8_t duplicates, int member);
  // Errors: 22, 46, 12 (also for a name of more than 63 characters), 36/35
  // (header read), 13, 40, 43, 45, 15, 23, 14, 52, 20/21 (header values that
  // would make nodes or records unusable), header writes.
  // With a `journal`, the file is one of that pair (`journal_slot` 0 data,
  // 1 index) from the start: a header write of the open is staged in it.
  [[nodiscard]] int open_file(file_no n, std::string_view name, std::uint16_t mode,
                              pair_journal* journal = nullptr, int journal_slot = 0);
  // Whether the open file's size agrees with its header: a data file or
  // index must reach at least its logical end. 0 or 63 (or the size error).
  [[nodiscard]] int check_size(file_no n);
  // Errors: 22, 26, 23, node writes, header writes, 24. Fatal 206.
  [[nodiscard]] int close_file(file_no n);

  // The open entry of file number n (stamped as just used), or nullptr with
  // error_code set: 47, 22, 26, 38. Fatal 222 on a reserved entry.
  [[nodiscard]] file_entry* use_file(file_no n);
  // The entry of slot n without any side effect, or nullptr outside the table.
  [[nodiscard]] const file_entry* peek(file_no n) const;
  // The entry of slot n, no checks and no stamp. Requires: 0 <= n < table_size().
  [[nodiscard]] file_entry& entry_at(file_no n) { return table_[static_cast<std::size_t>(n)]; }
  // Member 0 of the file that entry `e` belongs to.
  [[nodiscard]] file_entry& member0(file_entry& e);

  // Header transfers of the whole file `e` belongs to (all members).
  [[nodiscard]] int read_headers(file_entry& e);
  [[nodiscard]] int write_headers(file_entry& e);

  // Moves `buf.size()` bytes between the file of `e` (through member 0's
  // handle, by positional I/O) and `buf`. Errors 35 (no handle), 36 (short
  // read), 37 (short write), 62 (a write to a file whose pair journal is
  // not held exclusively). With a journal attached, writes are staged in it
  // and reads see them.
  [[nodiscard]] int file_io(io_direction dir, file_entry& e, position pos,
                            std::span<std::uint8_t> buf);
  [[nodiscard]] int read_at(file_entry& e, position pos, std::span<std::uint8_t> out);
  [[nodiscard]] int write_at(file_entry& e, position pos, std::span<const std::uint8_t> in);

  // Grows the file of `e` by n bytes: the position of the first new byte, or 0
  // (error 39 past 4 GB). The caller writes the headers.
  [[nodiscard]] position extend_file(file_entry& e, std::uint32_t n);
  // 0, or 54 when the file of `e` is read-only (error_code set too).
  [[nodiscard]] int check_writable(file_entry& e);

  // "Disk reset": every open file's data flushed to stable storage. False when
  // a flush failed (error_code is not changed). Files with a pair journal
  // are made durable by its commits instead and are skipped.
  [[nodiscard]] bool flush_all();

  // The size of the file of `e` (member 0's), kept between calls; UINT64_MAX
  // when it cannot be told.
  [[nodiscard]] std::uint64_t file_size(file_entry& e);
  // Reads the headers of the open file whose member 0 (or data file) is n
  // again from the disk, forgetting what the node read cache holds of it.
  // With `drop_nodes`, or when any header changed, the node buffers, walk
  // positions and the kept size of the file are forgotten too. 0 or the
  // read's error.
  [[nodiscard]] int reload_file(file_no n, bool drop_nodes);
  // Makes the pool hold at least n node buffers. Requires: no pointer to a
  // node buffer is in use (call between operations).
  void reserve_buffers(int n);
  // Deepest descent from a root seen so far (levels, root = 1).
  [[nodiscard]] int deepest_descent() const { return deepest_; }
  void note_descent(int levels) { deepest_ = std::max(deepest_, levels); }

  // Prints the fatal message to the output sink, calls the fatal handler, and
  // throws fatal_error(code) if the handler returns.
  [[noreturn]] void fatal_stop(int code);

  // ---- manager-wide values -------------------------------------------------
  [[nodiscard]] int error_code() const { return error_code_; }
  void clear_error() { error_code_ = 0; }
  // Sets error_code to `code` and returns it.
  int fail(int code) {
    error_code_ = static_cast<std::uint16_t>(code);
    return code;
  }
  [[nodiscard]] std::uint32_t last_serial() const { return last_serial_; }
  void set_last_serial(std::uint32_t v) { last_serial_ = v; }
  [[nodiscard]] int table_size() const { return static_cast<int>(table_.size()); }
  [[nodiscard]] int sectors_per_node() const { return sectors_; }
  [[nodiscard]] int node_size_limit() const { return sectors_ * 128; }
  [[nodiscard]] int open_handles() const { return open_handles_; }
  [[nodiscard]] std::uint16_t stamp_counter() const { return stamp_counter_; }
  void set_stamp_counter(std::uint16_t v) { stamp_counter_ = v; }  // tests only
  [[nodiscard]] node_pool& pool() { return pool_; }
  [[nodiscard]] file_system& files() { return fs_; }

  void set_output(output_sink sink) { output_ = std::move(sink); }
  void set_fatal_handler(fatal_handler handler) { fatal_handler_ = std::move(handler); }

 private:
  [[nodiscard]] bool open_handle(file_entry& e, std::uint16_t mode, bool create);
  [[nodiscard]] bool close_handle(file_entry& e);
  [[nodiscard]] bool park_least_recent();
  // The read cache of clean index nodes (see node_cache_).
  [[nodiscard]] bool cacheable(const file_entry& first, position pos, std::size_t size) const;
  [[nodiscard]] std::size_t cache_slot(file_no n, position pos) const;
  void forget_cached(file_no n, position pos, std::size_t size);
  void forget_cached_file(file_no n);
  void give_stamp(file_entry& e);
  void renumber_stamps();
  [[nodiscard]] bool slot_range_ok(file_no first, file_no last) const;
  [[nodiscard]] int store_name(file_entry& e, std::string_view name, int refusal);
  [[nodiscard]] int write_header_area(file_entry& e, std::uint32_t bytes);
  [[nodiscard]] int check_opened_headers(file_entry& e);
  void free_members(file_entry& e);

  file_system& fs_;
  std::vector<file_entry> table_;
  node_pool pool_;
  std::uint16_t error_code_ = 0;
  std::uint16_t open_handles_ = 0;
  std::uint16_t stamp_counter_ = 0;
  int sectors_ = 0;
  bool started_ = false;
  std::uint32_t last_serial_ = 0;
  int deepest_ = 0;
  // A read cache below the node buffers: clean images of index nodes of
  // pairs with a journal, by file and position, read while no change is
  // staged. Every write through file_io forgets what it overlaps, and
  // reload_file forgets a file's nodes whenever another process may have
  // changed it, so a slot never holds other bytes than the file. It keeps
  // the upper levels of a large tree in memory without more node buffers.
  struct cached_node {
    file_no file = -1;
    position pos = 0;
    std::uint32_t epoch = 0;  // the file's cache epoch when it was read
    std::vector<std::uint8_t> bytes;
  };
  std::vector<cached_node> node_cache_;
  // Forgetting all of a file's cached nodes moves its epoch on.
  std::array<std::uint32_t, max_table_size> cache_epoch_{};
  output_sink output_;
  fatal_handler fatal_handler_;
};

}  // namespace keyfile
