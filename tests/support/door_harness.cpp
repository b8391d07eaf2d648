/*
 * Builds what a door test runs in: a temporary BBS directory, default DOOR.SYS and configuration
 * text, and a door_harness that ties the virtual clock to both fake ends and runs run_door with
 * the BBS directory as the current directory. Each clock advance lets the sysop terminal and the
 * caller line answer what was sent so far. run writes the two input files, makes a fresh context
 * and restores the old current directory whether run_door returns or throws. The caller log is
 * read back as fixed 73-byte records.
 */
#include "tests/support/door_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "door/door_main.h"

namespace dialvet::testing {

temp_dir::temp_dir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer of
  // its own.
  std::string tmpl = (std::filesystem::temp_directory_path() / "dialvet-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

temp_dir::~temp_dir() {
  // The error_code overload keeps the destructor from throwing, for example when the directory is
  // already gone.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void temp_dir::write(std::string_view name, std::string_view bytes) const {
  // trunc makes the file hold exactly these bytes, whatever it held before.
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string temp_dir::read(std::string_view name) const {
  std::ifstream f(file(name), std::ios::binary);
  // A file that does not exist reads as an empty string, since the unopened stream yields end of
  // input at once.
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool temp_dir::exists(std::string_view name) const {
  return std::filesystem::exists(file(name));
}

door_sys_builder::door_sys_builder(std::string_view main_dir) {
  lines_ = {"COM1:", "2400", "8", "1", "N", "Y", "Y", "Y", "Y", "JOHN Q PUBLIC",
            "ANAHEIM, CA", "(714)555-1212", "(714)555-3434", "SECRET", "10", "5",
            "01/01/90", "3600", "60", "GR", "23", "N", "1,2,3", "0", "12/31/99", "1", "X",
            "3", "4", "0", "9999", "01/01/60", std::string(main_dir), std::string(main_dir),
            "SYSOP NAME", "", "", "", "", "Y", "7", "0", "", "", "", "0", "0", "0", "0", "",
            "0", "0"};
}

door_sys_builder& door_sys_builder::set(int line, std::string value) {
  // at() throws std::out_of_range for a line outside 1..52; set(0, ...) wraps to a huge index and
  // throws too.
  lines_.at(static_cast<std::size_t>(line - 1)) = std::move(value);
  return *this;
}

std::string door_sys_builder::text(int count, std::string_view eol) const {
  std::string s;
  // A count above 52 is cut to 52 and a count of 0 or less gives an empty string; every line
  // written, the last one too, ends with eol.
  for (int i = 0; i < count && i < 52; ++i) {
    s += lines_[static_cast<std::size_t>(i)];
    s += eol;
  }
  return s;
}

config_builder::config_builder(std::string_view dir)
    : lines{std::string(dir), "Quorvane", "0", "714", "20", "50", "10", "45", "ATDT~~~",
            "1", "3", "1", "3", "1"} {}

std::string config_builder::text(std::string_view eol) const {
  std::string s;
  for (const auto& l : lines) {
    s += l;
    s += eol;
  }
  return s;
}

// bbs is declared before door_sys and config, so its directory exists when they take its path.
door_harness::door_harness() : door_sys(bbs.path()), config(bbs.path()) {
  caller.clk = &clock;
  // Every advance of the clock lets both fake ends react, which is how scripted replies reach the
  // door.
  clock.on_advance([this] {
    sysop.pump();
    caller.pump();
  });
}

door_harness::~door_harness() = default;

door_context& door_harness::make_context() {
  // Each link made for port 0 or 1 shares this one fake_line, so tests see all of them through
  // caller; any other port gets no link.
  auto line = caller_line;
  platform plat{clock, sysop,
                [line](int port) -> std::unique_ptr<serial_link> {
                  if (port < 0 || port > 1) return nullptr;
                  return std::make_unique<fake_link>(line);
                },
                out, &report};
  // The previous context is destroyed here, so a reference returned by an earlier call no longer
  // refers to a live object.
  ctx = std::make_unique<door_context>(plat);
  return *ctx;
}

int door_harness::run(std::vector<std::string> args, bool write_files,
                      keyfile::file_system* keyed_files) {
  if (write_files) {
    bbs.write("DIALVET.CNF", config.text());
    bbs.write("DOOR.SYS", door_sys.text());
  }
  door_context& c = make_context();
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(bbs.path());
  int code;
  try {
    code = keyed_files != nullptr ? run_door(c, args, *keyed_files) : run_door(c, args);
  } catch (...) {
    // The old current directory is restored before the exception goes on, so a failing run does
    // not leave later tests in a removed directory.
    std::filesystem::current_path(old);
    throw;
  }
  std::filesystem::current_path(old);
  return code;
}

std::vector<std::string> door_harness::log_records() const {
  const std::string all = bbs.read("CALLER");
  std::vector<std::string> out;
  // A trailing partial record is ignored: 150 bytes give two records of 73.
  for (std::size_t i = 0; i + 73 <= all.size(); i += 73) out.push_back(all.substr(i, 73));
  return out;
}

std::vector<int> door_harness::logged_codes() const {
  std::vector<int> codes;
  // atoi reads the digits starting at offset 22 of the record and stops at the first non-digit; a
  // field without digits gives 0.
  for (const auto& r : log_records()) codes.push_back(std::atoi(r.c_str() + 22));
  return codes;
}

}  // namespace dialvet::testing
