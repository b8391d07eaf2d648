// dialvet: the dial-back verification door.
#include <iostream>
#include <string>
#include <vector>

#include "door/door_main.h"
#include "door/setup_check.h"
#include "dv_version.h"
#include "runtime/clock.h"
#include "runtime/door_context.h"
#include "runtime/posix_terminal.h"
#include "runtime/serial_links.h"
#include "runtime/system_report.h"

namespace {

// Printed to standard output for --help, and to standard error after the problem line of a usage
// error.
constexpr const char* kUsage =
    "Usage: dialvet [CONFIG-FILE]\n"
    "       dialvet --check [CONFIG-FILE]\n"
    "       dialvet --help | --version\n"
    "\n"
    "The dial-back verification door. The BBS runs it for a new caller in the\n"
    "directory that holds the display files and the screening lists.\n"
    "CONFIG-FILE (default DIALVET.CNF) is the file dvconfig writes; its line 1\n"
    "names the directory of DOOR.SYS and KOVDOS.DAT.\n"
    "--check tests a node's setup without a caller: the configuration, the\n"
    "board's files, the keyed files (read-only) and the modem's answer to AT.\n"
    "\n"
    "Environment: DIALVET_COM1, DIALVET_COM2 (serial device,\n"
    "rfc2217://HOST:PORT or stdin, each optionally followed by ?nocarrier;\n"
    "defaults /dev/ttyS0, /dev/ttyS1); DIALVET_LOCK_DIR (UUCP lock files,\n"
    "default /var/lock).\n"
    "Exit status: 0 normal end, 1 error (the reason is on standard error and in\n"
    "the system log), 157 carrier lost, 2 wrong arguments.\n"
    "See dialvet(1) and dialvet(5).\n";

enum class command { run, check, help, version, usage_error };

struct parsed_args {
  command what = command::run;
  std::vector<std::string> door_args;  // the configuration file, if named
  std::string problem;                 // for usage_error
};

// The door takes one optional file name; "--" ends the options, so a file
// whose name starts with "-" can still be named.
parsed_args parse_args(const std::vector<std::string>& args) {
  // Options count only until "--"; after it even "--help" is taken as a file name. A lone "-" is
  // also a file name, since an option needs more than one character.
  parsed_args r;
  bool options = true;
  for (const std::string& a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      r.what = command::help;
      return r;
    } else if (options && a == "--version") {
      r.what = command::version;
      return r;
    } else if (options && a == "--check" && r.door_args.empty()) {
      r.what = command::check;
    } else if (options && a.size() > 1 && a.front() == '-') {
      r.what = command::usage_error;
      r.problem = "unknown option '" + a + "'";
      return r;
    } else if (r.door_args.empty()) {
      r.door_args.push_back(a);
    } else {
      r.what = command::usage_error;
      r.problem = "more than one configuration file named ('" + a + "')";
      return r;
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is dropped, so the parser and the door see only the user's arguments.
  const parsed_args args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
  switch (args.what) {
    case command::help:
      std::cout << kUsage;
      return 0;
    case command::version:
      std::cout << "dialvet " << dialvet::project_version << '\n';
      return 0;
    case command::usage_error:
      std::cerr << "dialvet: " << args.problem << "\n" << kUsage;
      return 2;
    // Both commands need the platform built below; only these reach it.
    case command::run:
    case command::check:
      break;
  }
  auto clock = dialvet::make_system_clock();
  // With the caller's line on standard input there is no local screen.
  auto terminal = dialvet::make_posix_terminal(dialvet::standard_input_is_a_port());
  auto report = dialvet::make_system_report();
  dialvet::platform plat{*clock, *terminal, dialvet::make_link_factory_from_env(), std::cout,
                         report.get()};
  // The setup check's result is returned as is, without the byte mask applied to a run.
  if (args.what == command::check) return dialvet::run_setup_check(plat, args.door_args, std::cout);
  const int code = dialvet::run_door(plat, args.door_args);
  std::cout.flush();
  // run_door can return -99 for a lost carrier; masking gives exit status 157, as the usage text
  // states.
  return code & 0xFF;
}
