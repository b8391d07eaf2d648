// dialvet --check [CONFIG-FILE]: a test of a node's set-up without a
// caller, for the sysop.
//
// Reads the configuration file and says what each value means to the door;
// finds DOOR.SYS and KOVDOS.DAT in the BBS default directory, the
// screening lists and the display files in the current directory (a
// ZONE.DAT entry outside the board's area code is a warning); checks the
// user and door keyed-file pairs read-only; opens the port that DOOR.SYS
// names (COM1/COM2; for a local call each port whose variable is set, else
// COM1) and sends "AT", expecting "OK", without dialling or changing DTR.
//
// One line per check: "ok", "warn" or "FAIL", what was checked, and the
// meaning or the reason. Returns 0 when nothing failed, else 1.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "runtime/door_context.h"

namespace dialvet {

// `args` are the words after --check.
int run_setup_check(platform& plat, const std::vector<std::string>& args, std::ostream& out);

}  // namespace dialvet
