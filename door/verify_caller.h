// The verification procedure run by door_main after the welcome screen.
//
// verify_caller reviews the caller's telephone numbers with them, screens
// the chosen number against the sysop's lists, dials the caller back, asks
// for the password and, on success or on an automatic-upgrade rule, raises
// the caller's level in the BBS user file and records the number in the
// door file, so that one number serves one caller. Every step is logged.
//
// On return every keyed file is closed and caller_verified tells the
// result. It may also end the run itself: through door_exit when the keyed
// files cannot be opened, through sign_off when the user record cannot be
// read or written at the save, and through the runtime's checks inside any
// wait.
//
// Several nodes may verify callers at once on one main directory: the save
// checks the chosen number again while it holds both keyed files, and turns
// the caller away as for another caller's number when another node stored
// it meanwhile.
#pragma once

namespace keyfile {
class file_system;
}

namespace dialvet {

class door_context;
class dial_rules;

// Requires: `keyed_files` (through which the keyed files are reached)
// outlives the call. Without rules: the door's fixed dial form, any hour,
// no search of the user file.
void verify_caller(door_context& ctx, keyfile::file_system& keyed_files);
// The same under the sysop's rules file: how the number is dialled, the
// call-back hours (outside them nothing is dialled: the caller is told when
// to call again and event 725 logged) and, when the rules say so, a number
// registered by another user of the BBS turned away (event 726) as one
// recorded for another caller.
void verify_caller(door_context& ctx, keyfile::file_system& keyed_files, const dial_rules& rules);

}  // namespace dialvet
