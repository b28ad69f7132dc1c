// The encoder's search for the order its runs go in: every order for a
// few runs, a beam of partial orders for more, and for an animation that
// comes round again, the order cheapest together with its foreseen next
// frame; plus what the searches share (the trial that tries and puts
// back, the cost of the close). The diff and the moves are in encoder.cc.

#include <algorithm>
#include <numeric>
#include <vector>

#include "terminal/encoder.h"

namespace pexhost {

void Encoder::Trial::put_back() {
  Cell* const cells = &e_.term_[0][0];
  while (e_.written_.size() > mark_) {
    cells[e_.written_.back().first] = e_.written_.back().second;
    e_.written_.pop_back();
  }
  e_.view_ = view_;
}

void Encoder::write_cells(int index, const std::vector<Cell>& cells) {
  Cell* const at = &term_[0][0] + index;
  if (trials_ > 0) {
    for (size_t i = 0; i < cells.size(); ++i) written_.emplace_back(index + static_cast<int>(i), at[i]);
  }
  std::copy(cells.begin(), cells.end(), at);
}

void Encoder::note_likely_changes(const std::vector<Run>& runs) {
  likely_.clear();
  for (const Run& run : runs) {
    for (int c = run.first; c <= run.last && likely_.size() < kMaxLikelyCells; ++c) {
      likely_.push_back({c, run.row, term_[run.row - 1][c - 1].attr});
    }
  }
}

size_t Encoder::end_cost(const Screen& screen) {
  size_t best = SIZE_MAX;
  for (const Likely& cell : likely_) {
    Trial trial(*this);
    std::string s;
    move_to(screen, cell.col, cell.row, s);
    s += attr_sequence(cell.attr);
    best = std::min(best, s.size());
  }
  return best;
}

// Every order of the runs, depth first in lexicographic order, each prefix
// sent once on this encoder itself, in a trial; a prefix longer than the
// best whole order is not followed further. Of the shortest orders the
// one that leaves least to reach for the next flush (end_cost) is kept, the
// first of those. With the next flush foreseen, the order kept is the one
// cheapest for this flush and the next together, of those the one cheapest
// now; the next one's cost depends only on the view this one leaves.
struct Encoder::OrderSearch {
  const Screen& screen;
  const std::vector<Run>& runs;
  const Screen* next;
  std::vector<bool> used;
  std::vector<size_t> current, best;
  std::string bytes;
  size_t best_size = SIZE_MAX, best_end = SIZE_MAX;

  size_t best_total() const { return best_size == SIZE_MAX ? SIZE_MAX : best_size + best_end; }
  // No prefix longer than this can win (the next flush costs at least 0).
  size_t bound() const { return next ? best_total() : best_size; }

  // A whole order, sent on the encoder: kept if it beats the best so far.
  void weigh(Encoder& enc) {
    if (bytes.size() > bound()) return;
    if (next) {
      const size_t end = enc.next_flush_cost(*next), total = bytes.size() + end;
      if (total < best_total() || (total == best_total() && bytes.size() < best_size)) {
        best_size = bytes.size(), best_end = end, best = current;
      }
      return;
    }
    const size_t end = enc.end_cost(screen);
    if (bytes.size() < best_size || end < best_end) best_size = bytes.size(), best_end = end, best = current;
  }
};

std::vector<size_t> Encoder::best_order(const Screen& screen, const std::vector<Run>& runs, const Screen* next) {
  OrderSearch search{screen, runs, next, std::vector<bool>(runs.size()), {}, {}, {}, SIZE_MAX, SIZE_MAX};
  search_orders(search);
  return search.best;
}

void Encoder::search_orders(OrderSearch& search) {
  if (search.current.size() == search.runs.size()) {
    search.weigh(*this);
    return;
  }
  for (size_t i = 0; i < search.runs.size(); ++i) {
    if (search.used[i]) continue;
    Trial trial(*this);
    const size_t size = search.bytes.size();
    send_rest_of_run(search.screen, search.runs[i], search.bytes);
    if (search.bytes.size() <= search.bound()) {
      search.used[i] = true;
      search.current.push_back(i);
      search_orders(search);
      search.current.pop_back();
      search.used[i] = false;
    }
    search.bytes.resize(size);
  }
}

size_t Encoder::next_flush_cost(const Screen& next) {
  for (const auto& [view, cost] : next_costs_) {
    if (view == view_) return cost;
  }
  const View from = view_;
  // A flush in a trial foresees nothing; the likely cells it notes for its
  // own search are put back with the rest.
  Trial trial(*this);
  const std::vector<Likely> likely = likely_;
  std::string bytes;
  update(next, bytes);
  likely_ = likely;
  next_costs_.emplace_back(from, bytes.size());
  return bytes.size();
}

// Too many runs to try every order: a beam. Each step extends each of the
// `width` cheapest partial orders by every run not yet sent and keeps
// the cheapest extensions, one for each set of runs sent and view of the
// terminal they leave. A partial order keeps the cells it wrote, to be put
// back on the encoder (in a trial) when it is extended. The order of the
// screen competes too: the beam may miss it.
struct Encoder::Partial {
  std::vector<size_t> order;
  std::vector<bool> sent;
  // As written, in turn; only those in runs not yet sent, the cells read
  // again (to trim a run a move has printed part of).
  std::vector<std::pair<int, Cell>> cells;
  size_t bytes = 0;
  View view;
  size_t end = 0;  // of a whole order: its end_cost
};

Encoder::Loaded::Loaded(Encoder& e, const Partial& partial, const Cell* base)
    : e_(e), partial_(partial), base_(base), view_(e.view_) {
  Cell* const cells = &e.term_[0][0];
  for (const auto& [i, cell] : partial.cells) cells[i] = cell;
  e.view_ = partial.view;
}

Encoder::Loaded::~Loaded() {
  Cell* const cells = &e_.term_[0][0];
  for (const auto& written : partial_.cells) cells[written.first] = base_[written.first];
  e_.view_ = view_;
}

std::vector<size_t> Encoder::beam_order(const Screen& screen, const std::vector<Run>& runs) {
  std::vector<Partial> beam{{{}, std::vector<bool>(runs.size()), {}, 0, view_, 0}};
  size_t cells = 0;
  for (const Run& run : runs) cells += static_cast<size_t>(run.last - run.first + 1);
  const size_t width = beam_width(cells);
  const std::vector<Cell> base(&term_[0][0], &term_[0][0] + kRows * kColumns);
  std::vector<int> run_at(kRows * kColumns, -1);
  for (size_t i = 0; i < runs.size(); ++i) {
    for (int c = runs[i].first; c <= runs[i].last; ++c)
      run_at[static_cast<size_t>((runs[i].row - 1) * kColumns + (c - 1))] = static_cast<int>(i);
  }
  for (size_t depth = 0; depth < runs.size(); ++depth) {
    beam = extend_beam(screen, runs, beam, width, base.data(), run_at);
  }
  std::vector<size_t> in_order(runs.size());
  std::iota(in_order.begin(), in_order.end(), size_t{0});
  Trial trial(*this);
  std::string plain;
  send_runs(screen, runs, in_order, plain);
  const size_t plain_end = end_cost(screen);
  const Partial& found = beam.front();
  const bool found_wins = found.bytes != plain.size() ? found.bytes < plain.size() : found.end < plain_end;
  return found_wins ? found.order : in_order;
}

std::vector<Encoder::Partial> Encoder::extend_beam(const Screen& screen, const std::vector<Run>& runs,
                                                   const std::vector<Partial>& beam, size_t width, const Cell* base,
                                                   const std::vector<int>& run_at) {
  const bool last = beam.front().order.size() + 1 == runs.size();
  struct Extension {
    size_t from, run, bytes, end;
    View view;
  };
  std::vector<Extension> next;
  next.reserve(beam.size() * runs.size());
  std::string more;
  for (size_t k = 0; k < beam.size(); ++k) {
    Loaded loaded(*this, beam[k], base);
    for (size_t i = 0; i < runs.size(); ++i) {
      if (beam[k].sent[i]) continue;
      Trial trial(*this);
      more.clear();
      // Only the bytes and the view are weighed: the run's own cells are
      // never read again.
      skip_run_cells_ = true;
      send_rest_of_run(screen, runs[i], more);
      skip_run_cells_ = false;
      next.push_back({k, i, beam[k].bytes + more.size(), last ? end_cost(screen) : 0, view_});
    }
  }
  // The cheapest first, of equals the one found first.
  std::stable_sort(next.begin(), next.end(), [](const Extension& a, const Extension& b) {
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.end < b.end;
  });
  std::vector<Partial> kept;
  for (const Extension& e : next) {
    if (kept.size() == width) break;
    std::vector<bool> sent = beam[e.from].sent;
    sent[e.run] = true;
    const bool seen =
        std::any_of(kept.begin(), kept.end(), [&](const Partial& p) { return p.sent == sent && p.view == e.view; });
    if (seen) continue;
    Partial p{beam[e.from].order, std::move(sent), {}, e.bytes, e.view, e.end};
    p.order.push_back(e.run);
    auto read_again = [&](int c) {
      return run_at[static_cast<size_t>(c)] >= 0 && !p.sent[static_cast<size_t>(run_at[static_cast<size_t>(c)])];
    };
    for (const auto& cell : beam[e.from].cells) {
      if (read_again(cell.first)) p.cells.push_back(cell);
    }
    // What the move to the run printed on the way, where it is read again.
    Loaded loaded(*this, beam[e.from], base);
    Trial trial(*this);
    const size_t mark = written_.size();
    more.clear();
    skip_run_cells_ = true;
    send_rest_of_run(screen, runs[e.run], more);
    skip_run_cells_ = false;
    for (size_t u = mark; u < written_.size(); ++u) {
      const int c = written_[u].first;
      if (read_again(c)) p.cells.emplace_back(c, (&term_[0][0])[c]);
    }
    kept.push_back(std::move(p));
  }
  return kept;
}

void Encoder::send_runs(const Screen& screen, const std::vector<Run>& runs, const std::vector<size_t>& order,
                        std::string& out) {
  for (size_t i : order) send_rest_of_run(screen, runs[i], out);
}

void Encoder::send_rest_of_run(const Screen& screen, const Run& run, std::string& out) {
  // An earlier move may have printed this run, or part of it, already.
  int first = run.first;
  int last = run.last;
  while (first <= last && term_[run.row - 1][first - 1] == screen.at(first, run.row)) ++first;
  while (last >= first && term_[run.row - 1][last - 1] == screen.at(last, run.row)) --last;
  if (first <= last) send_run(screen, {run.row, first, last}, out);
}

bool Encoder::send_by_cells(const Screen& screen, const std::vector<Run>& runs, const std::vector<size_t>& order,
                            const std::vector<int>& cells, const Screen* next, std::string& out) {
  // What comes after a flush: the foreseen next one, or else the likely
  // cells, decide between ways equally short.
  auto after = [&] { return at_floor_ ? 0 : next ? next_flush_cost(*next) : end_cost(screen); };
  size_t run_bytes = 0, run_after = 0;
  {
    Trial trial(*this);
    std::string bytes;
    send_runs(screen, runs, order, bytes);
    run_bytes = bytes.size();
    run_after = after();
  }
  std::vector<std::vector<CellStep>> plans;
  if (!cell_plans(screen, cells, next ? run_bytes + run_after : run_bytes, plans)) return false;
  size_t best = SIZE_MAX, best_bytes = 0, best_after = SIZE_MAX;
  for (size_t i = 0; i < plans.size() && i < kMaxCellPlans; ++i) {
    Trial trial(*this);
    std::string bytes;
    send_plan(screen, plans[i], bytes);
    // A plan goes out as sent from the terminal's real state; one that
    // would leave a cell undrawn is never taken.
    const bool whole =
        std::all_of(cells.begin(), cells.end(), [&](int c) { return (&term_[0][0])[c] == (&screen.cells[0][0])[c]; });
    if (!whole) continue;
    const size_t plan_after = after();
    const bool better = next ? bytes.size() + plan_after < best_bytes + best_after ||
                                   (bytes.size() + plan_after == best_bytes + best_after && bytes.size() < best_bytes)
                        : at_floor_ ? bytes.size() < best_bytes
                                    : plan_after < best_after;
    if (better || best == SIZE_MAX) best = i, best_bytes = bytes.size(), best_after = plan_after;
  }
  if (best == SIZE_MAX) return false;
  const bool wins = next ? best_bytes + best_after < run_bytes + run_after ||
                               (best_bytes + best_after == run_bytes + run_after && best_bytes < run_bytes)
                         : best_bytes < run_bytes || (best_bytes == run_bytes && best_after < run_after);
  if (!wins) return false;
  send_plan(screen, plans[best], out);
  return true;
}

}  // namespace pexhost
