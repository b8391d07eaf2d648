// dvconfig: the sysop's configuration form for the dial-back door.
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "config/config_app.h"
#include "config/help_locate.h"
#include "config/kit_attr.h"
#include "dv_version.h"

#ifndef DV_HELP_INSTALLED_PATH
// An empty installed path is passed on when the build defines none.
#define DV_HELP_INSTALLED_PATH ""
#endif

namespace {

constexpr std::string_view kUsage =
    "Usage: dvconfig\n"
    "       dvconfig --help | --version\n"
    "\n"
    "A full-screen form (a terminal of at least 80 x 25) that writes the\n"
    "dialvet door's configuration file, one per BBS node, in the current\n"
    "directory. F1 shows help on each field; the help file dvconfig.hlp is\n"
    "read from the current directory, else from ../share/dialvet beside the\n"
    "program. KOVCOLOR=MONO asks for a monochrome screen. See dvconfig(1).\n";

}  // namespace

// Only a single --help, -h or --version argument is accepted. Any other argument, or more than
// one, prints the usage on standard error and exits with 2; with no arguments the form runs.
int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view a = argv[1];
    if (argc == 2 && (a == "--help" || a == "-h")) {
      std::cout << kUsage;
      return 0;
    }
    if (argc == 2 && a == "--version") {
      std::cout << "dvconfig " << dialvet::project_version << '\n';
      return 0;
    }
    std::cerr << "dvconfig: unexpected argument '" << a << "'\n" << kUsage;
    return 2;
  }
  dvconfig::app_options options;
  // getenv returns null when KOVCOLOR is unset, and that null is what wants_mono then receives.
  options.mono = dvconfig::wants_mono(std::getenv("KOVCOLOR"));
  options.help_installed_paths =
      dvconfig::installed_help_paths(dvconfig::running_program_path(), DV_HELP_INSTALLED_PATH);
  options.default_dir = dvconfig::starting_directory();
  return dvconfig::run_dvconfig(options);
}
