/*
 * Runs the configuration program from start to end. run_dvconfig opens the screen, looks for the
 * help file and opens it, paints the shaded background and the help bar, and passes one help hook
 * to every form. run_passes then repeats the main form, the file-name window and the another-node
 * window, all bound to one config_session, so values typed on one pass are offered again on the
 * next. A file is written only when the main form and the file-name window both complete and the
 * screen is still usable. Once the loop ends, the screen is cleared and released before anything
 * is written to standard error.
 */
#include "config/config_app.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <memory>
#include <optional>

#include "config/config_writer.h"
#include "config/help_file.h"
#include "config/help_locate.h"
#include "config/help_viewer.h"
#include "config/kit_keys.h"
#include "config/kit_popup.h"
#include "config/kit_screen.h"
#include "config/rules_form.h"

namespace dvconfig {
namespace {

// Texts of the program's screens.
constexpr const char* help_bar_format =
    " Press ESCAPE to abort   %s   Space Bar toggles Yes or No prompts";
// Both fillers are 16 characters long, so the rest of the help bar stays in the same columns
// whichever one is shown.
constexpr const char* help_filler_available = "   F1 = Help    ";
constexpr const char* help_filler_unavailable = "Help Unavailable";
constexpr const char* no_help_text = " Unable to open help file! \n";
constexpr const char* write_failed_format = " Unable to write %s! \n";
constexpr const char* main_title = "[ Dialvet Config ]";
constexpr const char* file_name_label = " File name for this configuration:";
constexpr const char* another_node_label = "  Create config for another node:";
constexpr const char* rules_key_text = "PgDn = Dialling Rules";

constexpr pc_attr background_attr = 0x07;
constexpr pc_attr help_bar_attr = 0x6E;
constexpr pc_attr no_help_attr = 0x4E;
// Width of the missing-help pop-up, and also the smallest width of the write-failure pop-up.
constexpr int no_help_width = 26;
// The shade covers rows 1 to 23, and row 24 holds the help bar; paint_background does not touch
// row 0.
constexpr int background_first_row = 1;
constexpr int background_last_row = 23;
constexpr int help_bar_row = 24;

// Each form reports one of these as its help_chapter, and the help hook passes the chapter on to
// the viewer.
constexpr int main_chapter = 1;
constexpr int file_name_chapter = 2;
constexpr int another_node_chapter = 3;

// The field is three columns wide and holds three characters; it is bound by reference, so edits
// land directly in the session's value.
field_def number_field(int row, int col, std::string prompt, std::int16_t& value) {
  return {row, col, 3, 3, field_type::integer, std::move(prompt), std::ref(value), false};
}

field_def yes_no_field(int row, int col, std::string prompt, std::int16_t& value) {
  return {row, col, 3, 3, field_type::yes_no, std::move(prompt), std::ref(value), false};
}

// Both small windows share position, size and shadow, and differ only in frame and text
// attributes; fields use the text attribute.
window_spec small_window(pc_attr frame, pc_attr text) {
  window_spec w;
  w.top = 8;
  w.left = 22;
  w.height = 4;
  w.width = 35;
  w.frame = frame_style::single_line;
  w.frame_attr = frame;
  w.shadow = true;
  w.text_attr = text;
  w.field_attr = text;
  w.current_attr = 0x0E;
  return w;
}

// The shaded height is last row minus first row plus one, which is 23 - 1 + 1 = 23 rows across the
// full width.
void paint_background(screen& scr, bool help_available) {
  scr.fill_glyph({background_first_row, 0, background_last_row - background_first_row + 1, scr.cols()},
                 glyph::light_shade, background_attr);
  scr.fill({help_bar_row, 0, 1, scr.cols()}, ' ', help_bar_attr);
  scr.put_text(help_bar_row, 0, help_bar_text(help_available), help_bar_attr);
  scr.update();
}

// `opened` and the returned pointer can disagree. `opened` becomes true as soon as the stream
// opens, even when help_file::open rejects the contents and returns nullptr, so callers must check
// both.
std::unique_ptr<help_file> open_help(const std::vector<std::string>& installed_paths,
                                     bool& opened) {
  opened = false;
  // "." is the current directory; it is searched before the installed paths.
  const std::string path = locate_help_file(".", installed_paths);
  if (path.empty()) return nullptr;
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*in) return nullptr;
  opened = true;
  return help_file::open(std::move(in));
}

// Each pass reuses the same session, so a changed value or file name carries over to the next
// pass.
void run_passes(screen& scr, config_session& session, const help_hook& help) {
  do {
    form_def form = main_form(session);
    // main_form builds a fresh form each pass, so PgDn is added each time; the lambda captures
    // scr, session and help by reference, and all three outlive the form.
    form.keys.push_back({key_page_down, [&] { edit_rules(scr, session.file_name, help); }});
    // If the main form does not complete (ESC abandons it), the file-name window and the write are
    // skipped, but the another-node question is still asked.
    if (run_form(scr, form, help) == run_result::completed && !scr.lost()) {
      form_def name = file_name_form(session);
      if (run_form(scr, name, help) == run_result::completed && !scr.lost() &&
          !write_config(session.values, session.file_name)) {
        // snprintf cuts the message at 79 characters rather than writing past the buffer.
        char text[80];
        std::snprintf(text, sizeof text, write_failed_format, session.file_name.c_str());
        // The pop-up is at least no_help_width wide, otherwise the name length plus 20; a
        // 12-character name gives max(26, 32) = 32.
        pop_up(scr, text, std::max(no_help_width, static_cast<int>(session.file_name.size()) + 20),
               no_help_attr, frame_style::double_line);
      }
    }
    // Once the screen is lost the loop ends at once, without asking about another node.
    if (scr.lost()) return;
    // good_bye starts at 0 and keeps its value between passes; the loop repeats only while the
    // answer is nonzero (Yes).
    form_def another = another_node_form(session);
    (void)run_form(scr, another, help);  // the answer shown counts either way
  } while (session.good_bye != 0 && !scr.lost());
}

}  // namespace

// With a 16-character filler the bar comes to 25 + 16 + 38 = 79 characters, which fits the buffer.
std::string help_bar_text(bool help_available) {
  char text[100];
  std::snprintf(text, sizeof text, help_bar_format,
                help_available ? help_filler_available : help_filler_unavailable);
  return text;
}

// Every field refers to session.values, so values edited on one pass appear on the next; the form
// itself is rebuilt on each call.
form_def main_form(config_session& session) {
  config_values& v = session.values;
  form_def f;
  f.window.top = 1;
  f.window.left = 5;
  f.window.height = 20;
  f.window.width = 68;
  f.window.frame = frame_style::single_line;
  f.window.frame_attr = 0x4E;
  f.window.title = main_title;
  f.window.shadow = true;
  f.window.text_attr = 0x1F;
  f.window.field_attr = 0x1E;
  f.window.current_attr = 0x0E;
  f.texts = {
      {1, 16, "Dialvet Door Configuration Utility"},
      {4, 2, "KOV Default Directory:"},
      {6, 2, "Your Boards Name     :"},
      {8, 9, "Security Levels"},
      {8, 43, "Do's and Dont's"},
      {10, 6, "Maximum level  :"},
      {10, 41, "Stay after call  :"},
      {11, 6, "New level      :"},
      {11, 41, "Do long distance :"},
      {12, 6, "NOCALL.DAT use :"},
      {12, 41, "Do Zone calls    :"},
      {13, 6, "Long Distance  :"},
      {14, 29, "Dialing Info"},
      {15, 6, "Wait for connect :"},
      {16, 6, "Number of tries  :"},
      {17, 6, "Local area code  :"},
      {18, 6, "Dial string      :"},
      {17, 43, rules_key_text},
  };
  // Each field lists row, column, width in columns, capacity in characters, kind, prompt, bound
  // value and a flag; text capacities come from config_values.h.
  f.fields = {
      {5, 8, 50, default_dir_capacity, field_type::word, " Path to KOV default directory. ",
       std::ref(v.default_dir), true},
      {7, 3, 59, bbs_name_capacity, field_type::text, " BBS name as you want it displayed. ",
       std::ref(v.bbs_name), false},
      number_field(10, 23, " Maximum level allowed in door. ", v.max_lev),
      number_field(11, 23, " Level after successfull callback. ", v.new_lvl),
      number_field(12, 23, " Level after trying to used NOCALL.DAT listed number. ", v.nocall_lev),
      number_field(13, 23, " Level for long distance callers not called back. ", v.ld_lev),
      yes_no_field(10, 60, " Allow user to stay after verify?  LD or Zone NEVER stay! ", v.stay_after),
      yes_no_field(11, 60, " Do you wish to make LONG DISTANCE callbacks? ", v.do_ld),
      yes_no_field(12, 60, " Do you want to make ZONE callbacks? ", v.do_zones),
      number_field(15, 25, " Seconds to wait for callback connection. ", v.connect_wait),
      number_field(16, 25, " Number of callback attempts before we give up. ", v.num_tries),
      {17, 25, 3, area_code_capacity, field_type::digits, " Your boards area code. ",
       std::ref(v.area_code), true},
      {18, 25, 24, modem_string_capacity, field_type::word,
       " Dialing string for your modem, such as ATDT ", std::ref(v.modem_string), true},
  };
  // An abandoned form does not report completed, so run_passes skips the rest of that pass.
  f.on_esc = esc_rule::abandon;
  f.help_chapter = main_chapter;
  return f;
}

// session.file_name starts as default_file_name and keeps the last name typed, so that name is
// offered again on the next pass.
form_def file_name_form(config_session& session) {
  form_def f;
  f.window = small_window(0x3F, 0x4F);
  f.texts = {{1, 0, file_name_label}};
  f.fields = {{2, 11, 12, file_name_capacity, field_type::text, "", std::ref(session.file_name), true}};
  f.on_esc = esc_rule::abandon;
  f.help_chapter = file_name_chapter;
  return f;
}

// With keep_answer, ESC still leaves good_bye holding the answer shown, and run_passes uses it to
// decide whether to loop.
form_def another_node_form(config_session& session) {
  form_def f;
  f.window = small_window(0x6E, 0x70);
  f.texts = {{1, 0, another_node_label}};
  f.fields = {{2, 16, 3, 3, field_type::yes_no, "", std::ref(session.good_bye), false}};
  f.on_esc = esc_rule::keep_answer;
  f.help_chapter = another_node_chapter;
  return f;
}

int run_dvconfig(const app_options& options) {
  std::string error;
  // When the screen cannot be opened, its reason is printed and the program exits with 1 without
  // looking for help.
  std::unique_ptr<screen> scr = screen::open(options.mono, error);
  if (!scr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bool help_opened = false;
  std::unique_ptr<help_file> help = open_help(options.help_installed_paths, help_opened);
  paint_background(*scr, help_opened);
  std::optional<help_viewer> viewer;
  // The pop-up appears only when no help file could be opened. A file that opened but failed to
  // parse shows no pop-up, leaves viewer empty, and the hook then does nothing.
  if (!help_opened) {
    pop_up(*scr, no_help_text, no_help_width, no_help_attr, frame_style::double_line);
  } else if (help) {
    viewer.emplace(*scr, *help);
  }
  // The hook captures viewer by reference; viewer lives until this function returns, which covers
  // every form in run_passes.
  const help_hook on_help = [&viewer](int chapter, int paragraph) {
    if (viewer) viewer->show(chapter, paragraph);
  };
  config_session session;
  // An empty default_dir option keeps the config_values default.
  if (!options.default_dir.empty()) session.values.default_dir = options.default_dir;
  run_passes(*scr, session, on_help);
  scr->clear();  // the background goes; the screen kit closes with `scr`
  scr.reset();
  // This message is written after scr.reset, once the screen has been released.
  if (!help_opened) {
    std::error_code ec;
    // If current_path fails it gives an empty path, and the message then shows just the file name,
    // "dvconfig.hlp".
    std::string looked = (std::filesystem::current_path(ec) / help_file_name).string();
    for (const std::string& p : options.help_installed_paths) looked += ", " + p;
    std::fprintf(stderr, "dvconfig: no help file %s found; looked for %s\n", help_file_name,
                 looked.c_str());
  }
  return 0;
}

// Besides a failure or a path longer than 49 characters, a path containing a space also gives ".".
std::string starting_directory() {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (ec || cwd.empty() || cwd.size() > default_dir_capacity ||
      cwd.find(' ') != std::string::npos) {
    return ".";
  }
  return cwd;
}

}  // namespace dvconfig
