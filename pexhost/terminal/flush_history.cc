/*
 * Keeps the last flushes as lists of changed cells and finds repeats by comparing whole lists. A
 * diff from changed_cells() goes to note(); foreseen(), period() and flush() then read the history
 * backwards from its newest entry. An index handed out by one call shifts once note() drops the
 * oldest.
 */
#include "terminal/flush_history.h"

#include <algorithm>

namespace pexhost {

void FlushHistory::note(Changes changes) {
  // Skipping the big flush but keeping the rest would make two flushes look consecutive that were
  // not.
  if (changes.size() > kMaxChanges) {
    flushes_.clear();
    return;
  }
  if (flushes_.size() == kKept) flushes_.erase(flushes_.begin());
  flushes_.push_back(std::move(changes));
}

const FlushHistory::Changes* FlushHistory::foreseen() const {
  if (flushes_.size() < 2 || flushes_.back().empty()) return nullptr;
  // The search starts just before the newest flush, so j + 1 is in range.
  for (size_t j = flushes_.size() - 1; j-- > 0;) {
    if (flushes_[j] == flushes_.back()) return &flushes_[j + 1];
  }
  return nullptr;
}

size_t FlushHistory::period(size_t seen) const {
  const size_t n = flushes_.size();
  // With A B A B and seen 2, p = 1 fails (B against A); p = 2 matches both pairs and is returned.
  for (size_t p = 1; p < n; ++p) {
    const size_t matches = std::min(seen, p);
    if (p + matches > n) break;
    bool round = true;
    for (size_t i = 0; i < matches && round; ++i) round = flushes_[n - 1 - i] == flushes_[n - 1 - p - i];
    if (round) return p;
  }
  return 0;
}

const FlushHistory::Changes& FlushHistory::flush(size_t i, size_t period) const {
  // Flush 0 is the last; the others are those that followed it a period ago.
  return flushes_[flushes_.size() - 1 - period + i];
}

FlushHistory::Changes FlushHistory::changed_cells(const Cell (&shown)[kRows][kColumns], const Screen& screen,
                                                  int rows) {
  Changes changes;
  for (int r = 1; r <= rows; ++r) {
    const int last_col = r == rows ? kColumns - 1 : kColumns;
    for (int c = 1; c <= last_col; ++c) {
      if (!(shown[r - 1][c - 1] == screen.at(c, r)))
        changes.emplace_back((r - 1) * kColumns + (c - 1), screen.at(c, r));
    }
  }
  return changes;
}

int FlushHistory::most_changed() const {
  std::vector<int> counts(kRows * kColumns);
  int best = -1;
  for (const Changes& flush : flushes_) {
    for (const Change& c : flush) {
      if (++counts[static_cast<size_t>(c.first)] > (best < 0 ? 0 : counts[static_cast<size_t>(best)])) best = c.first;
    }
  }
  return best;
}

size_t FlushHistory::pieces(const Changes& changes) {
  size_t n = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    // Indices 79 and 80 are consecutive but lie on different rows, hence the remainder test.
    const bool goes_on = i > 0 && changes[i].first == changes[i - 1].first + 1 && changes[i].first % kColumns != 0 &&
                         changes[i].second.attr == changes[i - 1].second.attr;
    if (!goes_on) ++n;
  }
  return n;
}

}  // namespace pexhost
