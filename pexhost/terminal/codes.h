// What each emulation's encoder writes: one table of codes per emulation
// that has them (ANSI.SYS's escape sequences, AVT/0's control codes), so
// that the encoder's search for the fewest bytes never spells a code
// itself; it asks the table its emulation's row names.
#pragma once

#include <cstdint>
#include <string>

#include "connection/emulation.h"

namespace pexhost {

struct TerminalCodes {
  // A move of `n` steps: 'A' up, 'B' down, 'C' right, 'D' left.
  std::string (*step)(int n, char direction);
  // A move to column `col`, row `row` (1-based).
  std::string (*move_to)(int col, int row);
  // From attribute `from` (unknown when not `known`) to `to`; "" when
  // nothing changes.
  std::string (*attribute)(bool known, uint8_t from, uint8_t to);
  // Clears the screen.
  const char* clear;
  // The attribute the clear leaves set, or -1 when it keeps the current
  // one (and paints the blanks in its background).
  int attribute_after_clear;
  // Saving and restoring the cursor, where the row says they work.
  const char* save;
  const char* restore;
};

// The table of an emulation's codes (kAnsi or kAvatar).
const TerminalCodes& codes_for(Codes codes);

// ANSI's: the shortest SGR sequence from `from` (or from an unknown state
// when `known` is false) to `to`, and the shortest CUP (its defaults left
// out).
std::string sgr_sequence(bool known, uint8_t from, uint8_t to);
std::string cup_sequence(int col, int row);

}  // namespace pexhost
