#include "terminal/teletype_encoder.h"

#include <algorithm>

namespace pexhost {

namespace {

// A row's text up to its last non-blank cell, column 80 left out.
std::string row_text(const Screen& screen, int row, int last_column) {
  std::string text;
  for (int c = 1; c <= last_column; ++c) text += static_cast<char>(screen.at(c, row).ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

void TeletypeEncoder::put(unsigned char ch, std::string& out) {
  append_cp437(ch, charset_, out);
  ++col_;
}

void TeletypeEncoder::go_down(int rows, std::string& out) {
  for (int i = 0; i < rows; ++i) out += "\r\n";
  row_ += rows;
  col_ = 1;
}

void TeletypeEncoder::send_page(const Screen& screen, std::string& out) {
  int last = screen.row;
  for (int r = kRows; r > last; --r) {
    if (!row_text(screen, r, kLastColumn).empty()) {
      last = r;
      break;
    }
  }
  if (page_sent_) go_down(1, out);  // a new page starts below the old one
  row_ = 1;
  col_ = 1;
  for (int r = 1; r <= last; ++r) {
    if (r > 1) go_down(1, out);
    row_ = r;
    shown_[r - 1] = row_text(screen, r, kLastColumn);
    for (const char ch : shown_[r - 1]) put(static_cast<unsigned char>(ch), out);
  }
  for (int r = last + 1; r <= kRows; ++r) shown_[r - 1].clear();
  page_sent_ = true;
  clears_seen_ = screen.clears;
}

void TeletypeEncoder::send_row_changes(const Screen& screen, std::string& out) {
  const std::string want = row_text(screen, row_, kLastColumn);
  std::string& have = shown_[row_ - 1];
  if (want == have) return;
  // The first column that differs, and how far the row must be written.
  size_t first = 0;
  while (first < want.size() && first < have.size() && want[first] == have[first]) ++first;
  // ... and the last (blanks stand for what the row no longer holds).
  auto at = [](const std::string& s, size_t i) { return i < s.size() ? s[i] : ' '; };
  size_t end = std::max(want.size(), have.size());
  while (end > first && at(want, end - 1) == at(have, end - 1)) --end;
  const int target = static_cast<int>(first) + 1;
  // Back by BS, or from column 1 after a CR reprinting what is there.
  if (target < col_) {
    const int back = col_ - target;
    if (back <= target) {
      out.append(static_cast<size_t>(back), '\b');
      col_ = target;
    } else {
      out += '\r';
      col_ = 1;
    }
  }
  // Reprint from the cursor up to the first change, then the change.
  for (int c = col_; c <= static_cast<int>(end); ++c)
    put(static_cast<unsigned char>(at(want, static_cast<size_t>(c - 1))), out);
  have = want;
}

void TeletypeEncoder::update(const Screen& screen, std::string& out) {
  if (!started_) return;
  if (!page_sent_ || screen.clears != clears_seen_) {
    send_page(screen, out);
    return;
  }
  // The cursor's row and the rows below it; above it nothing can be reached.
  int last = row_;
  for (int r = kRows; r > row_; --r) {
    if (row_text(screen, r, kLastColumn) != shown_[r - 1]) {
      last = r;
      break;
    }
  }
  const int from = row_;
  for (int r = from; r <= last; ++r) {
    if (r > row_) go_down(r - row_, out);
    send_row_changes(screen, out);
  }
}

void TeletypeEncoder::finish(std::string& out) {
  if (!page_sent_) return;
  go_down(1, out);  // what follows the session starts on a line of its own
}

}  // namespace pexhost
