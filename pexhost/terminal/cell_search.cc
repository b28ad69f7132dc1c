// The encoder's search at the level of cells, for a flush that changes a
// few: the cheapest way found by runs can still miss a cheaper one that
// splits a run, draws a cell in a pen set for a later one, or prints cells
// the terminal already shows as its way right. This searches every such
// way at once: a shortest path (in bytes) over the changed cells drawn,
// the cursor's place and the pen set, from the terminal's state.

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "terminal/attribute.h"
#include "terminal/encoder.h"

namespace pexhost {

namespace {

constexpr uint64_t kPlaces = kRows * kColumns + 1;
constexpr size_t kMaxNodes = 5000;              // a search this big gives up
constexpr size_t kMaxNodesAtFloor = 2'000'000;  // the benchmark's floors (at_floor_)

uint64_t node_key(uint32_t drawn, int place, int pen) {
  return (uint64_t{drawn} * kPlaces + static_cast<uint64_t>(place)) * 257 + static_cast<uint64_t>(pen);
}

}  // namespace

struct Encoder::CellSearch {
  struct Node {
    size_t cost;
    uint64_t parent;
    CellStep step;
  };
  const Screen& screen;
  const std::vector<int>& cells;  // row-major indices of the changed cells
  std::vector<uint8_t> pens;
  std::unordered_map<uint64_t, Node> nodes;
  std::vector<std::vector<uint64_t>> queue;  // by cost

  std::unordered_map<uint64_t, size_t> moves;  // by place and cell
  std::vector<size_t> pen_costs;               // by pen and pen's index, 0 until known

  void reach(uint32_t drawn, int place, int pen, size_t cost, uint64_t parent, CellStep step) {
    // Each cell not drawn yet takes a byte at least.
    const size_t left = cells.size() - static_cast<size_t>(__builtin_popcount(drawn));
    if (cost + left >= queue.size()) return;
    const uint64_t key = node_key(drawn, place, pen);
    auto [it, fresh] = nodes.try_emplace(key, Node{cost, parent, step});
    if (!fresh) {
      if (it->second.cost <= cost) return;
      it->second = Node{cost, parent, step};
    }
    queue[cost].push_back(key);
  }
};

bool Encoder::cell_plans(const Screen& screen, const std::vector<int>& cells, size_t limit,
                         std::vector<std::vector<CellStep>>& plans) {
  CellSearch search{screen, cells, {}, {}, std::vector<std::vector<uint64_t>>(limit + 1), {}, {}};
  for (int i : cells) {
    const uint8_t pen = (&screen.cells[0][0])[i].attr;
    if (std::find(search.pens.begin(), search.pens.end(), pen) == search.pens.end()) search.pens.push_back(pen);
  }
  search.pen_costs.assign(257 * search.pens.size(), 0);
  const View start = view_;
  const uint32_t all = (uint32_t{1} << cells.size()) - 1;
  const int place0 = view_.place();
  search.reach(0, place0, view_.pen(), 0, 0, {});
  std::vector<uint64_t> ends;
  for (size_t cost = 0; cost <= limit && ends.empty(); ++cost) {
    for (size_t k = 0; k < search.queue[cost].size(); ++k) {
      const uint64_t key = search.queue[cost][k];
      const CellSearch::Node node = search.nodes.at(key);
      if (node.cost != cost) continue;  // reached cheaper since
      const int pen = static_cast<int>(key % 257), place = static_cast<int>(key / 257 % kPlaces);
      const uint32_t drawn = static_cast<uint32_t>(key / 257 / kPlaces);
      if (drawn == all) {
        ends.push_back(key);
        continue;
      }
      if (search.nodes.size() > (at_floor_ ? kMaxNodesAtFloor : kMaxNodes)) {
        view_ = start;
        return false;
      }
      view_.set_place(place);
      view_.set_pen(pen);
      for (size_t p = 0; p < search.pens.size(); ++p) {
        const uint8_t to = search.pens[p];
        if (view_.attr_known && to == view_.attr) continue;
        size_t& bytes = search.pen_costs[static_cast<size_t>(pen) * search.pens.size() + p];
        if (bytes == 0) bytes = attr_sequence(to).size();
        search.reach(drawn, place, to, cost + bytes, key, {CellStep::kPen, to, 0});
      }
      // The character at the cursor: a changed cell, or one the terminal
      // shows already (a way right); never the last cell of the screen.
      const int at = place - 1;
      if (view_.cursor_known && view_.attr_known && !(view_.cy == rows_ && view_.cx == kColumns) && view_.cy <= rows_) {
        const Cell& cell = screen.at(view_.cx, view_.cy);
        const auto it = std::find(cells.begin(), cells.end(), at);
        const bool changed = it != cells.end();
        const bool shown = changed ? false : (&term_[0][0])[at] == cell;
        if ((changed || shown) && attr_fits(cell)) {
          const uint32_t now = changed ? drawn | (uint32_t{1} << (it - cells.begin())) : drawn;
          const int next = view_.cx < kColumns ? place + 1 : View::kNoPlace;
          search.reach(now, next, pen, cost + static_cast<size_t>(cp437_byte_cost(cell.ch, charset_)), key,
                       {CellStep::kPrint, 0, 0});
        }
      }
      for (size_t c = 0; c < cells.size(); ++c) {
        if (drawn & (uint32_t{1} << c) || cells[c] == at) continue;
        const int col = cells[c] % kColumns + 1, row = cells[c] / kColumns + 1;
        const uint64_t move_key = static_cast<uint64_t>(place) * kPlaces + static_cast<uint64_t>(cells[c]);
        auto [move, fresh] = search.moves.try_emplace(move_key, 0);
        if (fresh) move->second = cheapest_move(nullptr, col, row).bytes.size();
        search.reach(drawn, cells[c] + 1, pen, cost + move->second, key, {CellStep::kMove, col, row});
      }
    }
  }
  view_ = start;
  for (uint64_t key : ends) {
    std::vector<CellStep> plan;
    for (uint64_t k = key; k != node_key(0, place0, start.pen());) {
      const CellSearch::Node& node = search.nodes.at(k);
      plan.push_back(node.step);
      k = node.parent;
    }
    std::reverse(plan.begin(), plan.end());
    plans.push_back(std::move(plan));
  }
  return !plans.empty();
}

void Encoder::send_plan(const Screen& screen, const std::vector<CellStep>& plan, std::string& out) {
  for (const CellStep& step : plan) {
    if (step.kind == CellStep::kMove) move_to(screen, step.a, step.b, out, false);
    if (step.kind == CellStep::kPen) set_attr(static_cast<uint8_t>(step.a), out);
    if (step.kind == CellStep::kPrint) put_cell(screen.at(view_.cx, view_.cy), view_.cx, view_.cy, out);
    if (step.kind == CellStep::kSave) save_cursor(out);
  }
}

}  // namespace pexhost
