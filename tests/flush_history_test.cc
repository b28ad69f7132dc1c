// What the encoder foresees of an animation: the changes that followed the
// same changes last time, none across a new screen, none once forgotten.

#include "terminal/flush_history.h"

#include <gtest/gtest.h>

namespace {

using pexhost::FlushHistory;

// A flush changing `n` cells from `at` on to `ch`.
FlushHistory::Changes changes(int at, char ch, int n = 2) {
  FlushHistory::Changes c;
  for (int i = 0; i < n; ++i) c.emplace_back(at + i, pexhost::make_cell(static_cast<unsigned char>(ch), 7));
  return c;
}

TEST(FlushHistory, AnAnimationComingRoundIsForeseen) {
  FlushHistory h;
  h.note(changes(10, 'a'));
  EXPECT_EQ(h.foreseen(), nullptr) << "nothing before";
  h.note(changes(20, 'b'));
  h.note(changes(30, 'c'));
  EXPECT_EQ(h.foreseen(), nullptr) << "no flush came round";
  h.note(changes(10, 'a'));
  ASSERT_NE(h.foreseen(), nullptr);
  EXPECT_EQ(*h.foreseen(), changes(20, 'b'));
  // The same places with other cells are other changes.
  h.note(changes(20, 'x'));
  EXPECT_EQ(h.foreseen(), nullptr);
}

TEST(FlushHistory, ANewScreenStartsItAnew) {
  FlushHistory h;
  h.note(changes(10, 'a'));
  h.note(changes(20, 'b'));
  h.note(changes(0, 'z', static_cast<int>(FlushHistory::kMaxChanges) + 1));  // a new screen
  h.note(changes(10, 'a'));
  EXPECT_EQ(h.foreseen(), nullptr) << "what came before a new screen is no guide";
  // Up to the limit is no new screen.
  FlushHistory k;
  k.note(changes(10, 'a'));
  k.note(changes(0, 'z', static_cast<int>(FlushHistory::kMaxChanges)));
  k.note(changes(10, 'a'));
  ASSERT_NE(k.foreseen(), nullptr);
}

TEST(FlushHistory, OnlyTheLastFlushesAreKept) {
  FlushHistory h;
  h.note(changes(0, 'a'));
  h.note(changes(0, 'b'));
  for (int i = 0; i < static_cast<int>(FlushHistory::kKept); ++i) h.note(changes(100 + 2 * i, 'c'));
  h.note(changes(0, 'a'));
  EXPECT_EQ(h.foreseen(), nullptr) << "a flush older than the kept ones is forgotten";
}

}  // namespace
