#include "terminal/flush_history.h"

namespace pexhost {

void FlushHistory::note(Changes changes) {
  if (changes.size() > kMaxChanges) {
    flushes_.clear();
    return;
  }
  if (flushes_.size() == kKept) flushes_.erase(flushes_.begin());
  flushes_.push_back(std::move(changes));
}

const FlushHistory::Changes* FlushHistory::foreseen() const {
  if (flushes_.size() < 2 || flushes_.back().empty()) return nullptr;
  for (size_t j = flushes_.size() - 1; j-- > 0;) {
    if (flushes_[j] == flushes_.back()) return &flushes_[j + 1];
  }
  return nullptr;
}

size_t FlushHistory::pieces(const Changes& changes) {
  size_t n = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const bool goes_on = i > 0 && changes[i].first == changes[i - 1].first + 1 && changes[i].first % kColumns != 0 &&
                         changes[i].second.attr == changes[i - 1].second.attr;
    if (!goes_on) ++n;
  }
  return n;
}

}  // namespace pexhost
