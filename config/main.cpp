// dvconfig: the sysop's configuration form for the dial-back door.
#include <cstdlib>

#include "config/config_app.h"
#include "config/kit_attr.h"

#ifndef DV_HELP_INSTALLED_PATH
#define DV_HELP_INSTALLED_PATH ""
#endif

int main() {
  dvconfig::app_options options;
  options.mono = dvconfig::wants_mono(std::getenv("KOVCOLOR"));
  options.help_installed_path = DV_HELP_INSTALLED_PATH;
  return dvconfig::run_dvconfig(options);
}
