// dvconfig's program flow: the background and help bar, the help file, and
// one pass after another of the main form, the file-name window and the
// another-node window, each pass writing one configuration file. PgDn in the
// main form opens the dialling rules form (rules_form.h) and comes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_values.h"
#include "config/kit_form.h"

namespace dvconfig {

// What the windows edit; kept from pass to pass.
struct config_session {
  config_values values;
  std::string file_name = default_file_name;
  std::int16_t good_bye = 0;  // yes/no answer to the another-node question
};

// The three windows, bound to `session`'s values.
form_def main_form(config_session& session);
form_def file_name_form(config_session& session);
form_def another_node_form(config_session& session);

// The text of the help bar on the bottom row.
std::string help_bar_text(bool help_available);

struct app_options {
  bool mono = false;               // KOVCOLOR asks for the monochrome mapping
  // Where an installation may have put the help file, tried in order after
  // the current directory.
  std::vector<std::string> help_installed_paths;
  // The form's first BBS directory; empty keeps config_values' default.
  std::string default_dir;
};

// The directory dvconfig runs in, when it fits the directory field; "."
// (the door's own current directory) when it is longer or unknown.
std::string starting_directory();

// Runs the program; the exit code: 0 after a normal end, 1 when the terminal
// cannot be used (the reason is written to standard error). Without a help
// file, the places looked in are written to standard error at the end.
int run_dvconfig(const app_options& options);

}  // namespace dvconfig
