/*
 * Shows help screens one at a time in a window filling the screen. show looks up the first screen,
 * lays out its text and passes a page_state to run_page, which redraws and reads keys until a key
 * ends the page. The page_end it returns picks the next screen: follow pushes the current number
 * onto help_history and takes the current link's target, back pops the history, and leave ends
 * help. The area under help is saved before the loop and restored after it, and each page's window
 * is destroyed before the next screen is read.
 */
#include "config/help_viewer.h"

#include <algorithm>
#include <cctype>

#include "config/help_text.h"
#include "config/kit_keys.h"
#include "config/kit_window.h"

namespace dvconfig {

void help_history::push(int screen) {
  // Once 21 screens are held, the oldest is dropped from the front; pop takes from the back, so
  // the most recent screen comes back first.
  if (screens_.size() == capacity) screens_.pop_front();
  screens_.push_back(screen);
}

std::optional<int> help_history::pop() {
  // An empty history gives nullopt, and show then shows the same screen again.
  if (screens_.empty()) return std::nullopt;
  const int screen = screens_.back();
  screens_.pop_back();
  return screen;
}

namespace {

enum class page_end { leave, follow, back };

struct page_state {
  const help_page& page;
  // Only meaningful when page.links is not empty; every use checks that first.
  std::size_t current = 0;  // index into page.links
  int scroll = 0;
};

window_spec help_window_spec(const screen& scr, const std::string& title) {
  window_spec shape;
  shape.top = 0;
  shape.left = 0;
  // Two less than the screen each way; help_text_width also takes help_margin off each side, so
  // laid-out lines fit inside the margins.
  shape.height = scr.rows() - 2;
  shape.width = scr.cols() - 2;
  shape.frame_attr = help_frame_attr;
  shape.title = title;
  shape.shadow = false;
  shape.text_attr = help_text_attr;
  shape.field_attr = help_link_attr;
  shape.current_attr = help_current_link_attr;
  return shape;
}

void draw_page(window& win, const page_state& st) {
  const int height = win.shape().height;
  // Every row is blanked first so that text from the previous scroll position does not stay on
  // screen.
  for (int r = 0; r < height; ++r) win.put(r, 0, std::string(static_cast<std::size_t>(win.shape().width), ' '), help_text_attr);
  for (std::size_t i = 0; i < st.page.items.size(); ++i) {
    const help_item& item = st.page.items[i];
    pc_attr attr = help_text_attr;
    if (item.link != 0) {
      // The emptiness test guards the links[current] index; only the one item that current points
      // to gets the highlight.
      const bool current = !st.page.links.empty() && st.page.links[st.current] == i;
      attr = current ? help_current_link_attr : help_link_attr;
    }
    // The column is shifted by help_margin so that layout column 0 lands after the blank margin.
    win.put(item.row - st.scroll, help_margin + item.col, item.text, attr);
  }
}

void keep_link_visible(page_state& st, int height) {
  if (st.page.links.empty()) return;
  const int row = st.page.items[st.page.links[st.current]].row;
  if (row < st.scroll) st.scroll = row;
  // Example: height 20, scroll 0, link on row 25 gives scroll 25 - 20 + 1 = 6, which puts the link
  // on the bottom row.
  if (row >= st.scroll + height) st.scroll = row - height + 1;
}

// An empty label never matches; both sides are lowered, so 'f' and 'F' match either case.
bool label_starts_with(const help_item& item, int key) {
  return !item.text.empty() &&
         std::tolower(static_cast<unsigned char>(item.text[0])) == std::tolower(key);
}

// Moves to the next link (after the current one, going round) whose label
// begins with `key`.
void jump_to_letter(page_state& st, int key) {
  const std::size_t n = st.page.links.size();
  // Steps run from 1 to n, so the current link is tried last. With n = 4 and current 2, the order
  // is 3, 0, 1, 2.
  for (std::size_t step = 1; step <= n; ++step) {
    const std::size_t i = (st.current + step) % n;
    if (label_starts_with(st.page.items[st.page.links[i]], key)) {
      st.current = i;
      return;
    }
  }
}

page_end run_page(screen& scr, window& win, page_state& st) {
  const int height = win.shape().height;
  // Example: 50 rows in a 20-row window allow scrolling to 30; a page shorter than the window
  // gives 0.
  const int max_scroll = std::max(0, st.page.rows - height);
  const std::size_t links = st.page.links.size();
  for (;;) {
    // This runs before every draw, so on a page with links any PgUp or PgDn scroll is pulled back
    // until the current link is in view.
    keep_link_visible(st, height);
    draw_page(win, st);
    scr.update();
    const int key = scr.read_key();
    switch (key) {
      case key_esc: return page_end::leave;
      case key_backspace: return page_end::back;
      case key_page_up: st.scroll = std::max(0, st.scroll - height); continue;
      case key_page_down: st.scroll = std::min(max_scroll, st.scroll + height); continue;
      default: break;
    }
    // A page without links ignores every key except Esc, Backspace, PgUp and PgDn.
    if (links == 0) continue;
    switch (key) {
      case key_enter: return page_end::follow;
      // Adding links - 1 instead of subtracting 1 keeps the unsigned index from going below zero:
      // current 0 of 3 gives (0 + 2) % 3 = 2.
      case key_left: case key_up: st.current = (st.current + links - 1) % links; break;
      case key_right: case key_down: case key_tab: st.current = (st.current + 1) % links; break;
      case key_home: st.current = 0; break;
      case key_end: st.current = links - 1; break;
      default:
        if (is_printable_key(key)) jump_to_letter(st, key);
        break;
    }
  }
}

}  // namespace

void help_viewer::show(int chapter, int paragraph) {
  int number = file_.screen_for(chapter, paragraph);
  if (number == 0) return;
  history_.clear();
  // The whole screen is saved before anything is drawn, so restore at the end puts back what help
  // covered.
  const saved_area under = scr_.save({0, 0, scr_.rows(), scr_.cols()});
  scr_.hide_cursor();
  for (;;) {
    std::optional<help_screen> shown = file_.read_screen(number);
    // A screen that cannot be read ends help, including the target of a followed link.
    if (!shown) break;
    const help_page page = lay_out_help(shown->text, help_text_width(scr_.cols()));
    page_state st{page};
    page_end end;
    {
      // The window lives only in this block, so it is gone before the next screen is read or the
      // saved area is restored.
      window win(scr_, help_window_spec(scr_, shown->title));
      win.set_message(help_footer_text);
      end = run_page(scr_, win, st);
    }
    if (end == page_end::leave || scr_.lost()) break;
    if (end == page_end::follow) {
      history_.push(number);
      // st.current still names the link that was current when Enter was pressed.
      number = page.items[page.links[st.current]].link;
    } else if (std::optional<int> previous = history_.pop()) {
      number = *previous;
    }
  }
  scr_.restore(under);
  scr_.update();
}

}  // namespace dvconfig
