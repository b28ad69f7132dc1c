// The encoder's search for the order its runs go in: every order for a
// few runs, a beam of partial orders for more, and for an animation that
// comes round again, the order cheapest together with its foreseen next
// frame; plus what the searches share (trying an order and putting the
// terminal's state back, the cost of the close). The diff and the moves
// are in encoder.cc.

#include <algorithm>
#include <numeric>
#include <vector>

#include "terminal/encoder.h"

namespace pexhost {

void Encoder::undo_to(size_t mark) {
  while (undo_->size() > mark) {
    (&term_[0][0])[undo_->back().first] = undo_->back().second;
    undo_->pop_back();
  }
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
    const View before = view_;
    const size_t mark = undo_->size();
    std::string s;
    move_to(screen, cell.col, cell.row, s);
    s += attr_sequence(cell.attr);
    undo_to(mark);
    view_ = before;
    best = std::min(best, s.size());
  }
  return best;
}

// Every order of the runs, depth first in lexicographic order, each prefix
// sent once on this encoder itself and undone after; a prefix longer than
// the best whole order is not followed further. Of the shortest orders the
// one that leaves least to reach for the next flush (end_cost) is kept, the
// first of those. With the next flush foreseen, the order kept is the one
// cheapest for this flush and the next together, of those the one cheapest
// now; the next one's cost depends only on the view this one leaves.
std::vector<size_t> Encoder::best_order(const Screen& screen, const std::vector<Run>& runs, const Screen* next) {
  struct Search {
    Encoder& enc;
    const Screen& screen;
    const std::vector<Run>& runs;
    const Screen* next;
    std::vector<size_t> current, best;
    std::vector<bool> used;
    std::string bytes;
    size_t best_size = SIZE_MAX, best_end = SIZE_MAX;
    std::vector<std::pair<View, size_t>> next_costs;

    size_t best_total() const { return best_size == SIZE_MAX ? SIZE_MAX : best_size + best_end; }
    // No prefix longer than this can win (the next flush costs at least 0).
    size_t bound() const { return next ? best_total() : best_size; }

    size_t next_cost() {
      for (const auto& [view, cost] : next_costs) {
        if (view == enc.view_) return cost;
      }
      next_costs.emplace_back(enc.view_, enc.next_flush_cost(*next));
      return next_costs.back().second;
    }

    void step() {
      if (current.size() == runs.size()) {
        if (bytes.size() > bound()) return;
        if (next) {
          const size_t end = next_cost(), total = bytes.size() + end;
          if (total < best_total() || (total == best_total() && bytes.size() < best_size)) {
            best_size = bytes.size(), best_end = end, best = current;
          }
          return;
        }
        const size_t end = enc.end_cost(screen);
        if (bytes.size() < best_size || end < best_end) best_size = bytes.size(), best_end = end, best = current;
        return;
      }
      for (size_t i = 0; i < runs.size(); ++i) {
        if (used[i]) continue;
        const View before = enc.view_;
        const size_t mark = enc.undo_->size(), size = bytes.size();
        enc.send_runs(screen, runs, {i}, bytes);
        if (bytes.size() <= bound()) {
          used[i] = true;
          current.push_back(i);
          step();
          current.pop_back();
          used[i] = false;
        }
        enc.undo_to(mark);
        enc.view_ = before;
        bytes.resize(size);
      }
    }
  } search{*this, screen, runs, next, {}, {}, std::vector<bool>(runs.size()), {}, SIZE_MAX, SIZE_MAX, {}};
  std::vector<std::pair<int, Cell>> undo;
  undo_ = &undo;
  search.step();
  undo_ = nullptr;
  return search.best;
}

size_t Encoder::next_flush_cost(const Screen& next) const {
  Encoder probe = *this;
  probe.undo_ = nullptr;
  probe.foresee_ = false;
  std::string bytes;
  probe.update(next, bytes);
  return bytes.size();
}

// Too many runs to try every order: a beam. Each step extends each of the
// kBeamWidth cheapest partial orders by every run not yet sent and keeps
// the cheapest extensions, one for each set of runs sent and view of the
// terminal they leave. A partial order keeps the cells it wrote, to be put
// back on the encoder (and undone) when it is extended. The order of the
// screen competes too: the beam may miss it.
std::vector<size_t> Encoder::beam_order(const Screen& screen, const std::vector<Run>& runs) {
  struct Partial {
    std::vector<size_t> order;
    std::vector<bool> sent;
    std::vector<std::pair<int, Cell>> cells;  // as written, in turn
    size_t bytes = 0;
    View view;
  };
  struct Extension {
    size_t from, run, bytes, end;
    View view;
  };
  std::vector<std::pair<int, Cell>> undo;
  undo_ = &undo;
  Cell* const cells = &term_[0][0];
  const View start = view_;
  auto load = [&](const Partial& p) {
    for (const auto& [i, cell] : p.cells) {
      undo.emplace_back(i, cells[i]);
      cells[i] = cell;
    }
    view_ = p.view;
  };
  auto unload = [&] {
    undo_to(0);
    view_ = start;
  };
  std::vector<Partial> beam{{{}, std::vector<bool>(runs.size()), {}, 0, view_}};
  size_t best_end = 0;
  for (size_t depth = 0; depth < runs.size(); ++depth) {
    const bool last = depth + 1 == runs.size();
    std::vector<Extension> next;
    for (size_t k = 0; k < beam.size(); ++k) {
      load(beam[k]);
      const size_t mark = undo.size();
      for (size_t i = 0; i < runs.size(); ++i) {
        if (beam[k].sent[i]) continue;
        std::string more;
        send_runs(screen, runs, {i}, more);
        next.push_back({k, i, beam[k].bytes + more.size(), last ? end_cost(screen) : 0, view_});
        undo_to(mark);
        view_ = beam[k].view;
      }
      unload();
    }
    // The cheapest first, of equals the one found first.
    std::stable_sort(next.begin(), next.end(), [](const Extension& a, const Extension& b) {
      return a.bytes != b.bytes ? a.bytes < b.bytes : a.end < b.end;
    });
    std::vector<Partial> kept;
    for (const Extension& e : next) {
      if (kept.size() == kBeamWidth) break;
      std::vector<bool> sent = beam[e.from].sent;
      sent[e.run] = true;
      const bool seen =
          std::any_of(kept.begin(), kept.end(), [&](const Partial& p) { return p.sent == sent && p.view == e.view; });
      if (seen) continue;
      load(beam[e.from]);
      const size_t mark = undo.size();
      std::string more;
      send_runs(screen, runs, {e.run}, more);
      Partial p{beam[e.from].order, std::move(sent), beam[e.from].cells, e.bytes, e.view};
      p.order.push_back(e.run);
      for (size_t u = mark; u < undo.size(); ++u) p.cells.emplace_back(undo[u].first, cells[undo[u].first]);
      unload();
      if (kept.empty()) best_end = e.end;
      kept.push_back(std::move(p));
    }
    beam = std::move(kept);
  }
  std::vector<size_t> in_order(runs.size());
  for (size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
  std::string plain;
  send_runs(screen, runs, in_order, plain);
  const size_t plain_end = end_cost(screen);
  unload();
  undo_ = nullptr;
  const Partial& found = beam.front();
  const bool found_wins = found.bytes != plain.size() ? found.bytes < plain.size() : best_end < plain_end;
  return found_wins ? found.order : in_order;
}

void Encoder::send_runs(const Screen& screen, const std::vector<Run>& runs, const std::vector<size_t>& order,
                        std::string& out) {
  for (size_t i : order) {
    const Run& run = runs[i];
    // An earlier move may have printed this run, or part of it, already.
    int first = run.first;
    int last = run.last;
    while (first <= last && term_[run.row - 1][first - 1] == screen.at(first, run.row)) ++first;
    while (last >= first && term_[run.row - 1][last - 1] == screen.at(last, run.row)) --last;
    if (first <= last) send_run(screen, {run.row, first, last}, out);
  }
}

}  // namespace pexhost
