/*
 * Rebuilds a pair's index file from its data file, replacing it only after every check passes.
 * rebuild_pair takes the pair's exclusive lock and reads both files whole. It refuses a data file
 * with findings. build_index then adds the keys of each live record through the manager into an
 * aside file, reads that file back and removes it. The new image is padded to the old length,
 * checked together with the data, and limited to one journal transaction. It replaces the old
 * index through the journal after a synced .BAK copy is made, or by rename when there was no
 * index. The lock is released on every return.
 */
#include "tools/kfutil_rebuild.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/journal.h"
#include "keyfile/key_build.h"
#include "keyfile/key_insert.h"
#include "keyfile/manager.h"
#include "keyfile/posix_file_system.h"
#include "tools/kfutil_check.h"
#include "tools/kfutil_pair.h"
#include "tools/kfutil_text.h"

namespace kfutil {

namespace {

// Both journal.attach and the exclusive lock wait up to this long.
constexpr int lock_wait_ms = 10000;
// Passed to start_files as the manager's count of node buffers.
constexpr int node_buffers = 6;
// The largest index the journal takes as one transaction (its frame limit).
constexpr std::size_t max_index_bytes = std::size_t{1} << 24;

std::string say_error(int code) {
  return "error " + std::to_string(code) + " (" + std::string(keyfile::code_meaning(code)) + ")";
}

// Node size of the old index when its header tells a usable one, else the
// door's 512 bytes.
std::uint16_t node_size_of(const pair_image& image) {
  // A header is used only when it is an index header with a node size from 128 to 4096 in steps of
  // 128. For example, 1024 is kept, while 100 or 4224 falls back to 512.
  if (image.index) {
    if (auto h = member_header(image.index->bytes, 0)) {
      if (h->file_kind == keyfile::kind_index && h->node_size >= 128 && h->node_size <= 4096 &&
          h->node_size % 128 == 0) {
        return h->node_size;
      }
    }
  }
  return 512;
}

// Builds the index file of `def` for the records of `data` at `live` into
// `path` with the manager, and returns its bytes; nothing with `why` set.
std::optional<byte_vector> build_index(keyfile::file_system& fs, const keyfile::file_def& def,
                                       const byte_vector& data,
                                       const std::vector<std::uint32_t>& live,
                                       std::uint16_t node_size, const std::string& path,
                                       progress_line& progress, std::string& why) {
  // The lambda stops the manager and removes the aside file, so a failed build leaves no partial
  // file behind; it returns nothing, as build_index does.
  keyfile::manager m(fs);
  const int k = def.index_count();
  auto fail = [&](const std::string& text) {
    why = text;
    m.stop();
    (void)fs.remove(path);
    return std::nullopt;
  };
  // Removes an aside file that a stopped rebuild may have left.
  if (fs.exists(path) && !fs.remove(path)) return fail("cannot remove the old " + path);
  // Asks for one more file than there are indexes, with the node size given in 128-byte sectors;
  // for example, 512 bytes gives 4.
  int r = m.start_files(node_buffers, k + 1, node_size / 128);
  if (r != 0) return fail("the manager cannot start: " + say_error(r));
  const keyfile::index_def& d0 = def.index_defs[0];
  // Member 0 is made with the file; the k-1 further members are then defined in the definition's
  // order, each under its own index number.
  r = m.create_index_file(0, path, d0.key_length, static_cast<std::uint8_t>(d0.key_type),
                          static_cast<std::uint8_t>(d0.duplicates), k - 1, def.index_extension,
                          def.index_mode);
  for (int i = 1; r == 0 && i < k; ++i) {
    const keyfile::index_def& d = def.index_defs[static_cast<std::size_t>(i)];
    r = m.define_member(0, d.key_length, static_cast<std::uint8_t>(d.key_type),
                        static_cast<std::uint8_t>(d.duplicates), i);
  }
  if (r != 0) return fail("cannot create " + path + ": " + say_error(r));
  std::vector<keyfile::key_spec> specs;
  for (const keyfile::index_def& d : def.index_defs) {
    specs.push_back(keyfile::key_spec_from(d, def.record_length));
  }
  std::array<std::uint8_t, keyfile::max_key_length> key{};
  std::uint64_t done = 0;
  // Records are visited in file order. A negative key length aborts the whole build, while 0 means
  // the record has no key in that index and is skipped.
  for (std::uint32_t pos : live) {
    const std::span<const std::uint8_t> record(data.data() + pos, def.record_length);
    for (int i = 0; i < k; ++i) {
      const int n = keyfile::build_key_from(specs[static_cast<std::size_t>(i)], record, pos, key);
      if (n < 0) return fail("index " + def.index_defs[static_cast<std::size_t>(i)].index_name +
                             ": its segments cannot build keys from these records");
      if (n == 0) continue;
      r = keyfile::add_key(m, i, std::span(key.data(), static_cast<std::size_t>(n)), pos);
      // key_exists means two live records share a key of a unique index; the hex key in the
      // message lets the user find them.
      if (r == keyfile::err::key_exists) {
        return fail("the record at " + std::to_string(pos) + " has the key " +
                    to_hex(key.data(), static_cast<std::size_t>(n)) + " of index " +
                    def.index_defs[static_cast<std::size_t>(i)].index_name +
                    " (unique) that an earlier record has too");
      }
      if (r != 0) return fail("adding a key to " + path + ": " + say_error(r));
    }
    progress.update(++done, live.size());
  }
  // The manager is closed and stopped before the file is read back. The aside file is removed
  // whether or not the read succeeds.
  r = m.close_file(0);
  m.stop();
  if (r != 0) return fail("closing " + path + ": " + say_error(r));
  auto image = read_file_image(fs, path);
  (void)fs.remove(path);
  if (!image) return fail("cannot read back " + path);
  return std::move(image->bytes);
}

// Writes a synced copy of `bytes` to `path`.
bool write_backup(keyfile::file_system& fs, const std::string& path, const byte_vector& bytes) {
  // The whole image is written at offset 0 and synced, and empty bytes skip the write. close is
  // called even after a failed write. The directory is synced last, so the name is durable too.
  auto f = fs.create(path);
  if (!f) return false;
  const bool ok = (bytes.empty() || f->write_at(0, bytes) == static_cast<long>(bytes.size())) &&
                  f->sync();
  return f->close() && ok && fs.sync_directory(path);
}

}  // namespace

int rebuild_pair(const keyfile::file_def& def, keyfile::file_system& fs, std::ostream& out,
                 std::ostream& err, progress_line& progress) {
  const std::string base = def.base_name;
  if (def.index_count() == 0) {
    err << "kfutil: rebuild: " << base << " has no indexes\n";
    return 1;
  }
  keyfile::pair_journal journal(fs, base + ".DAT", base + ".IDX");
  // The lock is exclusive, so no reader or writer sees the index while it is replaced.
  int r = journal.attach(lock_wait_ms);
  if (r == 0) r = journal.lock(keyfile::lock_kind::exclusive, lock_wait_ms);
  if (r != 0) {
    err << "kfutil: rebuild: " << journal.path() << ": " << say_error(r) << "\n";
    return 1;
  }
  // Releases the journal lock on every return from here on, success or failure.
  struct unlock_at_end {
    keyfile::pair_journal& j;
    ~unlock_at_end() { j.unlock(); }
  } unlock{journal};

  const pair_image image = read_pair_image(fs, def);
  if (!image.data) {
    err << "kfutil: rebuild: " << base << ".DAT cannot be read\n";
    return 1;
  }
  // A data file with findings stops the rebuild before anything on disk is touched.
  const check_report data_report = check_image(def, image, true);
  if (!data_report.findings.empty()) {
    err << "kfutil: rebuild: " << image.data->name
        << " is damaged; indexes are rebuilt only from a sound data file:\n";
    for (const std::string& f : data_report.findings) err << "  " << f << "\n";
    return 1;
  }
  std::string why;
  auto live = live_records(image.data->bytes, def.record_length, why);
  if (!live) {
    err << "kfutil: rebuild: " << image.data->name << ": " << why << "\n";
    return 1;
  }
  // The aside file lives beside the pair under its base name.
  const std::string aside = base + ".RBX";
  auto built = build_index(fs, def, image.data->bytes, *live, node_size_of(image), aside, progress,
                           why);
  progress.finish();
  if (!built) {
    err << "kfutil: rebuild: " << why << "; the pair is unchanged\n";
    return 1;
  }
  byte_vector fresh = std::move(*built);
  // A shorter index keeps the old file's length as unused space (0xFF),
  // since the journal writes over the file and never shortens it.
  const std::size_t old_size = image.index ? image.index->bytes.size() : 0;
  // For example, with an old index of 4096 bytes and a fresh one of 2048, the header word at byte
  // 32 becomes 4095, and 2048 bytes of 0xFF are appended.
  if (fresh.size() < old_size) {
    keyfile::put_le32(fresh.data() + 32, static_cast<std::uint32_t>(old_size - 1));
    fresh.resize(old_size, 0xFF);
  }
  pair_image rebuilt{image.data, file_image{base + ".IDX", fresh}};
  // The padded image is checked against the data exactly as it will stand on disk, before it is
  // written.
  const check_report report = check_image(def, rebuilt, false);
  if (!report.findings.empty()) {
    err << "kfutil: rebuild: the new index does not check clean; the pair is unchanged:\n";
    for (const std::string& f : report.findings) err << "  " << f << "\n";
    return 1;
  }
  // Checked after the padding, since the padded size is what the journal must write.
  if (fresh.size() > max_index_bytes) {
    err << "kfutil: rebuild: the new index of " << fresh.size()
        << " bytes is larger than one journal transaction takes (" << max_index_bytes
        << "); the pair is unchanged\n";
    return 1;
  }
  std::string index_name = base + ".IDX";
  std::string backup;
  // The name found on disk is kept, whatever its case, and the backup is written before the
  // journal stages the new image. commit then checkpoint apply it to the index file.
  if (image.index) {
    index_name = image.index->name;
    backup = index_name + ".BAK";
    if (!write_backup(fs, backup, image.index->bytes)) {
      err << "kfutil: rebuild: cannot write the backup " << backup
          << " (disk full or read-only?); the pair is unchanged\n";
      return 1;
    }
    journal.stage(1, 0, fresh);
    r = journal.commit(true);
    if (r == 0) r = journal.checkpoint();
  } else {
    // No index file at all: nothing can be using one; it is made whole and
    // synced before its name appears.
    r = write_backup(fs, aside, fresh) ? 0 : keyfile::err::short_write;
    if (r == 0 && !fs.rename(aside, index_name)) r = keyfile::err::short_write;
    if (r == 0 && !fs.sync_directory(index_name)) r = keyfile::err::short_write;
  }
  // When the journal path fails, the message points the user to the backup copy of the old index.
  if (r != 0) {
    err << "kfutil: rebuild: writing the new index failed: " << say_error(r)
        << (image.index ? "; the old index is in " + backup : std::string()) << "\n";
    return 1;
  }
  // Entry counts come from the check of the rebuilt image, not from the build loop.
  out << base << ": indexes rebuilt from " << live->size() << " records";
  for (std::size_t i = 0; i < report.index_entries.size(); ++i) {
    out << "; " << def.index_defs[i].index_name << " " << report.index_entries[i] << " entries";
  }
  if (!backup.empty()) out << "; the old index is kept as " << backup;
  out << "\n";
  return 0;
}

}  // namespace kfutil
