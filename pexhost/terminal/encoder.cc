#include "terminal/encoder.h"

#include "terminal/attribute.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pexhost {

namespace {

constexpr bool bright(uint8_t a) { return attr_bright(a); }
constexpr bool blink(uint8_t a) { return attr_blink(a); }
constexpr int fg(uint8_t a) { return attr_fg(a); }
constexpr int bg(uint8_t a) { return attr_bg(a); }

// ESC [ n final, the count left out when it is 1.
std::string csi_count(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

// Whether two cells can go out under one attribute.
bool same_colour(const Cell& a, const Cell& b) {
  if (a.ch == ' ' || b.ch == ' ') return bg(a.attr) == bg(b.attr);
  return a.attr == b.attr;
}

}  // namespace

std::string sgr_sequence(bool known, uint8_t from, uint8_t to) {
  auto build = [&](bool reset) {
    std::vector<std::string> params;
    const uint8_t base = reset ? kDefaultAttr : from;
    if (reset) params.push_back("0");
    if (bright(to) && !bright(base)) params.push_back("1");
    if (blink(to) && !blink(base)) params.push_back("5");
    if (fg(to) != fg(base)) params.push_back("3" + std::to_string(pc_to_ansi(fg(to))));
    if (bg(to) != bg(base)) params.push_back("4" + std::to_string(pc_to_ansi(bg(to))));
    std::string s = "\x1b[";
    for (size_t i = 0; i < params.size(); ++i) s += (i ? ";" : "") + params[i];
    return s + "m";
  };
  if (known && from == to) return "";
  // ANSI.SYS ignores 22 and 25: leaving bright or blink takes a reset.
  const bool can_add = known && !(bright(from) && !bright(to)) && !(blink(from) && !blink(to));
  std::string reset = build(true);
  if (!can_add) return reset;
  std::string add = build(false);
  return add.size() <= reset.size() ? add : reset;
}

std::string cup_sequence(int col, int row) {
  if (col == 1 && row == 1) return "\x1b[H";
  if (col == 1) return "\x1b[" + std::to_string(row) + "H";
  if (row == 1) return "\x1b[;" + std::to_string(col) + "H";
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string Encoder::step(int n, char direction) const {
  if (codes_ == Codes::kAnsi) return csi_count(n, direction);
  // AVATAR moves one step a code: ^V^C up, ^V^D down, ^V^E left, ^V^F right.
  const char code = direction == 'A' ? '\x03' : direction == 'B' ? '\x04' : direction == 'D' ? '\x05' : '\x06';
  std::string s;
  for (int i = 0; i < n; ++i) s += {'\x16', code};
  return s;
}

std::string Encoder::goto_sequence(int col, int row) const {
  if (codes_ == Codes::kAnsi) return cup_sequence(col, row);
  // No ESC byte as an argument: column 27 is column 26 and a step right.
  if (col == 0x1B) return {'\x16', '\x08', static_cast<char>(row), '\x1A', '\x16', '\x06'};
  return {'\x16', '\x08', static_cast<char>(row), static_cast<char>(col)};  // ^V^H row col
}

std::string Encoder::attr_sequence(uint8_t to) const {
  if (codes_ == Codes::kAnsi) return sgr_sequence(attr_known_, attr_, to);
  if (attr_known_ && attr_ == to) return "";
  // ^V^A with the attribute kept to 7 bits, as every reading agrees; blink
  // is ^V^B after it.
  std::string s = {'\x16', '\x01', static_cast<char>(to & 0x7F)};
  if (attr_blink(to)) s += {'\x16', '\x02'};
  return s;
}

Encoder::State Encoder::state() const {
  return {content_known_, cursor_known_, cx_, cy_, attr_known_, attr_, saved_known_, sx_, sy_, last_move_absolute_};
}

void Encoder::restore(const State& s) {
  content_known_ = s.content_known;
  cursor_known_ = s.cursor_known;
  cx_ = s.cx;
  cy_ = s.cy;
  attr_known_ = s.attr_known;
  attr_ = s.attr;
  saved_known_ = s.saved_known;
  sx_ = s.sx;
  sy_ = s.sy;
  last_move_absolute_ = s.last_move_absolute;
}

bool Encoder::gap_fits(const Screen& screen, int row, int last, int next) const {
  for (int c = last + 1; c <= next; ++c) {
    if (!same_colour(screen.at(c - 1, row), screen.at(c, row))) return false;
    if (c < next && cp437_byte_cost(screen.at(c, row).ch, charset_) > 1) return false;
  }
  return true;
}

void Encoder::forget() { content_known_ = cursor_known_ = attr_known_ = false; }

bool Encoder::attr_fits(const Cell& cell) const {
  if (!attr_known_) return false;
  if (cell.ch == ' ') return bg(attr_) == bg(cell.attr);
  return attr_ == cell.attr;
}

void Encoder::set_attr(uint8_t attr, std::string& out) {
  out += attr_sequence(attr);
  attr_ = attr;
  attr_known_ = true;
}

void Encoder::clear_terminal(const Screen& screen, uint8_t attr, std::string& out) {
  if (codes_ == Codes::kAvatar) {
    // ^L clears and sets attribute 3; the blanks of another background are
    // then painted as changed cells. Where the cursor goes, decoders agree
    // but the standard does not say.
    out += '\x0C';
    attr_ = 3;
    attr_known_ = true;
    const Cell blank = make_cell(' ', attr_);
    for (auto& r : term_) std::fill(std::begin(r), std::end(r), blank);
    content_known_ = true;
    cursor_known_ = false;
    return;
  }
  // ED paints the blanks in the current background. When the colour must be
  // set anyway, set the one the first character to be drawn wants, if its
  // background is the same: that saves a second sequence. With nothing
  // drawn yet, that is the pen the plug-in has taken up for what comes.
  if (!attr_known_ || bg(attr_) != bg(attr)) {
    uint8_t want = bg(screen.attr) == bg(attr) ? screen.attr : attr;
    for (int i = 0; i < kRows * kColumns; ++i) {
      const Cell& c = screen.cells[i / kColumns][i % kColumns];
      if (c.ch == ' ') continue;
      want = bg(c.attr) == bg(attr) ? c.attr : attr;
      break;
    }
    set_attr(want, out);
  }
  out += "\x1b[2J";  // erase the whole screen
  const Cell blank = make_cell(' ', attr_);
  for (auto& r : term_) std::fill(std::begin(r), std::end(r), blank);
  content_known_ = true;
  cursor_known_ = false;  // ANSI.SYS homes the cursor, others do not
}

void Encoder::scroll_terminal(unsigned lines, std::string& out) {
  if (lines >= static_cast<unsigned>(kRows)) {
    for (auto& r : term_) std::fill(std::begin(r), std::end(r), kUnknown);
    return;
  }
  if (cursor_known_) {
    if (cy_ < kRows) out += step(kRows - cy_, 'B');  // cursor down to the last row
  } else {
    out += goto_sequence(1, kRows);
    cx_ = 1;
    cursor_known_ = true;
  }
  cy_ = kRows;
  if (no_bare_lf()) {
    out += '\r';  // a viewer reads a line feed as a new line at column 1
    cx_ = 1;
  }
  out.append(lines, '\n');  // each line feed on the last row scrolls one line
  const int n = static_cast<int>(lines);
  Cell* flat = &term_[0][0];
  std::move(flat + n * kColumns, flat + kRows * kColumns, flat);
  const Cell blank = attr_known_ ? make_cell(' ', attr_) : kUnknown;
  for (int r = kRows - n; r < kRows; ++r) std::fill(std::begin(term_[r]), std::end(term_[r]), blank);
}

int Encoder::overwrite_cost(const Screen& screen, int row, int from, int to) const {
  int cost = 0;
  for (int c = from; c < to; ++c) {
    const Cell& cell = screen.at(c, row);
    if (!attr_fits(cell)) return -1;
    cost += cp437_byte_cost(cell.ch, charset_);
  }
  return cost;
}

void Encoder::overwrite(const Screen& screen, int row, int from, int to, std::string& out) {
  for (int c = from; c < to; ++c) put_cell(screen.at(c, row), c, row, out);
}

void Encoder::put_cell(const Cell& cell, int col, int row, std::string& out) {
  if (!attr_fits(cell)) {
    // A blank needs only its background; keep the rest of the attribute.
    set_attr(cell.ch == ' ' && attr_known_
                 ? static_cast<uint8_t>((attr_ & ~kBackgroundBits) | (cell.attr & kBackgroundBits))
                 : cell.attr,
             out);
  }
  append_cp437(cell.ch, charset_, out);
  if (undo_) undo_->emplace_back((row - 1) * kColumns + (col - 1), term_[row - 1][col - 1]);
  term_[row - 1][col - 1] = make_cell(cell.ch, attr_);
  if (col < kColumns) {
    cx_ = col + 1;
    cy_ = row;
  } else {
    cursor_known_ = false;  // wrapped at once, or waiting to: do not rely on either
  }
}

void Encoder::move_to(const Screen& screen, int col, int row, std::string& out) {
  if (cursor_known_ && cx_ == col && cy_ == row) return;

  std::string best = goto_sequence(col, row);
  bool absolute = true;
  // An overwrite candidate: print the model's cells [from, to) on a row.
  int best_ow_row = 0, best_ow_from = 0;
  std::string best_prefix, best_suffix;
  // Back to the saved spot (ANSI.SYS's ESC[u), then relative from there.
  if (saved_known_ && codes_ == Codes::kAnsi) {
    std::string restore = "\x1b[u";
    const int dy = row - sy_, dx = col - sx_;
    // Line feeds and backspaces where they are shorter, as below.
    if (dy > 0) {
      const std::string csi = csi_count(dy, 'B');
      restore += !no_bare_lf() && dy < static_cast<int>(csi.size()) ? std::string(static_cast<size_t>(dy), '\n') : csi;
    }
    if (dy < 0) restore += csi_count(-dy, 'A');
    if (dx > 0) restore += csi_count(dx, 'C');
    if (dx < 0) {
      const std::string csi = csi_count(-dx, 'D');
      restore +=
          !viewer_safe_ && -dx < static_cast<int>(csi.size()) ? std::string(static_cast<size_t>(-dx), '\b') : csi;
    }
    if (restore.size() < best.size()) best = restore;  // a jump as well
  }

  if (cursor_known_) {
    const int dy = row - cy_;
    // Line feeds move down cheaply, but an ANSI viewer takes each for a new
    // line at column 1: for it, only after a CR.
    std::string vertical, vertical_after_cr;
    if (dy > 0) {
      vertical = vertical_after_cr = step(dy, 'B');
      if (dy < static_cast<int>(vertical.size())) {
        vertical_after_cr.assign(static_cast<size_t>(dy), '\n');
        if (!no_bare_lf()) vertical = vertical_after_cr;
      }
    } else if (dy < 0) {
      vertical = vertical_after_cr = step(-dy, 'A');
    }
    auto consider = [&](const std::string& s) {
      if (s.size() < best.size()) {
        best = s;
        best_ow_row = 0;
        absolute = false;
      }
    };
    // Horizontal moves that do not print, done on either row.
    const int dx = col - cx_;
    std::string horizontal;
    if (dx > 0) horizontal = step(dx, 'C');
    if (dx < 0) {
      horizontal = step(-dx, 'D');
      // A viewer draws a backspace as a character.
      if (!viewer_safe_ && -dx < static_cast<int>(horizontal.size())) horizontal.assign(static_cast<size_t>(-dx), '\b');
    }
    consider(vertical + horizontal);
    std::string right = col > 1 ? step(col - 1, 'C') : "";
    consider("\r" + vertical_after_cr + right);

    // Printing the cells in between, on the target row after the vertical
    // move or on the current row before it.
    auto consider_overwrite = [&](int ow_row, int from, const std::string& prefix, const std::string& suffix) {
      if (from >= col) return;
      const int signed_cost = overwrite_cost(screen, ow_row, from, col);
      if (signed_cost < 0) return;
      const size_t cost = static_cast<size_t>(signed_cost);
      if (prefix.size() + cost + suffix.size() < best.size()) {
        absolute = false;
        best.assign(prefix.size() + cost + suffix.size(), '\0');
        best_ow_row = ow_row;
        best_ow_from = from;
        best_prefix = prefix;
        best_suffix = suffix;
      }
    };
    consider_overwrite(row, cx_, vertical, "");
    consider_overwrite(row, 1, "\r" + vertical_after_cr, "");
    if (dy != 0) consider_overwrite(cy_, cx_, "", vertical);
  }

  if (best_ow_row) {
    out += best_prefix;
    overwrite(screen, best_ow_row, best_ow_from, col, out);
    out += best_suffix;
  } else {
    out += best;
  }
  cx_ = col;
  cy_ = row;
  cursor_known_ = true;
  last_move_absolute_ = absolute;
}

int Encoder::repeat_length(const Screen& screen, int col, int row, int last) const {
  if (codes_ != Codes::kAvatar) return 1;
  const Cell& first = screen.at(col, row);
  // ^Y repeats one byte: a character that goes out as several cannot be.
  if (cp437_byte_cost(first.ch, charset_) != 1) return 1;
  int n = 1;
  while (col + n <= last && n < 255 && screen.at(col + n, row) == first) ++n;
  if (n < 4) return 1;          // ^Y c n is three bytes
  return n == 0x1B ? 0x1A : n;  // no ESC byte as a count: 26, then one more
}

void Encoder::send_run(const Screen& screen, const Run& run, std::string& out) {
  move_to(screen, run.first, run.row, out);
  const bool jumped = last_move_absolute_;
  for (int c = run.first; c <= run.last;) {
    const int n = repeat_length(screen, c, run.row, run.last);
    if (n == 1) {
      put_cell(screen.at(c, run.row), c, run.row, out);
      ++c;
      continue;
    }
    // The first cell sets the attribute and goes out as the ^Y's byte.
    const Cell& cell = screen.at(c, run.row);
    if (!attr_fits(cell)) set_attr(cell.attr, out);
    out += '\x19';
    out += static_cast<char>(cell.ch);
    out += static_cast<char>(n);
    for (int k = c; k < c + n; ++k) {
      if (undo_) undo_->emplace_back((run.row - 1) * kColumns + (k - 1), term_[run.row - 1][k - 1]);
      term_[run.row - 1][k - 1] = make_cell(cell.ch, attr_);
    }
    c += n;
    if (c <= kColumns) {
      cx_ = c;
      cy_ = run.row;
    } else {
      cursor_known_ = false;  // wrapped at once, or waiting to: do not rely on either
    }
  }
  // A flush that is one long run reached by a jump (an absolute move, or
  // back to the saved spot and on) starts a drawing somewhere new, piece by
  // piece, which is likely to come back up near the run's end: save that
  // spot (3 bytes) for the moves of the flushes to come.
  if (codes_ == Codes::kAnsi && save_after_run_ && jumped && cursor_known_ &&
      run.last - run.first + 1 >= kMinRunToSave) {
    out += "\x1b[s";
    saved_known_ = true;
    sx_ = cx_;
    sy_ = cy_;
  }
}

void Encoder::update(const Screen& screen, std::string& out) {
  if (!content_known_ || screen.clears != clears_seen_) {
    // Whatever was drawn before the last clear is gone; draw on a blank.
    clear_terminal(screen, screen.clears != clears_seen_ ? screen.clear_attr : kDefaultAttr, out);
  } else if (screen.scrolls != scrolls_seen_ && rows_ < kRows) {
    // A shorter screen scrolls other rows than the model: draw it anew.
    clear_terminal(screen, kDefaultAttr, out);
  } else if (screen.scrolls != scrolls_seen_) {
    scroll_terminal(screen.scrolls - scrolls_seen_, out);
  }
  clears_seen_ = screen.clears;
  scrolls_seen_ = screen.scrolls;

  std::vector<Run> runs;
  // Rows the caller's screen does not have are never sent, nor its last
  // cell (a terminal that wraps at once would scroll).
  for (int r = 1; r <= rows_; ++r) {
    const int last_col = r == rows_ ? kColumns - 1 : kColumns;
    for (int c = 1; c <= last_col; ++c) {
      if (term_[r - 1][c - 1] == screen.at(c, r)) continue;
      // Runs break where the colour changes, so that each colour's cells can
      // be sent together. A short gap of cells the terminal already shows in
      // the run's colour is spanned: printing them again costs no more than a
      // move past them, and fewer runs leave the order search more to do.
      if (!runs.empty() && runs.back().row == r && c - runs.back().last - 1 <= kMaxGap &&
          gap_fits(screen, r, runs.back().last, c)) {
        runs.back().last = c;
      } else {
        runs.push_back({r, c, c});
      }
    }
  }
  std::vector<size_t> order(runs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (runs.size() > 1 && runs.size() <= kMaxRunsToOrder) order = best_order(screen, runs);
  save_after_run_ = runs.size() == 1;
  send_runs(screen, runs, order, out, SIZE_MAX);
  save_after_run_ = false;
}

// Every order of the runs, depth first in lexicographic order, each prefix
// sent once on this encoder itself and undone after; a prefix no shorter
// than the best whole order is not followed further. The first shortest
// order is kept, as trying each order in turn would keep it.
std::vector<size_t> Encoder::best_order(const Screen& screen, const std::vector<Run>& runs) {
  struct Search {
    Encoder& enc;
    const Screen& screen;
    const std::vector<Run>& runs;
    std::vector<std::pair<int, Cell>> undo;
    std::vector<size_t> current, best;
    std::vector<bool> used;
    std::string bytes;
    size_t best_size = SIZE_MAX;

    void step() {
      if (current.size() == runs.size()) {
        if (bytes.size() < best_size) best_size = bytes.size(), best = current;
        return;
      }
      for (size_t i = 0; i < runs.size(); ++i) {
        if (used[i]) continue;
        const State before = enc.state();
        const size_t mark = undo.size(), size = bytes.size();
        enc.send_runs(screen, runs, {i}, bytes, SIZE_MAX);
        if (bytes.size() < best_size) {
          used[i] = true;
          current.push_back(i);
          step();
          current.pop_back();
          used[i] = false;
        }
        while (undo.size() > mark) {
          (&enc.term_[0][0])[undo.back().first] = undo.back().second;
          undo.pop_back();
        }
        enc.restore(before);
        bytes.resize(size);
      }
    }
  } search{*this, screen, runs, {}, {}, {}, std::vector<bool>(runs.size()), {}, SIZE_MAX};
  undo_ = &search.undo;
  search.step();
  undo_ = nullptr;
  return search.best;
}

bool Encoder::send_runs(const Screen& screen, const std::vector<Run>& runs, const std::vector<size_t>& order,
                        std::string& out, size_t limit) {
  const size_t start = out.size();
  for (size_t i : order) {
    if (out.size() - start >= limit) return false;
    const Run& run = runs[i];
    // An earlier move may have printed this run, or part of it, already.
    int first = run.first;
    int last = run.last;
    while (first <= last && term_[run.row - 1][first - 1] == screen.at(first, run.row)) ++first;
    while (last >= first && term_[run.row - 1][last - 1] == screen.at(last, run.row)) --last;
    if (first <= last) send_run(screen, {run.row, first, last}, out);
  }
  return out.size() - start < limit;
}

void Encoder::move_to_row_start(int row, std::string& out) {
  if (cursor_known_ && cy_ == row) {
    if (cx_ != 1) out += '\r';
  } else {
    out += goto_sequence(1, row);
  }
  cx_ = 1;
  cy_ = row;
  cursor_known_ = true;
}

void Encoder::finish(std::string& out) {
  set_attr(kDefaultAttr, out);
  // The last row: what follows the session starts below the drawing. No
  // line feed, so nothing scrolls away.
  move_to_row_start(rows_, out);
}

}  // namespace pexhost
