// Runs the whole door in-process: a temporary BBS directory (which is also
// the current directory while the door runs), a virtual clock, a fake local
// terminal (the sysop) and a fake modem line (the caller).
//
//   door_harness h;                      // remote call on COM1 by default
//   h.caller.when("Continue", "\r");     // the caller answers a prompt
//   int code = h.run();                  // DIALVET.CNF in the BBS directory
//   EXPECT_EQ(code, 0);
//   EXPECT_THAT(h.caller_saw(), HasSubstr("Returning to Quorvane."));
#pragma once

#include <array>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/door_context.h"
#include "tests/support/fake_link.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/recording_report.h"
#include "tests/support/virtual_clock.h"

namespace keyfile {
class file_system;
}

namespace dialvet::testing {

// A temporary directory, removed with everything in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

// DOOR.SYS as 52 lines; set() changes one line (1-based), text() joins the
// first `count` lines with `eol`.
class door_sys_builder {
 public:
  explicit door_sys_builder(std::string_view main_dir);
  door_sys_builder& set(int line, std::string value);
  std::string text(int count = 52, std::string_view eol = "\r\n") const;

 private:
  std::array<std::string, 52> lines_;
};

// The 14 configuration lines, defaults as dvconfig writes them (default_dir
// set to the BBS directory).
struct config_builder {
  explicit config_builder(std::string_view dir);
  std::array<std::string, 14> lines;
  config_builder& set(int line, std::string value) {
    lines[static_cast<std::size_t>(line - 1)] = std::move(value);
    return *this;
  }
  std::string text(std::string_view eol = "\r\n") const;
};

class door_harness {
 public:
  door_harness();
  ~door_harness();

  // The BBS directory: default_dir, main_directory and the current
  // directory of the run.
  temp_dir bbs;
  door_sys_builder door_sys;
  config_builder config;
  virtual_clock clock;
  fake_terminal sysop;
  std::shared_ptr<fake_line> caller_line = std::make_shared<fake_line>();
  fake_line& caller = *caller_line;
  std::ostringstream out;  // standard output of the run
  recording_report report;  // standard error and the system log of the run
  std::unique_ptr<door_context> ctx;

  // Makes the call local (COM0:).
  void local_call() { door_sys.set(1, "COM0:"); }
  // Writes DIALVET.CNF and DOOR.SYS (unless told not to) and runs the door,
  // its keyed files on `keyed_files` when given (else the POSIX file system).
  int run(std::vector<std::string> args = {}, bool write_files = true,
          keyfile::file_system* keyed_files = nullptr);
  // Creates a fresh context (run() does this itself).
  door_context& make_context();

  std::string caller_saw() const { return caller.sent; }
  std::string sysop_saw() const { return sysop.output; }
  // The caller-log records written during the run.
  std::vector<std::string> log_records() const;
  std::vector<int> logged_codes() const;
};

}  // namespace dialvet::testing
