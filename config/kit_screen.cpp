/*
 * Runs the screen kit's curses session. open checks the terminal, starts curses through newterm
 * and makes an off-screen pad the size the terminal had then, and every drawing call writes to
 * that pad. Drawing calls turn a pc_attr into curses bits and a colour pair, making pairs on first
 * use in the session's map, and clip to the pad's fixed size. update copies the part of the pad
 * that fits onto the terminal and adds a note row when the terminal is below 80 x 25. read_key
 * redraws on resize and turns a failed read into a lasting Esc, while save and restore copy a
 * rectangle's cells.
 */
#include "config/kit_screen.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "config/kit_keys.h"

namespace dvconfig {
namespace {

constexpr const char* not_a_terminal_message = "dvconfig must be run on a terminal.";
constexpr const char* no_curses_message = "dvconfig cannot start the terminal (check TERM).";
// The arguments are the required columns and rows, then the actual columns and rows, in the order
// open passes them.
constexpr const char* too_small_format =
    "dvconfig needs a terminal of at least %d x %d characters; this one is %d x %d.";

// How long a lone Esc waits for the rest of a key sequence, in milliseconds.
constexpr int esc_delay_ms = 100;

// In a UTF-8 locale each glyph is drawn as its Unicode box-drawing or shade character. Every
// enumerator has its own case, so the final return only covers a value outside the enum.
wchar_t unicode_of(glyph g) {
  switch (g) {
    case glyph::light_shade: return L'\u2591';
    case glyph::h_line: return L'\u2500';
    case glyph::v_line: return L'\u2502';
    case glyph::top_left: return L'\u250C';
    case glyph::top_right: return L'\u2510';
    case glyph::bottom_left: return L'\u2514';
    case glyph::bottom_right: return L'\u2518';
    case glyph::dh_line: return L'\u2550';
    case glyph::dv_line: return L'\u2551';
    case glyph::d_top_left: return L'\u2554';
    case glyph::d_top_right: return L'\u2557';
    case glyph::d_bottom_left: return L'\u255A';
    case glyph::d_bottom_right: return L'\u255D';
  }
  return L' ';
}

// Without Unicode the terminal's alternate character set stands in; double
// lines fall back to single ones.
chtype acs_of(glyph g) {
  switch (g) {
    case glyph::light_shade: return ACS_CKBOARD;
    case glyph::h_line: case glyph::dh_line: return ACS_HLINE;
    case glyph::v_line: case glyph::dv_line: return ACS_VLINE;
    case glyph::top_left: case glyph::d_top_left: return ACS_ULCORNER;
    case glyph::top_right: case glyph::d_top_right: return ACS_URCORNER;
    case glyph::bottom_left: case glyph::d_bottom_left: return ACS_LLCORNER;
    case glyph::bottom_right: case glyph::d_bottom_right: return ACS_LRCORNER;
  }
  return ' ';
}

// Maps a curses key code to the kit's codes. Backspace may arrive as KEY_BACKSPACE, 127 or 8, and
// Enter as KEY_ENTER, carriage return or newline; because open calls nonl, the Enter key is not
// turned into a newline. Any other code passes through only when is_printable_key accepts it, so
// unknown function keys become key_none.
int translate_key(int k) {
  if (k == KEY_F(1)) return key_f1;
  switch (k) {
    case KEY_UP: return key_up;
    case KEY_DOWN: return key_down;
    case KEY_LEFT: return key_left;
    case KEY_RIGHT: return key_right;
    case KEY_HOME: return key_home;
    case KEY_END: return key_end;
    case KEY_PPAGE: return key_page_up;
    case KEY_NPAGE: return key_page_down;
    case KEY_IC: return key_insert;
    case KEY_DC: return key_delete;
    case KEY_BACKSPACE: case 127: case 8: return key_backspace;
    case KEY_ENTER: case '\r': case '\n': return key_enter;
    // With keypad on, curses gives a lone 27 only after esc_delay_ms passes with no further byte
    // of a sequence.
    case 27: return key_esc;
    case '\t': return key_tab;
    default: break;
  }
  if (is_printable_key(k)) return k;
  return key_none;
}

// Common forms of keys that a terminal description may lack.
void define_fallback_keys() {
  // Each pair is a byte sequence and the curses code it should produce. define_key runs only when
  // key_defined returns 0, meaning nothing is bound to that sequence, so the terminal
  // description's own bindings take precedence.
  const std::pair<const char*, int> keys[] = {
      {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},   {"\033[C", KEY_RIGHT},
      {"\033[D", KEY_LEFT},    {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},
      {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},   {"\033[H", KEY_HOME},
      {"\033[F", KEY_END},     {"\033OH", KEY_HOME},   {"\033OF", KEY_END},
      {"\033[1~", KEY_HOME},   {"\033[4~", KEY_END},   {"\033[2~", KEY_IC},
      {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
      {"\033OP", KEY_F(1)},    {"\033[11~", KEY_F(1)}, {"\033[[A", KEY_F(1)},
  };
  for (const auto& [seq, code] : keys) {
    if (key_defined(seq) == 0) define_key(seq, code);
  }
}

// nl_langinfo reports the codeset of the locale that open sets with setlocale, so this must run
// after that call. Only the exact name UTF-8 selects Unicode glyphs; anything else uses the
// alternate character set.
bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

// The vector holds the saved rectangle's cells row by row, top row first. restore walks the
// rectangle in the same order, so each index lines up with its cell.
struct saved_area::cells {
  std::vector<cchar_t> data;
};

// The special members are defaulted here, where cells is a complete type, so the unique_ptr to it
// can be moved and destroyed.
saved_area::saved_area() = default;
saved_area::saved_area(saved_area&&) noexcept = default;
saved_area& saved_area::operator=(saved_area&&) noexcept = default;
saved_area::~saved_area() = default;

struct screen::session {
  // The session owns the curses terminal and the pad. Its destructor deletes the pad before ending
  // curses and freeing the terminal, and it runs on every early return of open as well as with the
  // screen.
  SCREEN* term = nullptr;
  // The form is drawn on this surface of the size the terminal had at the
  // start, and shown from it: after a resize it is shown again whole,
  // whatever the terminal kept of it.
  WINDOW* surface = nullptr;
  // The size is the terminal's at open and stays fixed for the pad after any resize.
  int rows = 0;
  int cols = 0;
  // True draws glyphs as Unicode characters; false uses the alternate character set.
  bool unicode = false;
  // These are the colour pairs made so far, keyed by foreground and background. Pair numbers are
  // handed out from 1 upward in order of creation.
  std::map<std::pair<short, short>, short> pairs;
  ~session() {
    if (surface != nullptr) delwin(surface);
    if (term != nullptr) {
      endwin();
      delscreen(term);
    }
  }
};

// The order matters. setlocale comes before the UTF-8 check and newterm so both see the user's
// locale, and set_term makes the new terminal current before LINES and COLS are read.
std::unique_ptr<screen> screen::open(bool mono, std::string& error) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    error = not_a_terminal_message;
    return nullptr;
  }
  std::setlocale(LC_ALL, "");
  auto s = std::make_unique<session>();
  s->unicode = locale_is_utf8();
  s->term = newterm(nullptr, stdout, stdin);
  if (s->term == nullptr) {
    error = no_curses_message;
    return nullptr;
  }
  set_term(s->term);
  // For example, a 79 x 30 terminal fails because COLS 79 is under 80, and the message reads "at
  // least 80 x 25; this one is 79 x 30".
  if (LINES < required_rows || COLS < required_cols) {
    char text[160];
    std::snprintf(text, sizeof text, too_small_format, required_cols, required_rows, COLS, LINES);
    error = text;
    return nullptr;  // the session's destructor gives the terminal back
  }
  s->rows = LINES;
  s->cols = COLS;
  // The pad is exactly the starting size; update and the clipping in each drawing call never reach
  // beyond it.
  s->surface = newpad(s->rows, s->cols);
  if (s->surface == nullptr) {
    error = no_curses_message;
    return nullptr;
  }
  // Raw mode delivers control keys as input instead of signals. keypad is enabled on both stdscr
  // and the pad because read_key reads through the pad.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  keypad(s->surface, TRUE);
  set_escdelay(esc_delay_ms);
  define_fallback_keys();
  // Monochrome is used when the caller asks for it or the terminal has no colour. 16 or more
  // colours select the 16-colour mapping; fewer select the 8-colour one.
  colour_mode mode = colour_mode::mono;
  if (!mono && has_colors()) {
    start_color();
    mode = COLORS >= 16 ? colour_mode::colour16 : colour_mode::colour8;
  }
  curs_set(0);
  erase();
  return std::unique_ptr<screen>(new screen(std::move(s), mode));
}

screen::screen(std::unique_ptr<session> s, colour_mode mode) : session_(std::move(s)), mode_(mode) {}

screen::~screen() = default;

int screen::rows() const { return session_->rows; }
int screen::cols() const { return session_->cols; }

// Converts a PC attribute through map_attr into curses bits, returned, and a colour pair, returned
// through pair. pair stays 0, the terminal's default pair, when either colour is negative.
int screen::style_bits(pc_attr attr, short& pair) {
  const cell_style st = map_attr(attr, mode_);
  int bits = A_NORMAL;
  if (st.bold) bits |= A_BOLD;
  if (st.reverse) bits |= A_REVERSE;
  pair = 0;
  if (st.fg >= 0 && st.bg >= 0) {
    const auto key = std::make_pair(st.fg, st.bg);
    auto it = session_->pairs.find(key);
    if (it != session_->pairs.end()) {
      pair = it->second;
    } else if (static_cast<int>(session_->pairs.size()) + 1 < COLOR_PAIRS) {
      // New pairs are made only while the count plus one stays below COLOR_PAIRS, since pair 0 is
      // never handed out. For example, with COLOR_PAIRS 64 and 62 pairs stored, the next
      // combination gets 63; after that, unseen combinations draw in pair 0.
      pair = static_cast<short>(session_->pairs.size() + 1);
      init_pair(pair, st.fg, st.bg);
      session_->pairs.emplace(key, pair);
    }
  }
  return bits;
}

// Each byte fills one cell. Bytes outside printable ASCII, including every byte of a UTF-8
// sequence, are drawn as spaces. Cells left of column 0 are skipped and the loop stops at the
// right edge, so "abc" at column -1 draws "bc" at columns 0 and 1.
void screen::put_text(int row, int col, std::string_view text, pc_attr attr) {
  if (row < 0 || row >= rows()) return;
  short pair = 0;
  const int bits = style_bits(attr, pair);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = col + static_cast<int>(i);
    if (c < 0) continue;
    if (c >= cols()) break;
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x20 || ch > 0x7E) ch = ' ';
    const wchar_t w[2] = {static_cast<wchar_t>(ch), L'\0'};
    cchar_t cell;
    setcchar(&cell, w, static_cast<attr_t>(bits), pair, nullptr);
    mvwadd_wch(session_->surface, row, c, &cell);
  }
}

void screen::put_glyph(int row, int col, glyph g, pc_attr attr) {
  if (row < 0 || row >= rows() || col < 0 || col >= cols()) return;
  short pair = 0;
  const int bits = style_bits(attr, pair);
  if (session_->unicode) {
    const wchar_t w[2] = {unicode_of(g), L'\0'};
    cchar_t cell;
    setcchar(&cell, w, static_cast<attr_t>(bits), pair, nullptr);
    mvwadd_wch(session_->surface, row, col, &cell);
  } else {
    // Without Unicode, the ACS character, style bits and colour pair are combined into one chtype.
    mvwaddch(session_->surface, row, col, acs_of(g) | static_cast<chtype>(bits) | COLOR_PAIR(pair));
  }
}

// Builds one row of the fill character and draws it on each row of r. A negative width gives empty
// rows, and put_text drops rows that are off the pad.
void screen::fill(const rect& r, char c, pc_attr attr) {
  const std::string line(static_cast<std::size_t>(r.width > 0 ? r.width : 0), c);
  for (int y = 0; y < r.height; ++y) put_text(r.top + y, r.left, line, attr);
}

void screen::fill_glyph(const rect& r, glyph g, pc_attr attr) {
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) put_glyph(r.top + y, r.left + x, g, attr);
}

// Reads each cell back from the pad and rewrites it with the new bits and pair, keeping its
// characters and only the A_ALTCHARSET bit of its old attributes. Keeping that bit lets
// line-drawing cells still show as lines when a shadow covers them. A cell that cannot be read is
// left alone.
void screen::recolour(const rect& r, pc_attr attr) {
  short pair = 0;
  const int bits = style_bits(attr, pair);
  for (int y = r.top; y < r.top + r.height; ++y) {
    for (int x = r.left; x < r.left + r.width; ++x) {
      if (y < 0 || y >= rows() || x < 0 || x >= cols()) continue;
      cchar_t cell;
      if (mvwin_wch(session_->surface, y, x, &cell) == ERR) continue;
      // The buffer has room for the most characters a cell can hold plus the terminating null that
      // getcchar writes.
      wchar_t w[CCHARW_MAX + 1] = {};
      attr_t old_attrs = 0;
      short old_pair = 0;
      if (getcchar(&cell, w, &old_attrs, &old_pair, nullptr) == ERR) continue;
      const attr_t attrs = (old_attrs & A_ALTCHARSET) | static_cast<attr_t>(bits);
      setcchar(&cell, w, attrs, pair, nullptr);
      mvwadd_wch(session_->surface, y, x, &cell);
    }
  }
}

// Copies every cell of r in row order. Positions off the pad are stored as empty cells, so the
// vector always holds height times width entries for restore to index.
saved_area screen::save(const rect& r) const {
  saved_area area;
  area.area_ = r;
  area.cells_ = std::make_unique<saved_area::cells>();
  for (int y = r.top; y < r.top + r.height; ++y) {
    for (int x = r.left; x < r.left + r.width; ++x) {
      cchar_t cell{};
      if (y >= 0 && y < rows() && x >= 0 && x < cols()) mvwin_wch(session_->surface, y, x, &cell);
      area.cells_->data.push_back(cell);
    }
  }
  return area;
}

// Walks r in the same order as save, advancing i for every position but writing only those on the
// pad. A default-constructed area has no cells and restores nothing. The change reaches the
// terminal at the next update.
void screen::restore(const saved_area& area) {
  if (!area.cells_) return;
  const rect& r = area.area_;
  std::size_t i = 0;
  for (int y = r.top; y < r.top + r.height; ++y) {
    for (int x = r.left; x < r.left + r.width; ++x, ++i) {
      if (y >= 0 && y < rows() && x >= 0 && x < cols()) {
        mvwadd_wch(session_->surface, y, x, &area.cells_->data[i]);
      }
    }
  }
}

void screen::clear() {
  werase(session_->surface);
  update();
}

// This moves the pad's cursor, so the terminal cursor follows at the next update.
void screen::show_cursor(int row, int col) {
  wmove(session_->surface, row, col);
  curs_set(1);
}

void screen::hide_cursor() { curs_set(0); }

void screen::beep() { ::beep(); }

// Copies only the top-left part of the pad that fits the current terminal. For example, a 25-row
// pad on a terminal shrunk to 20 rows shows pad rows 0 to 19.
void screen::update() {
  const int shown_rows = LINES < session_->rows ? LINES : session_->rows;
  const int shown_cols = COLS < session_->cols ? COLS : session_->cols;
  if (shown_rows > 0 && shown_cols > 0) {
    pnoutrefresh(session_->surface, 0, 0, 0, 0, shown_rows - 1, shown_cols - 1);
  }
  if (LINES < required_rows || COLS < required_cols) {
    // Too small for the whole form: the last row says so.
    char text[120];
    std::snprintf(text, sizeof text, " dvconfig needs %d x %d; this terminal is %d x %d ",
                  required_cols, required_rows, COLS, LINES);
    // The note is a temporary one-row window on the terminal's last row, queued after the pad so
    // it lands on top. It is deleted right away, and both reach the terminal together at doupdate.
    WINDOW* note = newwin(1, COLS, LINES - 1, 0);
    if (note != nullptr) {
      wattron(note, A_REVERSE);
      mvwaddnstr(note, 0, 0, text, COLS);
      wnoutrefresh(note);
      delwin(note);
    }
  }
  doupdate();
}

void screen::redraw_all() {
  // Whatever the terminal kept or lost of the old screen, everything is
  // drawn again from the surface.
  werase(stdscr);
  wnoutrefresh(stdscr);
  // clearok on curscr makes the next refresh repaint the whole terminal instead of only the cells
  // curses believes changed.
  clearok(curscr, TRUE);
  update();
}

// Blocks on the pad. A resize is handled by redrawing and reading again, so callers never see
// KEY_RESIZE. After a lost terminal, every call returns Esc without reading.
int screen::read_key() {
  if (lost_) return key_esc;
  for (;;) {
    const int k = wgetch(session_->surface);
    if (k == ERR) {
      // A blocking read fails only when the terminal has gone away: every
      // window then ends as if Esc had been pressed.
      lost_ = true;
      return key_esc;
    }
    if (k == KEY_RESIZE) {
      redraw_all();
      continue;
    }
    return translate_key(k);
  }
}

}  // namespace dvconfig
