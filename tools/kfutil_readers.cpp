// kfutil's commands that only read a pair: check, info, dump and find. They
// read both files whole through the read-only open path under the pair's
// shared lock (read_snapshot), so a pair on read-only media or another
// user's reads like any other, and decode nodes with the manager's decoder.
#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/file_header.h"
#include "keyfile/journal.h"
#include "keyfile/key_build.h"
#include "tools/kfutil_check.h"
#include "tools/kfutil_cli.h"
#include "tools/kfutil_commands.h"
#include "tools/kfutil_pair.h"
#include "tools/kfutil_progress.h"
#include "tools/kfutil_text.h"

namespace kfutil::cli {

int cmd_check(const options& o, keyfile::file_system& fs, std::ostream& out, std::ostream& err) {
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
  // The pair is read under its shared lock, so that no node is half way
  // through a change; a change a stopped node left in the journal is
  // reported as such, not as damage.
  keyfile::pair_journal journal(fs, def->base_name + ".DAT", def->base_name + ".IDX");
  bool pending = false;
  const int r = journal.inspect(check_lock_wait_ms, pending);
  if (r != 0) {
    err << "kfutil: " << journal.path() << ": error " << r << " (" << keyfile::code_meaning(r)
        << ")\n";
    return exit_failed;
  }
  if (pending) {
    journal.unlock();
    out << def->base_name << ": the journal " << journal.path()
        << " holds a change a stopped process did not finish; the next use of the pair\n"
        << "finishes or undoes it (now: kfutil recover " << def->base_name << "); not checked\n";
    return exit_failed;
  }
  const pair_image image = read_pair_image(fs, *def);
  journal.unlock();
  progress_line progress(err, o.terminal && !o.quiet, "check");
  check_report rep = check_image(*def, image, false, &progress);
  progress.finish();
  for (const std::string& f : rep.findings) out << f << "\n";
  for (const std::string& f : rep.notes) out << f << "\n";
  out << def->base_name << ": " << rep.live_records << " records in use, " << rep.deleted_records
      << " deleted";
  for (std::size_t i = 0; i < rep.index_entries.size(); ++i) {
    out << "; " << def->index_defs[i].index_name << " " << rep.index_entries[i] << " entries";
  }
  out << "; " << rep.findings.size() << (rep.findings.size() == 1 ? " finding" : " findings")
      << "\n";
  return rep.findings.empty() ? exit_ok : exit_failed;
}

// The geometry a dump records: the index file's node size and each
// index's key type and duplicates flag as the file holds them.
pair_geometry geometry_of(const keyfile::file_def& def, const pair_image& image) {
  pair_geometry g;
  g.node_size = static_cast<std::uint16_t>(sectors_per_node * 128);
  for (int i = 0; i < def.index_count(); ++i) {
    const keyfile::index_def& d = def.index_defs[static_cast<std::size_t>(i)];
    index_geometry x{d.index_name, static_cast<std::uint8_t>(d.key_type),
                     static_cast<std::uint8_t>(d.duplicates)};
    if (image.index) {
      if (auto h = member_header(image.index->bytes, i)) {
        x.key_type = h->key_type;
        x.duplicates = h->duplicates_flag;
        if (i == 0) g.node_size = h->node_size;
      }
    }
    g.indexes.push_back(std::move(x));
  }
  return g;
}

// Reads the pair whole under its shared lock, through the read-only open
// path: a pair on read-only media, or another user's, reads like any other.
// False (with the message given) when a stopped process left a change in
// the journal or the lock cannot be had.
bool read_snapshot(keyfile::file_system& fs, const keyfile::file_def& def, const std::string& what,
                   std::ostream& err, pair_image& image) {
  keyfile::pair_journal journal(fs, def.base_name + ".DAT", def.base_name + ".IDX");
  bool pending = false;
  const int r = journal.inspect(check_lock_wait_ms, pending);
  if (r != 0) {
    err << "kfutil: " << what << ": " << journal.path() << ": error " << r << " ("
        << keyfile::code_meaning(r) << ")\n";
    return false;
  }
  if (pending) {
    journal.unlock();
    err << "kfutil: " << what << ": the journal " << journal.path()
        << " holds a change a stopped process did not finish; run kfutil recover "
        << def.base_name << " first\n";
    return false;
  }
  image = read_pair_image(fs, def);
  journal.unlock();
  if (!image.data) {
    err << "kfutil: " << what << ": " << def.base_name << ".DAT cannot be opened for reading\n";
    return false;
  }
  if (def.index_count() > 0 && !image.index) {
    err << "kfutil: " << what << ": " << def.base_name << ".IDX cannot be opened for reading\n";
    return false;
  }
  return true;
}

// The dump line of the record at `pos` of a data image: its bytes and its
// key in every index.
dump_line image_line(const keyfile::file_def& def, const byte_vector& data, std::uint32_t pos) {
  dump_line line;
  line.pos = pos;
  line.record.assign(data.begin() + pos, data.begin() + pos + def.record_length);
  std::array<std::uint8_t, keyfile::max_key_length> key{};
  for (const keyfile::index_def& d : def.index_defs) {
    const keyfile::key_spec layout = keyfile::key_spec_from(d, def.record_length);
    const int n = keyfile::build_key_from(layout, line.record, pos, key);
    std::optional<std::vector<std::uint8_t>> k;
    if (n > 0) k = std::vector<std::uint8_t>(key.begin(), key.begin() + n);
    line.keys.emplace_back(d.index_name, k);
  }
  return line;
}

// Whether `pos` names a live record of the data image.
bool is_live(const std::vector<std::uint32_t>& live, std::uint32_t pos) {
  return std::binary_search(live.begin(), live.end(), pos);
}

int cmd_dump(const options& o, keyfile::file_system& fs, std::ostream& out, std::ostream& err) {
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
  int index = 0;
  if (!o.index_name.empty()) {
    index = index_number(*def, o.index_name);
    if (index < 0) {
      err << "kfutil: no index named " << o.index_name << "\n";
      return exit_usage;
    }
  }
  const bool by_key = o.order == "key" && def->index_count() > 0;
  pair_image image;
  if (!read_snapshot(fs, *def, "dump", err, image)) return exit_failed;
  const byte_vector& data = image.data->bytes;
  std::string error;
  auto live = live_records(data, def->record_length, error);
  if (!live) {
    err << "kfutil: dump: " << image.data->name << ": " << error << "; run kfutil check\n";
    return exit_failed;
  }
  out << format_geometry(geometry_of(*def, image)) << "\n";
  if (!by_key) {
    for (std::uint32_t pos : *live) out << format_dump_line(image_line(*def, data, pos)) << "\n";
    return exit_ok;
  }
  auto entries = index_entries(image.index->bytes, index, error);
  if (!entries) {
    err << "kfutil: dump: index " << def->index_defs[static_cast<std::size_t>(index)].index_name
        << " is damaged (" << error << "); run kfutil check, or dump with --order data\n";
    return exit_failed;
  }
  for (const index_entry& e : *entries) {
    if (!is_live(*live, e.record)) {
      err << "kfutil: dump: index " << def->index_defs[static_cast<std::size_t>(index)].index_name
          << " names position " << e.record
          << ", which holds no record in use; run kfutil check, or dump with --order data\n";
      return exit_failed;
    }
    out << format_dump_line(image_line(*def, data, e.record)) << "\n";
  }
  return exit_ok;
}

// The search keys of a KEY argument for index `index`; a usage error
// (message given) when the argument cannot be one.
std::optional<std::vector<byte_vector>> keys_for(const keyfile::file_def& def, int index,
                                                 const std::string& arg, std::ostream& err) {
  std::string error;
  auto keys = search_keys(def.index_defs[static_cast<std::size_t>(index)], def.record_length,
                          arg, error);
  if (!keys) err << "kfutil: " << error << "\n";
  return keys;
}

// Whether an index entry's key is the search key (apart from the position
// suffix in an index with duplicates).
bool same_key(const keyfile::index_def& d, const byte_vector& entry, const byte_vector& key) {
  const std::size_t n = d.key_length - (d.duplicates ? 4u : 0u);
  return std::equal(key.begin(), key.begin() + static_cast<long>(n), entry.begin());
}

// find: every record under KEY, read-only.
int cmd_find(const options& o, keyfile::file_system& fs, std::ostream& out, std::ostream& err) {
  if (o.positional.size() != 3) {
    err << usage_text();
    return exit_usage;
  }
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
  const int index = index_number(*def, o.positional[1]);
  if (index < 0) {
    err << "kfutil: no index named " << o.positional[1] << "\n";
    return exit_usage;
  }
  auto keys = keys_for(*def, index, o.positional[2], err);
  if (!keys) return exit_usage;
  pair_image image;
  if (!read_snapshot(fs, *def, "find", err, image)) return exit_failed;
  std::string error;
  auto live = live_records(image.data->bytes, def->record_length, error);
  auto entries = live ? index_entries(image.index->bytes, index, error) : std::nullopt;
  if (!entries) {
    err << "kfutil: find: " << error << "; run kfutil check\n";
    return exit_failed;
  }
  const keyfile::index_def& d = def->index_defs[static_cast<std::size_t>(index)];
  std::size_t found = 0;
  for (const byte_vector& key : *keys) {
    for (const index_entry& e : *entries) {
      if (!same_key(d, e.key, key)) continue;
      if (!is_live(*live, e.record)) {
        err << "kfutil: find: the entry names position " << e.record
            << ", which holds no record in use; run kfutil check\n";
        return exit_failed;
      }
      out << format_dump_line(image_line(*def, image.data->bytes, e.record)) << "\n";
      ++found;
    }
    if (found != 0) break;
  }
  if (found == 0) {
    err << "kfutil: find: error " << keyfile::err::no_record << " ("
        << keyfile::code_meaning(keyfile::err::no_record, true) << "), file " << index + 1 << "\n";
    return exit_failed;
  }
  return exit_ok;
}

// Length of the deleted-record chain, following at most every record once;
// `sound` false when it leaves the records or runs in a circle.
std::uint32_t chain_length(const byte_vector& data, const keyfile::file_header& h, bool& sound) {
  std::uint32_t n = 0;
  sound = true;
  const std::uint64_t R = h.record_length;
  const std::uint64_t H = R == 0 ? 0 : keyfile::data_header_area(h.record_length);
  const std::uint64_t limit = R == 0 ? 0 : data.size() / R + 1;
  for (std::uint64_t p = h.free_chain; p != 0; p = keyfile::get_le32(data.data() + p + 1)) {
    if (R == 0 || p < H || (p - H) % R != 0 || p + R > data.size() || n > limit) {
      sound = false;
      break;
    }
    ++n;
  }
  return n;
}

int cmd_info(const options& o, keyfile::file_system& fs, std::ostream& out, std::ostream& err) {
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
  pair_image image;
  if (!read_snapshot(fs, *def, "info", err, image)) return exit_failed;
  const byte_vector& data = image.data->bytes;
  auto h = member_header(data, 0);
  if (!h) {
    err << "kfutil: info: " << image.data->name << " is shorter than its header\n";
    return exit_failed;
  }
  bool sound = true;
  const std::uint32_t chain = chain_length(data, *h, sound);
  out << image.data->name << ": records of " << h->record_length << " bytes; " << h->active_count
      << " in use; deleted-record chain of " << chain << (sound ? "" : " (then broken)")
      << "; serial counter " << h->serial_counter << "; logical end " << h->logical_end
      << ", physical end " << h->physical_end << ", file " << data.size() << " bytes; grows by "
      << h->extension_size << "; mode " << h->file_mode << "\n";
  if (!image.index) return exit_ok;
  const byte_vector& index = image.index->bytes;
  auto h0 = member_header(index, 0);
  if (!h0) {
    err << "kfutil: info: " << image.index->name << " is shorter than its header\n";
    return exit_failed;
  }
  out << image.index->name << ": nodes of " << h0->node_size << " bytes; "
      << h0->member_count + 1u << (h0->member_count == 0 ? " index" : " indexes")
      << "; logical end " << h0->logical_end << ", physical end " << h0->physical_end << ", file "
      << index.size() << " bytes; grows by " << h0->extension_size << "; mode " << h0->file_mode
      << "\n";
  int result = exit_ok;
  for (int i = 0; i <= h0->member_count && i <= keyfile::max_members; ++i) {
    auto hk = member_header(index, i);
    if (!hk) break;
    const std::string name = i < def->index_count()
                                 ? def->index_defs[static_cast<std::size_t>(i)].index_name
                                 : "member " + std::to_string(i);
    out << "  " << name << ": key of " << hk->key_length << " bytes, key type "
        << static_cast<unsigned>(hk->key_type)
        << (hk->duplicates_flag != 0 ? ", duplicates allowed" : ", unique");
    std::string error;
    auto shape = index_shape_of(index, i, error);
    if (!shape) {
      out << "; its tree cannot be read (" << error << "): run kfutil check\n";
      result = exit_failed;
      continue;
    }
    const unsigned fill =
        shape->capacity == 0 ? 0 : static_cast<unsigned>(shape->used * 100 / shape->capacity);
    out << "; depth " << shape->depth << ", " << shape->entries << " entries in " << shape->leaves
        << (shape->leaves == 1 ? " leaf" : " leaves") << " and " << shape->interior
        << " interior " << (shape->interior == 1 ? "node" : "nodes") << ", fill " << fill
        << "% (" << shape->used << " of " << shape->capacity << " key-area bytes)\n";
  }
  return result;
}

}  // namespace kfutil::cli
