// The encoder's plan for an animation that comes round: a flush searched
// alone is sent at its cheapest from where the last one left the cursor
// and pen, but where it leaves them decides what the next ones cost, and
// a spot saved once serves every flush of the cycle. With the cycle known,
// the search is one shortest path (in bytes) through all its flushes, cell
// by cell as in cell_search.cc, back to the state it started from: the
// cycle then costs its least, every time round.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "terminal/attribute.h"
#include "terminal/encoder.h"

namespace pexhost {

namespace {

constexpr uint64_t kPlaces = kRows * kColumns + 1;

}  // namespace

// The search's tables: open addressing on the packed key, which is never
// all ones; a search holds thousands of nodes and weighs each many times.
template <typename Value>
class FlatMap {
 public:
  FlatMap() : slots_(1024) {}
  // The value for `key`, made with `fresh` set where there was none.
  Value& at(uint64_t key, bool& fresh) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& slot = find(key);
    fresh = slot.key == kEmpty;
    if (fresh) slot.key = key, slot.value = Value{}, ++used_;
    return slot.value;
  }
  Value& at(uint64_t key) { return find(key).value; }
  size_t size() const { return used_; }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  struct Slot {
    uint64_t key = kEmpty;
    Value value{};
  };
  Slot& find(uint64_t key) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask;; i = (i + 1) & mask) {
      if (slots_[i].key == key || slots_[i].key == kEmpty) return slots_[i];
    }
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.key != kEmpty) find(slot.key) = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

struct Encoder::PathSearch {
  struct Node {
    size_t cost = SIZE_MAX;
    uint64_t parent = 0;
    CellStep step;
  };
  struct Key {
    size_t layer;
    uint32_t drawn;
    int place, pen;
    bool saved;
  };
  static uint64_t pack(const Key& k) {
    return ((((uint64_t{k.layer} << 12 | k.drawn) * kPlaces + static_cast<uint64_t>(k.place)) * 257 +
             static_cast<uint64_t>(k.pen))
            << 1) |
           uint64_t{k.saved};
  }
  static Key unpack(uint64_t key) {
    Key k;
    k.saved = key & 1;
    key >>= 1;
    k.pen = static_cast<int>(key % 257);
    key /= 257;
    k.place = static_cast<int>(key % kPlaces);
    key /= kPlaces;
    k.drawn = static_cast<uint32_t>(key & 0xFFF);
    k.layer = static_cast<size_t>(key >> 12);
    return k;
  }
  FlatMap<Node> nodes;
  std::vector<std::vector<uint64_t>> queue;  // by cost
  FlatMap<size_t> moves;
  std::vector<uint8_t> pens;
  std::vector<size_t> pen_costs;  // by pen and pen's index, 0 until known

  void reach(const Key& k, size_t cost, uint64_t parent, CellStep step) {
    const uint64_t key = pack(k);
    bool fresh = false;
    Node& node = nodes.at(key, fresh);
    if (!fresh && node.cost <= cost) return;
    node = Node{cost, parent, step};
    if (queue.size() <= cost) queue.resize(cost + 1);
    queue[cost].push_back(key);
  }
};

std::vector<uint8_t> Encoder::pens_of(const std::vector<Layer>& layers) {
  std::vector<uint8_t> pens;
  for (const Layer& layer : layers) {
    for (int i : layer.cells) {
      const uint8_t pen = (&layer.screen.cells[0][0])[i].attr;
      if (std::find(pens.begin(), pens.end(), pen) == pens.end()) pens.push_back(pen);
    }
  }
  return pens;
}

size_t Encoder::cheapest_path(const std::vector<Layer>& layers, size_t first, size_t count,
                              const std::vector<PathEnd>& from, const PathEnd* to, int spot,
                              std::vector<CellStep>* steps) {
  PathSearch search;
  const std::vector<uint8_t>& pens = search.pens = pens_of(layers);
  search.pen_costs.assign(257 * pens.size(), 0);
  const View start = view_;
  // A way starts where its first node is its own parent.
  for (const PathEnd& end : from) {
    const PathSearch::Key source{0, 0, end.place, end.pen, end.saved};
    search.reach(source, 0, PathSearch::pack(source), {});
  }
  const int spot_place = spot + 1;
  size_t found = SIZE_MAX;
  uint64_t found_key = 0;
  for (size_t cost = 0; cost < search.queue.size() && found == SIZE_MAX; ++cost) {
    for (size_t q = 0; q < search.queue[cost].size(); ++q) {
      const uint64_t key = search.queue[cost][q];
      const PathSearch::Node node = search.nodes.at(key);
      if (node.cost != cost) continue;  // reached cheaper since
      const PathSearch::Key k = PathSearch::unpack(key);
      if (k.layer == count) {
        if (!to || (k.place == to->place && k.pen == to->pen && k.saved == to->saved)) {
          found = cost;
          found_key = key;
          break;
        }
        continue;
      }
      if (search.nodes.size() > plan_nodes_left_) {
        plan_nodes_left_ = 0;
        view_ = start;
        return SIZE_MAX;
      }
      const Layer& layer = layers[(first + k.layer) % layers.size()];
      const uint32_t all = (uint32_t{1} << layer.cells.size()) - 1;
      if (k.drawn == all) {
        search.reach({k.layer + 1, 0, k.place, k.pen, k.saved}, cost, key, {CellStep::kNextFlush, 0, 0});
        continue;
      }
      view_.set_place(k.place);
      view_.set_pen(k.pen);
      if (k.saved) {
        view_.set_saved(spot);
      } else {
        view_.saved_known = start.saved_known;
        view_.sx = start.sx;
        view_.sy = start.sy;
      }
      for (size_t p = 0; p < pens.size(); ++p) {
        const uint8_t pen = pens[p];
        if (view_.attr_known && pen == view_.attr) continue;
        size_t& bytes = search.pen_costs[static_cast<size_t>(k.pen) * pens.size() + p];
        if (bytes == 0) bytes = attr_sequence(pen).size();
        search.reach({k.layer, k.drawn, k.place, pen, k.saved}, cost + bytes, key, {CellStep::kPen, pen, 0});
      }
      if (!k.saved && spot >= 0 && k.place == spot_place && save_restore()) {
        search.reach({k.layer, k.drawn, k.place, k.pen, true}, cost + std::char_traits<char>::length(codes_->save), key,
                     {CellStep::kSave, 0, 0});
      }
      // The character at the cursor: a changed cell, or one the terminal
      // shows already (every cell the flush leaves as it is) on the way to
      // a changed one: past as many as a step right costs, printing them
      // never pays.
      const int at = k.place - 1;
      if (view_.cursor_known && view_.attr_known && !(view_.cy == rows_ && view_.cx == kColumns) && view_.cy <= rows_) {
        const Cell& cell = layer.screen.at(view_.cx, view_.cy);
        const auto it = std::find(layer.cells.begin(), layer.cells.end(), at);
        const bool on_the_way =
            it != layer.cells.end() || std::any_of(layer.cells.begin(), layer.cells.end(), [&](int c) {
              return c > at && c <= at + kMaxGap + 1 && c / kColumns == at / kColumns;
            });
        if (on_the_way && attr_fits(cell)) {
          const uint32_t now =
              it != layer.cells.end() ? k.drawn | (uint32_t{1} << (it - layer.cells.begin())) : k.drawn;
          const int next = view_.cx < kColumns ? k.place + 1 : View::kNoPlace;
          search.reach({k.layer, now, next, k.pen, k.saved},
                       cost + static_cast<size_t>(cp437_byte_cost(cell.ch, charset_)), key, {CellStep::kPrint, 0, 0});
        }
      }
      for (size_t c = 0; c < layer.cells.size(); ++c) {
        if (k.drawn & (uint32_t{1} << c) || layer.cells[c] == at) continue;
        const int col = layer.cells[c] % kColumns + 1, row = layer.cells[c] / kColumns + 1;
        const uint64_t move_key =
            (static_cast<uint64_t>(k.place) * kPlaces + static_cast<uint64_t>(layer.cells[c])) << 1 | k.saved;
        bool fresh = false;
        size_t& move = search.moves.at(move_key, fresh);
        if (fresh) move = cheapest_move(nullptr, col, row).bytes.size();
        search.reach({k.layer, k.drawn, layer.cells[c] + 1, k.pen, k.saved}, cost + move, key,
                     {CellStep::kMove, col, row});
      }
    }
  }
  view_ = start;
  plan_nodes_left_ -= std::min(plan_nodes_left_, search.nodes.size());
  if (found == SIZE_MAX || !steps) return found;
  std::vector<CellStep> way;
  for (uint64_t k = found_key;;) {
    const PathSearch::Node& node = search.nodes.at(k);
    if (node.parent == k) break;
    way.push_back(node.step);
    k = node.parent;
  }
  std::reverse(way.begin(), way.end());
  *steps = std::move(way);
  return found;
}

void Encoder::plan_cycle(const Screen& screen, size_t period) {
  plan_.reset();
  plan_nodes_left_ = kMaxPlanNodes;
  std::vector<Layer> layers(period);
  for (size_t i = 0; i < period; ++i) {
    layers[i].screen = i == 0 ? screen : layers[i - 1].screen;
    for (const auto& [at, cell] : history_.flush(i, period)) {
      if (i > 0) (&layers[i].screen.cells[0][0])[at] = cell;
      layers[i].cells.push_back(at);
    }
    if (layers[i].cells.size() > kMaxCellsToSearch) return;
  }
  // The cycle is costed from the end of its flush of fewest cells, whose
  // ends are fewest: right after one of its cells, in a pen it fits.
  size_t fewest = 0;
  for (size_t i = 1; i < period; ++i) {
    if (layers[i].cells.size() < layers[fewest].cells.size()) fewest = i;
  }
  std::vector<PathEnd> ends;
  for (int at : layers[fewest].cells) {
    const Cell& cell = (&layers[fewest].screen.cells[0][0])[at];
    const int place = at % kColumns == kColumns - 1 ? View::kNoPlace : at + 2;
    for (const uint8_t pen : pens_of(layers)) {
      const bool fits = cell.ch == ' ' ? attr_bg(pen) == attr_bg(cell.attr) : pen == cell.attr;
      const PathEnd end{place, pen, false};
      if (fits && std::find(ends.begin(), ends.end(), end) == ends.end()) ends.push_back(end);
    }
  }
  // Of the spots a plan could save, those its moves would gain most by, on
  // the way found without one: each searched costs a whole search.
  size_t best = SIZE_MAX;
  int best_spot = -1;
  PathEnd best_end;
  std::vector<CellStep> cycle;
  for (const PathEnd& end : ends) {
    std::vector<CellStep> way;
    const size_t cost = cheapest_path(layers, fewest + 1, period, {end}, &end, -1, &way);
    if (cost < best) best = cost, best_end = end, cycle = std::move(way);
  }
  if (best == SIZE_MAX) return;
  std::vector<std::pair<size_t, int>> gains;  // gain, spot
  if (save_restore()) {
    for (const Layer& layer : layers) {
      for (int at : layer.cells) {
        if (std::none_of(gains.begin(), gains.end(), [&](const auto& g) { return g.second == at; }))
          gains.emplace_back(0, at);
      }
    }
    const View start = view_;
    for (auto& [gain, spot] : gains) {
      int place = best_end.place;
      for (const CellStep& step : cycle) {
        if (step.kind == CellStep::kPrint)
          place = place == View::kNoPlace || place % kColumns == 0 ? View::kNoPlace : place + 1;
        if (step.kind != CellStep::kMove) continue;
        view_ = start;
        view_.set_place(place);
        const size_t without = cheapest_move(nullptr, step.a, step.b).bytes.size();
        view_.set_saved(spot);
        const size_t with = cheapest_move(nullptr, step.a, step.b).bytes.size();
        if (with < without) gain += without - with;
        place = (step.b - 1) * kColumns + step.a;
      }
    }
    view_ = start;
    std::stable_sort(gains.begin(), gains.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  for (size_t i = 0; i < gains.size() && i < kSpotsSearched && gains[i].first > 0; ++i) {
    const int spot = gains[i].second;
    const PathEnd end{best_end.place, best_end.pen, true};
    std::vector<CellStep> way;
    const size_t cost = cheapest_path(layers, fewest + 1, period, {end}, &end, spot, &way);
    if (cost < best) best = cost, best_spot = spot, best_end = end, cycle = std::move(way);
  }
  // The way in has a search of its own.
  plan_nodes_left_ = kMaxPlanNodes;
  const bool held = best_spot >= 0 && view_.saved() == best_spot;
  const PathEnd now{view_.place(), view_.pen(), held};
  std::vector<CellStep> way_in;
  if (cheapest_path(layers, 0, fewest + 1, {now}, &best_end, best_spot, &way_in) == SIZE_MAX) return;
  CyclePlan plan;
  auto add = [&](const std::vector<CellStep>& way, size_t first, size_t count) {
    auto step = way.begin();
    for (size_t i = 0; i < count; ++i) {
      Planned flush{history_.flush((first + i) % period, period), {}};
      for (; step != way.end() && step->kind != CellStep::kNextFlush; ++step) flush.steps.push_back(*step);
      if (step != way.end()) ++step;
      plan.flushes.push_back(std::move(flush));
    }
  };
  add(way_in, 0, fewest + 1);
  add(cycle, fewest + 1, period);
  plan.way_in = fewest + 1;
  plan_ = std::move(plan);
}

bool Encoder::send_planned(const Screen& screen, const FlushHistory::Changes& changes, std::string& out) {
  if (!plan_ || plan_->flushes[plan_->next].changes != changes) {
    plan_.reset();
    return false;
  }
  send_plan(screen, plan_->flushes[plan_->next].steps, out);
  // A plan draws every changed cell; should one be left, it goes out as a
  // run of its own, and the plan with it.
  std::vector<Run> rest;
  for (const auto& [at, cell] : changes) {
    if (!((&term_[0][0])[at] == cell)) rest.push_back({at / kColumns + 1, at % kColumns + 1, at % kColumns + 1});
  }
  if (!rest.empty()) {
    std::vector<size_t> in_order(rest.size());
    std::iota(in_order.begin(), in_order.end(), size_t{0});
    send_runs(screen, rest, in_order, out);
    plan_.reset();
    return true;
  }
  if (++plan_->next == plan_->flushes.size()) plan_->next = plan_->way_in;
  return true;
}

}  // namespace pexhost
