#include "terminal/encoder.h"

#include "terminal/attribute.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace pexhost {

namespace {

constexpr int bg(uint8_t a) { return attr_bg(a); }

// Whether two cells can go out under one attribute.
bool same_colour(const Cell& a, const Cell& b) {
  if (a.ch == ' ' || b.ch == ' ') return bg(a.attr) == bg(b.attr);
  return a.attr == b.attr;
}

}  // namespace

std::string Encoder::step(int n, char direction) const { return codes_->step(n, direction); }

std::string Encoder::goto_sequence(int col, int row) const { return codes_->move_to(col, row); }

std::string Encoder::attr_sequence(uint8_t to) const { return codes_->attribute(view_.attr_known, view_.attr, to); }

bool Encoder::gap_fits(const Screen& screen, int row, int last, int next) const {
  for (int c = last + 1; c <= next; ++c) {
    if (!same_colour(screen.at(c - 1, row), screen.at(c, row))) return false;
    if (c < next && cp437_byte_cost(screen.at(c, row).ch, charset_) > 1) return false;
  }
  return true;
}

bool Encoder::attr_fits(const Cell& cell) const {
  if (!view_.attr_known) return false;
  if (cell.ch == ' ') return bg(view_.attr) == bg(cell.attr);
  return view_.attr == cell.attr;
}

void Encoder::set_attr(uint8_t attr, std::string& out) {
  out += attr_sequence(attr);
  view_.attr = attr;
  view_.attr_known = true;
}

void Encoder::clear_terminal(const Screen& screen, uint8_t attr, std::string& out) {
  if (codes_->attribute_after_clear >= 0) {
    // A clear that sets its own attribute (AVATAR's ^L, 3): the blanks of
    // another background are then painted as changed cells. Where the
    // cursor goes, decoders agree but the standard does not say.
    out += codes_->clear;
    view_.attr = static_cast<uint8_t>(codes_->attribute_after_clear);
    view_.attr_known = true;
    const Cell blank = make_cell(' ', view_.attr);
    for (auto& r : term_) std::fill(std::begin(r), std::end(r), blank);
    view_.content_known = true;
    view_.cursor_known = false;
    return;
  }
  // ED paints the blanks in the current background. When the colour must be
  // set anyway, set the one the first character to be drawn wants, if its
  // background is the same: that saves a second sequence. With nothing
  // drawn yet, that is the pen the plug-in has taken up for what comes.
  if (!view_.attr_known || bg(view_.attr) != bg(attr)) set_attr(clear_pen(screen, attr), out);
  out += codes_->clear;
  const Cell blank = make_cell(' ', view_.attr);
  for (auto& r : term_) std::fill(std::begin(r), std::end(r), blank);
  view_.content_known = true;
  view_.cursor_known = false;  // ANSI.SYS homes the cursor, others do not
}

uint8_t Encoder::clear_pen(const Screen& screen, uint8_t attr) {
  if (clear_pen_ >= 0) return static_cast<uint8_t>(clear_pen_);
  // The pens of the clear's background the drawing uses, the first
  // character's first (of pens equally good, it is kept).
  const Cell* const cells = &screen.cells[0][0];
  const int count = rows_ * kColumns;
  auto pen_of = [&](const Cell& c) { return bg(c.attr) == bg(attr) ? c.attr : attr; };
  int i = 0;
  while (i < count && cells[i].ch == ' ') ++i;
  const uint8_t first_pen = i < count ? pen_of(cells[i]) : bg(screen.attr) == bg(attr) ? screen.attr : attr;
  // Each is tried on a copy, the whole flush drawn after it: the pen the
  // drawing is best begun with depends on the order its runs go in, which
  // is searched only for so many runs.
  Cell blank[kRows][kColumns];
  for (auto& r : blank) std::fill(std::begin(r), std::end(r), make_cell(' ', attr));
  if (FlushHistory::pieces(FlushHistory::changed_cells(blank, screen, rows_)) > kMaxRunsToPlan) return first_pen;
  std::vector<uint8_t> pens{first_pen};
  for (; i < count && pens.size() < kMaxClearPens; ++i) {
    if (cells[i].ch == ' ') continue;
    const uint8_t pen = pen_of(cells[i]);
    if (std::find(pens.begin(), pens.end(), pen) == pens.end()) pens.push_back(pen);
  }
  uint8_t best = first_pen;
  size_t best_size = SIZE_MAX;
  for (uint8_t pen : pens) {
    Encoder trial = *this;
    trial.clear_pen_ = pen;
    std::string bytes;
    trial.update(screen, bytes);
    if (bytes.size() < best_size) best = pen, best_size = bytes.size();
  }
  return best;
}

void Encoder::scroll_terminal(unsigned lines, std::string& out) {
  if (lines >= static_cast<unsigned>(kRows)) {
    for (auto& r : term_) std::fill(std::begin(r), std::end(r), kUnknown);
    return;
  }
  if (view_.cursor_known) {
    if (view_.cy < kRows) out += step(kRows - view_.cy, 'B');  // cursor down to the last row
  } else {
    out += goto_sequence(1, kRows);
    view_.cx = 1;
    view_.cursor_known = true;
  }
  view_.cy = kRows;
  if (no_bare_lf()) {
    out += '\r';  // a viewer reads a line feed as a new line at column 1
    view_.cx = 1;
  }
  out.append(lines, '\n');  // each line feed on the last row scrolls one line
  const int n = static_cast<int>(lines);
  Cell* flat = &term_[0][0];
  std::move(flat + n * kColumns, flat + kRows * kColumns, flat);
  const Cell blank = view_.attr_known ? make_cell(' ', view_.attr) : kUnknown;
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
    set_attr(cell.ch == ' ' && view_.attr_known
                 ? static_cast<uint8_t>((view_.attr & ~kBackgroundBits) | (cell.attr & kBackgroundBits))
                 : cell.attr,
             out);
  }
  append_cp437(cell.ch, charset_, out);
  write_cell((row - 1) * kColumns + (col - 1), make_cell(cell.ch, view_.attr));
  if (col < kColumns) {
    view_.cx = col + 1;
    view_.cy = row;
  } else {
    view_.cursor_known = false;  // wrapped at once, or waiting to: do not rely on either
  }
}

std::string Encoder::restore_move(int col, int row) const {
  // Back to the saved spot (ANSI.SYS's ESC[u), then relative from there.
  if (!view_.saved_known || !save_restore()) return "";
  std::string restore = codes_->restore;
  const int dy = row - view_.sy, dx = col - view_.sx;
  // Line feeds and backspaces where they are shorter, as in relative moves.
  if (dy > 0) {
    const std::string csi = step(dy, 'B');
    restore += !no_bare_lf() && dy < static_cast<int>(csi.size()) ? std::string(static_cast<size_t>(dy), '\n') : csi;
  }
  if (dy < 0) restore += step(-dy, 'A');
  if (dx > 0) restore += step(dx, 'C');
  if (dx < 0) {
    const std::string csi = step(-dx, 'D');
    restore += !viewer_safe_ && -dx < static_cast<int>(csi.size()) ? std::string(static_cast<size_t>(-dx), '\b') : csi;
  }
  return restore;
}

void Encoder::relative_moves(const Screen* screen, int col, int row, Move& best) const {
  const int dy = row - view_.cy;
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
    if (s.size() < best.bytes.size()) {
      best.bytes = s;
      best.overwrite_row = 0;
      best.absolute = false;
    }
  };
  // Horizontal moves that do not print, done on either row.
  const int dx = col - view_.cx;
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
  if (!screen) return;
  auto consider_overwrite = [&](int ow_row, int from, const std::string& prefix, const std::string& suffix) {
    if (from >= col) return;
    const int signed_cost = overwrite_cost(*screen, ow_row, from, col);
    if (signed_cost < 0) return;
    const size_t cost = static_cast<size_t>(signed_cost);
    if (prefix.size() + cost + suffix.size() < best.bytes.size()) {
      best.absolute = false;
      best.bytes.assign(prefix.size() + cost + suffix.size(), '\0');
      best.overwrite_row = ow_row;
      best.overwrite_from = from;
      best.prefix = prefix;
      best.suffix = suffix;
    }
  };
  consider_overwrite(row, view_.cx, vertical, "");
  consider_overwrite(row, 1, "\r" + vertical_after_cr, "");
  if (dy != 0) consider_overwrite(view_.cy, view_.cx, "", vertical);
}

Encoder::Move Encoder::cheapest_move(const Screen* screen, int col, int row) const {
  Move best;
  best.bytes = goto_sequence(col, row);
  const std::string restore = restore_move(col, row);
  if (!restore.empty() && restore.size() < best.bytes.size()) best.bytes = restore;  // a jump as well
  if (view_.cursor_known) relative_moves(screen, col, row, best);
  return best;
}

void Encoder::move_to(const Screen& screen, int col, int row, std::string& out, bool may_print) {
  if (view_.cursor_known && view_.cx == col && view_.cy == row) return;
  // The searches weigh the same moves from the same spots over and over.
  const int places[] = {view_.cx, view_.cy, view_.sx, view_.sy, col, row};
  bool packable = trials_ > 0;
  uint64_t packed = (uint64_t{may_print} << 3 | uint64_t{view_.cursor_known} << 2 | uint64_t{view_.saved_known} << 1 |
                     uint64_t{view_.attr_known})
                        << 8 |
                    view_.attr;
  for (const int place : places) {
    packable = packable && place >= 0 && place <= 0xFF;
    packed = packed << 8 | static_cast<uint8_t>(place);
  }
  Move found;
  const Move* known = &found;
  if (packable) {
    const auto [it, fresh] = moves_.try_emplace(MoveKey{&screen, packed});
    if (fresh) it->second = cheapest_move(may_print ? &screen : nullptr, col, row);
    known = &it->second;
  } else {
    found = cheapest_move(may_print ? &screen : nullptr, col, row);
  }
  const Move& best = *known;
  if (best.overwrite_row) {
    out += best.prefix;
    overwrite(screen, best.overwrite_row, best.overwrite_from, col, out);
    out += best.suffix;
  } else {
    out += best.bytes;
  }
  view_.cx = col;
  view_.cy = row;
  view_.cursor_known = true;
  view_.last_move_absolute = best.absolute;
}

int Encoder::repeat_length(const Screen& screen, int col, int row, int last) const {
  if (!emulation_->repeat) return 1;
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
  const bool jumped = view_.last_move_absolute;
  // The animation's busiest cell, reached: saved once for the moves of the
  // frames to come.
  if (save_spot_ >= 0 && save_restore() && view_.cursor_known && view_.place() - 1 == save_spot_ &&
      view_.saved() != save_spot_) {
    save_cursor(out);
  }
  // Tried again and again in the searches, a run's own bytes depend only on
  // the pen it starts with: in a trial, they are counted once.
  const bool counted = trials_ > 0 && !save_after_run_;
  const RunKey key{&screen, run.row, run.first, run.last, view_.attr_known, view_.attr};
  if (counted) {
    const auto it = run_costs_.find(key);
    if (it != run_costs_.end()) {
      out.append(it->second.bytes, '\0');
      if (!skip_run_cells_) write_cells((run.row - 1) * kColumns + (run.first - 1), it->second.cells);
      view_.cx = it->second.cx, view_.cy = it->second.cy, view_.cursor_known = it->second.cursor_known;
      view_.attr = it->second.attr, view_.attr_known = true;
      return;
    }
  }
  const size_t before = out.size();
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
    append_cp437(cell.ch, charset_, out);  // one byte: repeat_length saw to that
    out += static_cast<char>(n);
    for (int k = c; k < c + n; ++k) write_cell((run.row - 1) * kColumns + (k - 1), make_cell(cell.ch, view_.attr));
    c += n;
    if (c <= kColumns) {
      view_.cx = c;
      view_.cy = run.row;
    } else {
      view_.cursor_known = false;  // wrapped at once, or waiting to: do not rely on either
    }
  }
  if (counted) {
    RunCost& cost = run_costs_[key];
    cost.bytes = out.size() - before;
    cost.cells.assign(&term_[run.row - 1][run.first - 1], &term_[run.row - 1][run.last - 1] + 1);
    cost.cx = view_.cx, cost.cy = view_.cy, cost.cursor_known = view_.cursor_known, cost.attr = view_.attr;
  }
  // A flush that is one long run reached by a jump (an absolute move, or
  // back to the saved spot and on) starts a drawing somewhere new, piece by
  // piece, which is likely to come back up near the run's end: save that
  // spot (3 bytes) for the moves of the flushes to come.
  if (save_restore() && save_after_run_ && jumped && view_.cursor_known && run.last - run.first + 1 >= kMinRunToSave) {
    save_cursor(out);
  }
}

void Encoder::save_cursor(std::string& out) {
  out += codes_->save;
  view_.set_saved(view_.place() - 1);
}

const Encoder::Repeat* Encoder::find_repeat(const FlushHistory::Changes& changes,
                                            const FlushHistory::Changes* foreseen) const {
  for (auto r = repeats_.rbegin(); r != repeats_.rend(); ++r) {
    if (r->from == view_ && r->changes == changes && r->foresaw == (foreseen != nullptr) &&
        (!foreseen || r->foreseen == *foreseen) && r->likely_from == likely_ && r->save_spot == save_spot_ &&
        std::equal(r->term.begin(), r->term.end(), &term_[0][0])) {
      return &*r;
    }
  }
  return nullptr;
}

void Encoder::keep_repeat(Repeat r, const std::string& bytes) {
  // Kept only where the terminal ends as the changes say, so that sending
  // it again leaves the same.
  std::vector<Cell> after = r.term;
  for (const auto& [i, cell] : r.changes) after[static_cast<size_t>(i)] = cell;
  if (!std::equal(after.begin(), after.end(), &term_[0][0])) return;
  r.bytes = bytes;
  r.to = view_;
  r.likely_to = likely_;
  r.runs = runs_in_last_flush_;
  if (repeats_.size() == kRepeatsKept) repeats_.erase(repeats_.begin());
  repeats_.push_back(std::move(r));
}

void Encoder::update(const Screen& screen, std::string& out) {
  if (trials_ == 0) run_costs_.clear(), moves_.clear(), next_costs_.clear();
  // Only a flush that changes cells on a terminal known as it is comes round.
  const bool incremental = trials_ == 0 && !at_floor_ && forced_order_.empty() && !resync_ && view_.content_known &&
                           screen.clears == clears_seen_ && screen.scrolls == scrolls_seen_;
  const bool plannable = plans_on_ && incremental;
  if (!plannable && trials_ == 0) plan_.reset();
  if (resync_) {
    // Continuation bytes end any sequence a decoder waits in (three for
    // the longest); what they print, at the start of a row, is cleared.
    out += "\r\x80\x80\x80";
    resync_ = false;
  }
  if (!view_.content_known || screen.clears != clears_seen_) {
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

  // Rows the caller's screen does not have are never sent, nor its last
  // cell (a terminal that wraps at once would scroll).
  FlushHistory::Changes changes = FlushHistory::changed_cells(term_, screen, rows_);
  // A flush that changes nothing (a key poll between frames) sends
  // nothing and is not part of any animation: polls come when they come.
  if (changes.empty()) {
    runs_in_last_flush_ = 0;
    return;
  }
  std::vector<int> cells;
  if (changes.size() <= (at_floor_ ? kMaxCellsAtFloor : kMaxCellsToSearch)) {
    for (const auto& change : changes) cells.push_back(change.first);
  }
  std::vector<Run> runs;
  for (const auto& change : changes) {
    const int r = change.first / kColumns + 1, c = change.first % kColumns + 1;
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
  // An animation that comes round again shows what its next frame will be:
  // the changes that followed the same changes last time.
  const FlushHistory::Changes* foreseen = nullptr;
  Repeat repeat;
  const bool repeatable = repeats_on_ && incremental && changes.size() <= FlushHistory::kMaxChanges;
  if (repeatable) repeat.changes = changes;
  if (trials_ == 0) {
    bool planned = plannable && plan_ && send_planned(screen, changes, out);
    history_.note(std::move(changes));
    if (!planned && plannable) {
      const size_t period = history_.period(kSeenToPlan);
      auto tried = [&] {
        return unplannable_.size() == period &&
               std::find(unplannable_.begin(), unplannable_.end(), history_.flush(0, period)) != unplannable_.end();
      };
      if (period > 0 && !tried()) {
        plan_cycle(screen, period);
        planned = plan_ && send_planned(screen, history_.flush(0, period), out);
        // A cycle that cannot be planned is not tried again.
        if (!planned) {
          unplannable_.clear();
          for (size_t i = 0; i < period; ++i) unplannable_.push_back(history_.flush(i, period));
        }
      }
    }
    if (planned) {
      runs_in_last_flush_ = runs.size();
      return;
    }
    foreseen = history_.foreseen();
    if (at_floor_ || (foreseen && FlushHistory::pieces(*foreseen) > kMaxRunsToForesee)) foreseen = nullptr;
    save_spot_ = foreseen ? history_.most_changed() : -1;
  }
  if (repeatable) {
    if (const Repeat* r = find_repeat(repeat.changes, foreseen)) {
      out += r->bytes;
      for (const auto& [i, cell] : r->changes) (&term_[0][0])[i] = cell;
      view_ = r->to;
      likely_ = r->likely_to;
      runs_in_last_flush_ = r->runs;
      ++repeats_sent_;
      return;
    }
    repeat.term.assign(&term_[0][0], &term_[0][0] + kRows * kColumns);
    repeat.from = view_;
    repeat.likely_from = likely_;
    repeat.foresaw = foreseen != nullptr;
    repeat.save_spot = save_spot_;
    if (foreseen) repeat.foreseen = *foreseen;
  }
  const size_t sent_before = out.size();
  std::vector<size_t> order(runs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  bool forced = false;
  std::optional<Screen> next;
  if (forced_order_.size() == runs.size() && std::is_permutation(order.begin(), order.end(), forced_order_.begin())) {
    order = forced_order_;
    forced = true;
  } else if (foreseen && runs.size() > 1 && runs.size() <= kMaxRunsToForesee) {
    next = screen;
    for (const auto& [i, cell] : *foreseen) (&next->cells[0][0])[i] = cell;
    order = best_order(screen, runs, &*next);
  } else if (runs.size() > 1 && runs.size() <= kMaxRunsToPlan) {
    note_likely_changes(runs);
    order = runs.size() <= kMaxRunsToOrder ? best_order(screen, runs) : beam_order(screen, runs);
  }
  forced_order_.clear();
  runs_in_last_flush_ = runs.size();
  // Not in a trial: costing a foreseen flush by runs alone keeps the search
  // to once a frame (a tenth of the time, a byte a minute dearer).
  if (!forced && trials_ == 0 && (runs.size() > 1 || at_floor_) && !cells.empty() &&
      send_by_cells(screen, runs, order, cells, next ? &*next : nullptr, out)) {
    if (repeatable) keep_repeat(std::move(repeat), out.substr(sent_before));
    return;
  }
  save_after_run_ = runs.size() == 1;
  send_runs(screen, runs, order, out);
  save_after_run_ = false;
  if (repeatable) keep_repeat(std::move(repeat), out.substr(sent_before));
}

void Encoder::move_to_row_start(int row, std::string& out) {
  std::string best = goto_sequence(1, row);
  if (view_.cursor_known && view_.cy <= row) {
    const int dy = row - view_.cy;
    const std::string down = dy > 0 ? step(dy, 'B') : "";
    std::string s;
    // Line feeds after a CR where they are shorter; a line that wants no
    // bare LF takes only one, right after its CR.
    if (dy > 0 && dy < static_cast<int>(down.size()) && (dy == 1 || !no_bare_lf())) {
      s = "\r" + std::string(static_cast<size_t>(dy), '\n');
    } else {
      if (view_.cx != 1) s = "\r";
      s += down;
    }
    if (s.size() < best.size()) best = s;
  }
  out += best;
  view_.cx = 1;
  view_.cy = row;
  view_.cursor_known = true;
}

void Encoder::finish(std::string& out) {
  set_attr(kDefaultAttr, out);
  // The last row: what follows the session starts below the drawing. A
  // line feed only from a row above it, so nothing scrolls away.
  move_to_row_start(rows_, out);
}

}  // namespace pexhost
