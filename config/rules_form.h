// dvconfig's second form: the dialling rules file (rules_file.h) of a
// configuration, reached with PgDn from the main form.
//
// PgDn first asks, in a window like the file-name window, which rules file
// to edit (the configuration file's name with the extension .RUL), reads it
// when it exists, and shows the rules form with its values. Enter on the
// form's last field writes the file (whole, in place of the old one) and
// goes back to the main form; Esc goes back without writing. A file that
// cannot be read or written is named in a pop-up.
//
// Help chapters: 4 the rules form (paragraphs 1 to 12 in field order),
// 5 the rules-file-name window.
#pragma once

#include <string>

#include "config/kit_form.h"
#include "config/kit_screen.h"
#include "config/rules_file.h"

namespace dvconfig {

inline constexpr int rules_form_chapter = 4;
inline constexpr int rules_name_chapter = 5;

// The two windows, bound to the caller's values.
form_def rules_name_form(std::string& rules_name);
form_def rules_form(rules_values& values, const std::string& rules_name);

// The check of the rules form's field `field` (from 0): the door's rules
// parser's reason for refusing `text`, empty when it takes it.
std::string check_rules_field(std::size_t field, const std::string& text);

// Runs the name window and the rules form for configuration `config_name`.
void edit_rules(screen& scr, const std::string& config_name, const help_hook& help);

}  // namespace dvconfig
