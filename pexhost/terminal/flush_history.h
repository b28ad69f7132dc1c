// What the last flushes changed, to foresee the next one where a drawing
// repeats itself: an animation (the prompt's spinner and highlight) makes
// the same changes in the same turn, cycle after cycle.
#pragma once

#include <utility>
#include <vector>

#include "terminal/screen.h"

namespace pexhost {

class FlushHistory {
 public:
  // A cell's place (row-major, from 0) and what it became.
  using Change = std::pair<int, Cell>;
  using Changes = std::vector<Change>;

  // Notes what a flush changes, in the order of the screen. A flush that
  // changes more than kMaxChanges cells (a new screen) starts the history
  // anew; its changes need not be given past the first kMaxChanges + 1.
  void note(Changes changes);
  // What followed the last earlier flush that changed the same as the one
  // noted last; null when none did.
  const Changes* foreseen() const;
  // The smallest period P at which the last `seen` flushes (P at most)
  // each changed the same as the one P before it, 0 for none: the next P
  // flushes are then foreseen to change what the last P did, from
  // `flush(0)` (the one noted last) on.
  size_t period(size_t seen) const;
  // Of a cycle of period P: the changes its flush `i` (0 to P - 1) makes,
  // the one noted last being flush 0.
  const Changes& flush(size_t i, size_t period) const;
  void clear() { flushes_.clear(); }
  // The cell the kept flushes changed most often (an animation's spinner),
  // -1 for none.
  int most_changed() const;
  // The most runs of cells `changes` can make: a run ends at a gap, a
  // colour or a row's end.
  static size_t pieces(const Changes& changes);
  // The flush's diff: the cells of `screen` on its first `rows` rows that
  // differ from what the terminal shows (`shown`), in the order of the
  // screen; never the last cell of the last row (a terminal that wraps at
  // once would scroll).
  static Changes changed_cells(const Cell (&shown)[kRows][kColumns], const Screen& screen, int rows);

  static constexpr size_t kMaxChanges = 64;
  // Enough for a cycle of 30 frames, and a drawing's pattern soon forgotten.
  static constexpr size_t kKept = 32;

 private:
  std::vector<Changes> flushes_;  // oldest first
};

}  // namespace pexhost
