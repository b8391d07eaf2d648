#include "tools/kfutil_commands.h"

#include <cctype>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "keyfile/builtin_defs.h"
#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/file_header.h"
#include "keyfile/isam.h"
#include "keyfile/journal.h"
#include "keyfile/posix_file_system.h"
#include "keyfile/record_keys.h"
#include "tools/kfutil_check.h"
#include "tools/kfutil_text.h"
#include "dv_version.h"

namespace kfutil {

namespace {

// The door's manager settings: 6 node buffers, 7 files, 512-byte nodes.
constexpr int node_buffers = 6;
constexpr int table_files = 7;
constexpr int sectors_per_node = 4;

struct options {
  std::string command;
  std::vector<std::string> positional;
  std::string def_file;
  std::string order = "key";
  std::string index_name;
};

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
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.positional.push_back(a);
    }
  }
  return true;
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

// Longest wait for a node that holds the pair (milliseconds).
constexpr int check_lock_wait_ms = 10000;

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
  bool open(keyfile::file_def& def, bool read_only, bool create_missing) {
    if (keyfile::isam_init(ctx_, node_buffers, table_files, sectors_per_node) != 0) {
      report_isam(err_, ctx_, "start");
      return false;
    }
    open_ = true;
    if (read_only) {
      def.data_mode |= keyfile::MODE_READ_ONLY;
      def.index_mode |= keyfile::MODE_READ_ONLY;
    }
    const bool missing = !keyfile::resolve_existing_name(def.base_name + ".DAT").has_value();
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
  check_report rep = check_pair(*def);
  journal.unlock();
  for (const std::string& f : rep.findings) out << f << "\n";
  out << def->base_name << ": " << rep.live_records << " records in use, " << rep.deleted_records
      << " deleted";
  for (std::size_t i = 0; i < rep.index_entries.size(); ++i) {
    out << "; " << def->index_defs[i].index_name << " " << rep.index_entries[i] << " entries";
  }
  out << "; " << rep.findings.size() << (rep.findings.size() == 1 ? " finding" : " findings")
      << "\n";
  return rep.findings.empty() ? exit_ok : exit_failed;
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
  open_pair pair(fs, err);
  try {
    if (!pair.open(*def, true, false)) return exit_failed;
    keyfile::isam_context& c = pair.ctx();
    const keyfile::file_no d = def->assigned_number;
    const keyfile::file_no walk = by_key ? d + 1 + index : d;
    std::vector<std::uint8_t> buf(def->record_length);
    int r = keyfile::isam_first(c, walk, buf);
    std::vector<std::uint8_t> previous;
    while (r == 0) {
      dump_line line = line_for(c, *def, d, buf);
      if (by_key) {
        // A damaged index can lead a key-order walk back: stop rather than loop.
        const auto& key = line.keys[static_cast<std::size_t>(index)].second;
        if (!key || (!previous.empty() && *key <= previous)) {
          err << "kfutil: dump: the walk through " << def->index_defs[index].index_name
              << " does not advance at position " << line.pos
              << ": the index is damaged; run kfutil check\n";
          return exit_failed;
        }
        previous = *key;
      }
      out << format_dump_line(line) << "\n";
      r = keyfile::isam_next(c, walk, buf);
    }
    if (r != keyfile::err::no_record) {
      report_isam(err, c, "dump");
      return exit_failed;
    }
  } catch (const keyfile::fatal_error& f) {
    report_fatal(err, f);
    return exit_failed;
  }
  return exit_ok;
}

// Finds the first record under KEY through the named index; with `remove`
// deletes it. Prints the record(s) as dump lines.
int cmd_find(const options& o, bool remove, keyfile::file_system& fs, std::ostream& out,
             std::ostream& err) {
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
  const bool hex = o.positional[2].starts_with("hex:");
  auto value = parse_key_argument(o.positional[2]);
  const keyfile::index_def& idef = def->index_defs[static_cast<std::size_t>(index)];
  if (!value) {
    err << "kfutil: KEY after hex: must be pairs of hex digits\n";
    return exit_usage;
  }
  if (value->size() > idef.key_length) {
    err << "kfutil: KEY is " << value->size() << " bytes, longer than the key of "
        << o.positional[1] << " (" << idef.key_length << " bytes)\n";
    return exit_usage;
  }
  open_pair pair(fs, err);
  try {
    if (!pair.open(*def, !remove, false)) return exit_failed;
    keyfile::isam_context& c = pair.ctx();
    const keyfile::file_no d = def->assigned_number;
    const keyfile::file_no x = d + 1 + index;
    std::vector<std::uint8_t> key(idef.key_length, 0);
    std::copy(value->begin(), value->end(), key.begin());
    if (!hex) (void)keyfile::make_target_key(c, x, key);
    std::vector<std::uint8_t> buf(def->record_length);
    int r = 0;
    const std::size_t compared = idef.key_length - (idef.duplicates ? 4u : 0u);
    if (idef.duplicates) {
      // Every record whose key equals KEY apart from the position suffix.
      r = keyfile::isam_find_ge(c, x, key, buf);
      auto found = keyfile::isam_found_key(c);
      if (r == 0 && !std::equal(key.begin(), key.begin() + static_cast<long>(compared),
                                found.begin())) {
        r = c.fail(keyfile::err::no_record, x);
      }
    } else {
      r = keyfile::isam_find(c, x, key, buf);
    }
    if (r != 0) {
      report_isam(err, c, remove ? "delete" : "find");
      return exit_failed;
    }
    out << format_dump_line(line_for(c, *def, d, buf)) << "\n";
    if (remove) {
      if (keyfile::isam_delete(c, d) != 0) {
        report_isam(err, c, "delete");
        return exit_failed;
      }
      return exit_ok;
    }
    if (idef.duplicates) {
      while (keyfile::isam_next(c, x, buf) == 0) {
        std::array<std::uint8_t, keyfile::max_key_length> k{};
        int n = keyfile::build_key(c, x, buf, c.rows[static_cast<std::size_t>(d)].current_position, k);
        if (n <= 0 || !std::equal(key.begin(), key.begin() + static_cast<long>(compared), k.begin())) {
          break;
        }
        out << format_dump_line(line_for(c, *def, d, buf)) << "\n";
      }
    }
  } catch (const keyfile::fatal_error& f) {
    report_fatal(err, f);
    return exit_failed;
  }
  return exit_ok;
}

// Adds the records of a dump, holding the pair for the whole load so that
// other nodes wait (or give up after their lock wait) instead of seeing
// half of it.
int load_records(keyfile::isam_context& c, const keyfile::file_def& def, std::istream& in,
                 std::ostream& err, std::size_t& added) {
  const keyfile::file_no d = def.assigned_number;
  const keyfile::file_def* defs[] = {&def};
  keyfile::isam_hold hold(c, defs, keyfile::lock_kind::exclusive);
  if (hold.status() != 0) {
    report_isam(err, c, "lock " + def.base_name);
    return exit_failed;
  }
  std::string text;
  std::size_t line_number = 0;
  std::vector<std::uint8_t> buf;
  while (std::getline(in, text)) {
    ++line_number;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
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
    if (keyfile::isam_add(c, d, buf) != 0) {
      report_isam(err, c, "line " + std::to_string(line_number));
      return exit_failed;
    }
    ++added;
  }
  return exit_ok;
}

int cmd_load(const options& o, keyfile::file_system& fs, std::istream& in, std::ostream& out,
             std::ostream& err) {
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
  open_pair pair(fs, err);
  std::size_t added = 0;
  try {
    if (!pair.open(*def, false, true)) return exit_failed;
    keyfile::isam_context& c = pair.ctx();
    // A load rebuilds a pair from a dump: its changes are made durable once,
    // when the pair is closed, instead of once per record. Rerun the load
    // after a crash.
    c.flush_changes = false;
    const int r = load_records(c, *def, in, err, added);
    if (r != exit_ok) return r;
    if (pair.close() != 0) {
      report_isam(err, c, "close " + def->base_name);
      err << "kfutil: the files could not be flushed to disk\n";
      return exit_failed;
    }
  } catch (const keyfile::fatal_error& f) {
    report_fatal(err, f);
    return exit_failed;
  }
  out << def->base_name << ": " << added << " records added\n";
  return exit_ok;
}

int cmd_recover(const options& o, keyfile::file_system& fs, std::ostream& out, std::ostream& err) {
  auto def = definition_for(o, err);
  if (!def) return exit_usage;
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

}  // namespace

std::string usage_text() {
  return "Usage:\n"
         "  kfutil check PATH [--def FILE]\n"
         "  kfutil dump PATH [--order key|data] [--index NAME] [--def FILE]\n"
         "  kfutil find PATH INDEX KEY [--def FILE]\n"
         "  kfutil delete PATH INDEX KEY [--def FILE]\n"
         "  kfutil load PATH [--def FILE] < DUMP\n"
         "  kfutil recover PATH [--def FILE]\n"
         "  kfutil --help | --version\n"
         "\n"
         "PATH is the pair's base path without extension, e.g. /bbs/main/USERS.\n"
         "USERS and DIALVET are known by their base name; other pairs need --def FILE:\n"
         "  record_length N            (required)\n"
         "  data_extension N           data_mode N         (defaults 4096, 2)\n"
         "  index_extension N          index_mode N        (defaults 4096, 2)\n"
         "  index NAME KEY_LENGTH KEY_TYPE DUPLICATES NULL_KEY_FLAG NULL_KEY_CHAR\n"
         "  segment OFFSET LENGTH MODE (up to 5 per index, under its index line)\n"
         "  numbers decimal or 0x hex; '#' starts a comment.\n"
         "KEY is text, laid over the index's segments in order in record form and\n"
         "filled with zero bytes, or hex:BYTES, the key exactly as the index holds it.\n"
         "check exits 0 only when it finds nothing wrong. dump writes one JSON object\n"
         "per record; load adds the records of such a dump, creating a missing pair.\n"
         "recover finishes or undoes what a node left half done when it stopped (the\n"
         "door and every other command do so by themselves before using a pair).\n"
         "Exit status: 0 success, 1 findings or an error, 2 wrong arguments.\n"
         "See kfutil(1).\n";
}

int run_kfutil(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, keyfile::file_system& fs) {
  if (args.size() == 1 && args.front() == "--version") {
    out << "kfutil " << dialvet::project_version << "\n";
    return exit_ok;
  }
  options o;
  std::string error;
  if (!parse_options(args, o, error)) {
    err << "kfutil: " << error << "\n" << usage_text();
    return exit_usage;
  }
  if (o.command == "--help" || o.command == "-h" || o.command == "help") {
    out << usage_text();
    return exit_ok;
  }
  if (o.positional.empty()) {
    err << usage_text();
    return exit_usage;
  }
  if (o.command == "check" && o.positional.size() == 1) return cmd_check(o, fs, out, err);
  if (o.command == "dump" && o.positional.size() == 1) return cmd_dump(o, fs, out, err);
  if (o.command == "find") return cmd_find(o, false, fs, out, err);
  if (o.command == "delete") return cmd_find(o, true, fs, out, err);
  if (o.command == "load" && o.positional.size() == 1) return cmd_load(o, fs, in, out, err);
  if (o.command == "recover" && o.positional.size() == 1) return cmd_recover(o, fs, out, err);
  err << usage_text();
  return exit_usage;
}

}  // namespace kfutil
