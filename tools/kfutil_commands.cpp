// kfutil's command line and the commands that change a pair: delete, load,
// rebuild (kfutil_rebuild.cpp) and recover; the read-only ones are in
// kfutil_readers.cpp.
//
// Crash and concurrency story of the changes: each goes through the ISAM
// layer and the pair's journal (BASE.JNL). delete is one transaction. load
// holds the pair exclusively for the whole load (other nodes wait, or give
// up after their lock wait), each record is one transaction, made durable
// together at the close; a record the disk refuses is put back whole (or,
// when even that fails, completed by the next use of the pair), and a record
// whose key a unique index holds is refused before anything is written. A
// creation a failed run left half done is undone before a load decides to
// create the pair.
#include "tools/kfutil_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "keyfile/builtin_defs.h"
#include "keyfile/byte_order.h"
#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/file_header.h"
#include "keyfile/isam.h"
#include "keyfile/journal.h"
#include "keyfile/posix_file_system.h"
#include "keyfile/record_keys.h"
#include "tools/kfutil_check.h"
#include "tools/kfutil_cli.h"
#include "tools/kfutil_pair.h"
#include "tools/kfutil_progress.h"
#include "tools/kfutil_rebuild.h"
#include "tools/kfutil_text.h"
#include "dv_version.h"

namespace kfutil {

namespace cli {

bool parse_options(const std::vector<std::string>& args, options& o, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--def") {
      if (!value(o.def_file)) return false;
    } else if (a == "--order") {
      if (!value(o.order)) return false;
      if (o.order != "key" && o.order != "data") {
        error = "--order is key or data";
        return false;
      }
    } else if (a == "--index") {
      if (!value(o.index_name)) return false;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.positional.push_back(a);
    }
  }
  return true;
}

// The manager keeps file names of at most 63 characters, extension
// included: a base path of at most 59.
constexpr std::size_t max_name_length = keyfile::path_capacity - 1;
constexpr std::size_t max_base_length = max_name_length - 4;

// Free bytes under which a refused write is put down to a full disk.
constexpr std::uintmax_t full_disk_margin = 256 * 1024;

// Commands that go through the manager refuse a base path it cannot keep,
// naming the limit, instead of failing with its open or create error.
bool base_fits(const std::string& what, const keyfile::file_def& def, std::ostream& err) {
  if (def.base_name.size() <= max_base_length) return true;
  err << "kfutil: " << what << ": the base path " << def.base_name << " is "
      << def.base_name.size() << " characters long; the keyed-file manager takes file names of at most "
      << max_name_length << " characters, so a base path may have at most " << max_base_length
      << " (before .DAT, .IDX and .JNL)\n";
  return false;
}

// Commands that change a pair need to write its files and its directory
// (the journal, new files): says which is refused, before anything starts.
bool writable(keyfile::file_system& fs, const keyfile::file_def& def, const std::string& what,
              std::ostream& err) {
  for (const char* ext : {".DAT", ".IDX", ".JNL"}) {
    const std::string path = def.base_name + ext;
    if (!fs.exists(path)) continue;
    auto f = fs.open(path);
    if (!f) {
      err << "kfutil: " << what << ": " << path << " cannot be opened for writing (read-only file, "
          << "media or another user's); " << what << " needs write access\n";
      return false;
    }
    (void)f->close();
  }
  // A name of this run's own, never one a file already has.
  std::string probe = def.base_name + ".kfutil-" + std::to_string(::getpid());
  while (fs.exists(probe)) probe += "-";
  auto f = fs.create(probe);
  if (!f) {
    err << "kfutil: " << what << ": cannot create files beside " << def.base_name
        << " (the directory is read-only or missing); " << what << " needs write access\n";
    return false;
  }
  (void)f->close();
  (void)fs.remove(probe);
  return true;
}

// After a write or creation the files refused: says so when the disk
// holding the pair is full, the usual cause.
void explain_refusal(const keyfile::file_def& def, const std::string& what, std::ostream& err) {
  std::filesystem::path dir = std::filesystem::path(def.base_name).parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  const std::filesystem::space_info sp = std::filesystem::space(dir, ec);
  if (!ec && sp.available < full_disk_margin) {
    err << "kfutil: " << what << ": the disk holding " << dir.string() << " is full ("
        << sp.available << " bytes free)\n";
  }
}

// Sectors of 128 bytes per node for the manager: the pair's own node size
// when its index file tells one (at least the door's 512 bytes).
int sectors_for(keyfile::file_system& fs, const keyfile::file_def& def) {
  int sectors = sectors_per_node;
  auto f = fs.open_read_only(def.base_name + ".IDX");
  if (!f) return sectors;
  byte_vector head(keyfile::header_size);
  if (f->read_at(0, head) == static_cast<long>(head.size())) {
    const keyfile::file_header h = keyfile::decode_header(head.data(), head.size());
    if (h.node_size % 128 == 0) sectors = std::max(sectors, h.node_size / 128);
  }
  (void)f->close();
  return sectors;
}

// "USERS.DAT" for "USERS": the extension of one file of the pair.
bool ends_in_pair_extension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return ext == ".DAT" || ext == ".IDX";
}

std::optional<keyfile::file_def> definition_for(const options& o, std::ostream& err) {
  const std::string& path = o.positional[0];
  if (ends_in_pair_extension(path)) {
    // Taken as it stands, the pair would be PATH.DAT.DAT and PATH.DAT.IDX.
    err << "kfutil: PATH is the pair's base path without .DAT or .IDX: "
        << path.substr(0, path.size() - 4) << "\n";
    return std::nullopt;
  }
  if (!o.def_file.empty()) {
    std::ifstream in(o.def_file);
    if (!in) {
      err << "kfutil: cannot read definition file " << o.def_file << "\n";
      return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto def = parse_definition(text.str(), error);
    if (!def) {
      err << "kfutil: " << o.def_file << ": " << error << "\n";
      return std::nullopt;
    }
    def->base_name = path;
    return def;
  }
  auto def = keyfile::builtin_definition(path);
  if (!def) {
    err << "kfutil: no built-in definition for " << path
        << " (USERS and DIALVET are built in); give --def FILE\n";
  }
  return def;
}

void report_isam(std::ostream& err, const keyfile::isam_context& c, const std::string& what) {
  err << "kfutil: " << what << ": error " << c.isam_error << " ("
      << keyfile::code_meaning(c.isam_error, true) << "), file " << c.isam_error_file << "\n";
}

void report_fatal(std::ostream& err, const keyfile::fatal_error& f) {
  err << "kfutil: the manager stopped with fatal error #" << f.code() << " ("
      << keyfile::code_meaning(f.code()) << "); run kfutil check for details\n";
}

int index_number(const keyfile::file_def& def, const std::string& name) {
  for (int i = 0; i < def.index_count(); ++i) {
    if (def.index_defs[static_cast<std::size_t>(i)].index_name == name) return i;
  }
  return -1;
}


// An ISAM context with one pair open; closes everything when it ends.
class open_pair {
 public:
  open_pair(keyfile::file_system& fs, std::ostream& err) : ctx_(fs), err_(err) {
    ctx_.files.set_output([&err](std::string_view s) { err << s; });
  }
  ~open_pair() {
    if (open_) (void)keyfile::isam_close_all(ctx_);
  }
  // Closes the pair (its changes durable on disk): 0 or the ISAM error.
  int close() {
    if (!open_) return 0;
    open_ = false;
    return keyfile::isam_close_all(ctx_);
  }
  bool open(keyfile::file_def& def, bool read_only, bool create_missing,
            int sectors = sectors_per_node) {
    if (keyfile::isam_init(ctx_, node_buffers, table_files, sectors) != 0) {
      report_isam(err_, ctx_, "start");
      return false;
    }
    open_ = true;
    if (read_only) {
      def.data_mode |= keyfile::MODE_READ_ONLY;
      def.index_mode |= keyfile::MODE_READ_ONLY;
    }
    if (create_missing && keyfile::isam_recover(ctx_, def) != 0) {
      // A creation a failed run left half done is undone here, so that it
      // never blocks a new one.
      report_isam(err_, ctx_, "recover " + def.base_name);
      return false;
    }
    const bool missing = !ctx_.files.files().exists(def.base_name + ".DAT");
    int r = (create_missing && missing) ? keyfile::isam_create(ctx_, def)
                                        : keyfile::isam_open(ctx_, def);
    if (r != 0) {
      report_isam(err_, ctx_, (create_missing && missing ? "create " : "open ") + def.base_name);
      return false;
    }
    return true;
  }
  keyfile::isam_context& ctx() { return ctx_; }

 private:
  keyfile::isam_context ctx_;
  std::ostream& err_;
  bool open_ = false;
};

dump_line line_for(keyfile::isam_context& c, const keyfile::file_def& def, keyfile::file_no d,
                   std::span<const std::uint8_t> record) {
  dump_line line;
  line.pos = c.rows[static_cast<std::size_t>(d)].current_position;
  line.record.assign(record.begin(), record.end());
  std::array<std::uint8_t, keyfile::max_key_length> key{};
  for (int i = 0; i < def.index_count(); ++i) {
    int n = keyfile::build_key(c, d + 1 + i, record, line.pos, key);
    std::optional<std::vector<std::uint8_t>> k;
    if (n > 0) k = std::vector<std::uint8_t>(key.begin(), key.begin() + n);
    line.keys.emplace_back(def.index_defs[static_cast<std::size_t>(i)].index_name, k);
  }
  return line;
}

// delete: removes the first record under KEY through the manager.
int cmd_delete(const options& o, keyfile::file_system& fs, std::ostream& out, std::ostream& err) {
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
  if (!base_fits("delete", *def, err) || !writable(fs, *def, "delete", err)) return exit_failed;
  const keyfile::index_def& idef = def->index_defs[static_cast<std::size_t>(index)];
  open_pair pair(fs, err);
  try {
    if (!pair.open(*def, false, false, sectors_for(fs, *def))) return exit_failed;
    keyfile::isam_context& c = pair.ctx();
    const keyfile::file_no d = def->assigned_number;
    const keyfile::file_no x = d + 1 + index;
    std::vector<std::uint8_t> buf(def->record_length);
    int r = keyfile::err::no_record;
    for (const byte_vector& key : *keys) {
      if (idef.duplicates) {
        r = keyfile::isam_find_ge(c, x, key, buf);
        if (r == 0 && !same_key(idef, byte_vector(keyfile::isam_found_key(c).begin(),
                                                  keyfile::isam_found_key(c).end()),
                                key)) {
          r = c.fail(keyfile::err::no_record, x);
        }
      } else {
        r = keyfile::isam_find(c, x, key, buf);
      }
      if (r != keyfile::err::no_record) break;
    }
    if (r != 0) {
      report_isam(err, c, "delete");
      return exit_failed;
    }
    out << format_dump_line(line_for(c, *def, d, buf)) << "\n";
    if (keyfile::isam_delete(c, d) != 0) {
      report_isam(err, c, "delete");
      return exit_failed;
    }
    if (pair.close() != 0) {
      report_isam(err, c, "close " + def->base_name);
      return exit_failed;
    }
  } catch (const keyfile::fatal_error& f) {
    report_fatal(err, f);
    return exit_failed;
  }
  return exit_ok;
}

// Lays a dump's geometry over the definition for a pair the load creates.
bool apply_geometry(keyfile::file_def& def, const pair_geometry& g, std::ostream& err) {
  for (const index_geometry& x : g.indexes) {
    const int i = index_number(def, x.name);
    if (i < 0) {
      err << "kfutil: load: the dump's index " << x.name << " is not in the definition\n";
      return false;
    }
    keyfile::index_def& d = def.index_defs[static_cast<std::size_t>(i)];
    if ((x.duplicates != 0) != (d.duplicates != 0)) {
      err << "kfutil: load: the dump's index " << x.name << " has duplicates flag "
          << static_cast<unsigned>(x.duplicates) << ", the definition " << d.duplicates << "\n";
      return false;
    }
    const int t = x.key_type & 0xEF;
    if (t != 0 && t != 1 && t != 4 && t != 8 && t != 12) {
      err << "kfutil: load: the dump's index " << x.name << " has key type "
          << static_cast<unsigned>(x.key_type) << ", none of 0, 1, 4, 8, 12\n";
      return false;
    }
    d.key_type = x.key_type;
  }
  if (g.node_size > door_node_limit) {
    err << "kfutil: load: note: nodes of " << g.node_size << " bytes; the door opens pairs with "
        << "nodes of at most " << door_node_limit << "\n";
  }
  return true;
}

// Reads the next line that holds more than blanks; false at the end.
bool next_line(std::istream& in, std::string& text, std::size_t& line_number) {
  while (std::getline(in, text)) {
    ++line_number;
    if (text.find_first_not_of(" \t\r") != std::string::npos) return true;
  }
  return false;
}

// The first unique index in which `record`'s key is already taken, with
// that key; -1 when none. Checked before the add, so that a refused record
// leaves the pair exactly as it was.
int taken_key(keyfile::isam_context& c, const keyfile::file_def& def, std::vector<std::uint8_t>& record,
              std::vector<std::uint8_t>& key) {
  const keyfile::file_no d = def.assigned_number;
  std::vector<std::uint8_t> found(def.record_length);
  std::array<std::uint8_t, keyfile::max_key_length> k{};
  for (int i = 0; i < def.index_count(); ++i) {
    if (def.index_defs[static_cast<std::size_t>(i)].duplicates) continue;
    const int n = keyfile::build_key(c, d + 1 + i, record, 0, k);
    if (n <= 0) continue;
    if (keyfile::isam_find(c, d + 1 + i, std::span(k.data(), static_cast<std::size_t>(n)), found) ==
        0) {
      key.assign(k.begin(), k.begin() + n);
      return i;
    }
  }
  return -1;
}

// Adds the records of a dump, holding the pair for the whole load so that
// other nodes wait (or give up after their lock wait) instead of seeing
// half of it. A refused line leaves the pair as it was before that line.
int load_records(keyfile::isam_context& c, const keyfile::file_def& def, std::istream& in,
                 std::optional<std::string> first, std::size_t line_number, std::ostream& err,
                 progress_line& progress, std::size_t& added, bool& refused_change) {
  const keyfile::file_no d = def.assigned_number;
  const keyfile::file_def* defs[] = {&def};
  keyfile::isam_hold hold(c, defs, keyfile::lock_kind::exclusive);
  if (hold.status() != 0) {
    report_isam(err, c, "lock " + def.base_name);
    return exit_failed;
  }
  std::string text;
  std::vector<std::uint8_t> buf, key;
  while (first || next_line(in, text, line_number)) {
    if (first) {
      text = std::move(*first);
      first.reset();
    }
    std::string error;
    auto line = parse_dump_line(text, error);
    if (!line) {
      err << "kfutil: line " << line_number << ": " << error << "\n";
      return exit_failed;
    }
    if (line->record.size() != def.record_length) {
      err << "kfutil: line " << line_number << ": record of " << line->record.size()
          << " bytes, the file's records have " << def.record_length << "\n";
      return exit_failed;
    }
    if (line->record[0] == keyfile::deleted_mark) {
      // The manager would store it, and the record would then read as deleted
      // while its keys stay in the indexes.
      err << "kfutil: line " << line_number
          << ": record begins with 0xFF, the mark of a deleted record\n";
      return exit_failed;
    }
    buf = line->record;
    const int taken = taken_key(c, def, buf, key);
    if (taken >= 0) {
      err << "kfutil: line " << line_number << ": key " << to_hex(key) << " is already in index "
          << def.index_defs[static_cast<std::size_t>(taken)].index_name
          << " (unique); the pair holds the records before this line\n";
      return exit_failed;
    }
    if (keyfile::isam_add(c, d, buf) != 0) {
      report_isam(err, c, "line " + std::to_string(line_number));
      explain_refusal(def, "load", err);
      refused_change = true;
      return exit_failed;
    }
    ++added;
    progress.update(added);
  }
  return exit_ok;
}

// After the disk refused a change: the journal puts back what it wrote,
// unless even that failed; then the change stays in the journal and the next
// use of the pair completes it. Says which of the two happened.
void say_what_is_left(keyfile::file_system& fs, const keyfile::file_def& def, std::ostream& err) {
  keyfile::pair_journal journal(fs, def.base_name + ".DAT", def.base_name + ".IDX");
  bool pending = false;
  if (journal.inspect(check_lock_wait_ms, pending) != 0) return;
  journal.unlock();
  if (pending) {
    err << "kfutil: the disk refused even putting the refused record back: it stays in "
        << journal.path() << ", and the next use of the pair (or kfutil recover "
        << def.base_name << ") completes it\n";
  } else {
    err << "kfutil: the pair holds the records before the refused one\n";
  }
}

int cmd_load(const options& o, keyfile::file_system& fs, std::istream& in, std::ostream& out,
             std::ostream& err) {
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
  if (!base_fits("load", *def, err) || !writable(fs, *def, "load", err)) return exit_failed;
  std::size_t line_number = 0;
  std::optional<std::string> first(std::in_place);
  if (!next_line(in, *first, line_number)) first.reset();
  const bool missing = !fs.exists(def->base_name + ".DAT");
  int sectors = missing ? sectors_per_node : sectors_for(fs, *def);
  if (first && is_geometry_line(*first)) {
    std::string error;
    auto g = parse_geometry(*first, error);
    if (!g) {
      err << "kfutil: line " << line_number << ": " << error << "\n";
      return exit_failed;
    }
    first.reset();
    if (missing) {
      if (!apply_geometry(*def, *g, err)) return exit_failed;
      sectors = g->node_size / 128;
    }
  }
  open_pair pair(fs, err);
  std::size_t added = 0;
  progress_line progress(err, o.terminal && !o.quiet, "load");
  try {
    if (!pair.open(*def, false, true, sectors)) {
      explain_refusal(*def, "load", err);
      return exit_failed;
    }
    keyfile::isam_context& c = pair.ctx();
    // A load rebuilds a pair from a dump: its changes are made durable once,
    // when the pair is closed, instead of once per record.
    c.flush_changes = false;
    bool refused_change = false;
    const int r = load_records(c, *def, in, std::move(first), line_number, err, progress, added,
                               refused_change);
    progress.finish();
    const bool closed = pair.close() == 0;
    if (!closed) {
      report_isam(err, c, "close " + def->base_name);
      err << "kfutil: the files could not be flushed to disk\n";
    }
    if (r != exit_ok || !closed) {
      if (refused_change || !closed) say_what_is_left(fs, *def, err);
      err << "kfutil: load stopped; " << added << " records were added before it\n";
      return exit_failed;
    }
  } catch (const keyfile::fatal_error& f) {
    report_fatal(err, f);
    return exit_failed;
  }
  out << def->base_name << ": " << added << " records added\n";
  return exit_ok;
}

int cmd_rebuild(const options& o, keyfile::file_system& fs, std::ostream& out, std::ostream& err) {
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
  if (!base_fits("rebuild", *def, err) || !writable(fs, *def, "rebuild", err)) return exit_failed;
  progress_line progress(err, o.terminal && !o.quiet, "rebuild");
  try {
    return rebuild_pair(*def, fs, out, err, progress) == 0 ? exit_ok : exit_failed;
  } catch (const keyfile::fatal_error& f) {
    report_fatal(err, f);
    return exit_failed;
  }
}

int cmd_recover(const options& o, keyfile::file_system& fs, std::ostream& out, std::ostream& err) {
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
  if (!base_fits("recover", *def, err) || !writable(fs, *def, "recover", err)) return exit_failed;
  keyfile::isam_context c(fs);
  if (keyfile::isam_init(c, node_buffers, table_files, sectors_per_node) != 0 ||
      keyfile::isam_recover(c, *def) != 0) {
    report_isam(err, c, "recover " + def->base_name);
    (void)keyfile::isam_close_all(c);
    return exit_failed;
  }
  (void)keyfile::isam_close_all(c);
  out << def->base_name << ": whole\n";
  return exit_ok;
}

}  // namespace cli

std::string usage_text() {
  return "Usage:\n"
         "  kfutil check PATH [--def FILE] [--quiet]\n"
         "  kfutil info PATH [--def FILE]\n"
         "  kfutil dump PATH [--order key|data] [--index NAME] [--def FILE]\n"
         "  kfutil find PATH INDEX KEY [--def FILE]\n"
         "  kfutil delete PATH INDEX KEY [--def FILE]\n"
         "  kfutil load PATH [--def FILE] [--quiet] < DUMP\n"
         "  kfutil rebuild PATH [--def FILE] [--quiet]\n"
         "  kfutil recover PATH [--def FILE]\n"
         "  kfutil --help | --version\n"
         "\n"
         "PATH is the pair's base path without extension, e.g. /bbs/main/USERS (at most\n"
         "59 characters for the commands that change a pair).\n"
         "USERS and DIALVET are known by their base name; other pairs need --def FILE:\n"
         "  record_length N            (required)\n"
         "  data_extension N           data_mode N         (defaults 4096, 2)\n"
         "  index_extension N          index_mode N        (defaults 4096, 2)\n"
         "  index NAME KEY_LENGTH KEY_TYPE DUPLICATES NULL_KEY_FLAG NULL_KEY_CHAR\n"
         "  segment OFFSET LENGTH MODE (up to 5 per index, under its index line)\n"
         "  numbers decimal or 0x hex; '#' starts a comment.\n"
         "KEY is one of:\n"
         "  A|B|...    one value per segment of the index, in its order (user_index:\n"
         "             SECOND|FIRST), each filled as its segment's record form;\n"
         "  TEXT       laid over the index's segments in order, filled with zero bytes;\n"
         "  hex:BYTES  the key exactly as the index holds it.\n"
         "check, info, dump and find only read (a read-only pair will do); delete,\n"
         "load and rebuild need write access. check exits 0 only when it finds\n"
         "nothing wrong. dump writes the pair's geometry, then one JSON object per\n"
         "record; load adds the records of such a dump (creating a missing pair with\n"
         "the dump's geometry) and refuses a key a unique index already holds.\n"
         "rebuild makes new indexes from the data file's records (the old index is kept\n"
         "as .IDX.BAK). recover finishes or undoes what a node left half done when it\n"
         "stopped (the door and every other command do so by themselves).\n"
         "Progress is shown on a terminal for long runs unless --quiet is given.\n"
         "Exit status: 0 success, 1 findings or an error, 2 wrong arguments.\n"
         "See kfutil(1).\n";
}

std::string version_text() { return std::string("kfutil ") + dialvet::project_version + "\n"; }

int run_kfutil(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, keyfile::file_system& fs) {
  return run_kfutil(args, in, out, err, fs, false);
}

int run_kfutil(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, keyfile::file_system& fs, bool err_is_terminal) {
  cli::options o;
  std::string error;
  o.terminal = err_is_terminal;
  if (!cli::parse_options(args, o, error)) {
    err << "kfutil: " << error << "\n" << usage_text();
    return exit_usage;
  }
  if (o.command == "--help" || o.command == "-h" || o.command == "help") {
    out << usage_text();
    return exit_ok;
  }
  if (o.command == "--version" || o.command == "-V") {
    out << version_text();
    return exit_ok;
  }
  if (o.positional.empty()) {
    err << usage_text();
    return exit_usage;
  }
  const bool one = o.positional.size() == 1;
  if (o.command == "check" && one) return cli::cmd_check(o, fs, out, err);
  if (o.command == "info" && one) return cli::cmd_info(o, fs, out, err);
  if (o.command == "dump" && one) return cli::cmd_dump(o, fs, out, err);
  if (o.command == "find") return cli::cmd_find(o, fs, out, err);
  if (o.command == "delete") return cli::cmd_delete(o, fs, out, err);
  if (o.command == "load" && one) return cli::cmd_load(o, fs, in, out, err);
  if (o.command == "rebuild" && one) return cli::cmd_rebuild(o, fs, out, err);
  if (o.command == "recover" && one) return cli::cmd_recover(o, fs, out, err);
  err << usage_text();
  return exit_usage;
}

}  // namespace kfutil
