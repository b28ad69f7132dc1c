#include "terminal/codes.h"

#include "terminal/attribute.h"

namespace pexhost {

namespace {

constexpr bool bright(uint8_t a) { return attr_bright(a); }
constexpr bool blink(uint8_t a) { return attr_blink(a); }
constexpr int fg(uint8_t a) { return attr_fg(a); }
constexpr int bg(uint8_t a) { return attr_bg(a); }

// The encoder asks for these codes for every move and colour it weighs, so
// they are written straight into the string, no number formatting or
// parameter lists on the way.
void append_number(std::string& s, int n) {
  char digits[12];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (k > 0) s += digits[--k];
}

// ESC [ n final, the count left out when it is 1.
std::string csi_count(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) append_number(s, n);
  s += final;
  return s;
}

// The SGR from `base` (or from a reset) to `to`.
std::string sgr_from(uint8_t base, uint8_t to, bool reset) {
  std::string s = "\x1b[";
  bool first = true;
  auto param = [&](char a, char b) {
    if (!first) s += ';';
    first = false;
    s += a;
    if (b) s += b;
  };
  if (reset) param('0', 0);
  if (bright(to) && !bright(base)) param('1', 0);
  if (blink(to) && !blink(base)) param('5', 0);
  if (fg(to) != fg(base)) param('3', static_cast<char>('0' + pc_to_ansi(fg(to))));
  if (bg(to) != bg(base)) param('4', static_cast<char>('0' + pc_to_ansi(bg(to))));
  s += 'm';
  return s;
}

}  // namespace

std::string sgr_sequence(bool known, uint8_t from, uint8_t to) {
  if (known && from == to) return "";
  // ANSI.SYS ignores 22 and 25: leaving bright or blink takes a reset.
  const bool can_add = known && !(bright(from) && !bright(to)) && !(blink(from) && !blink(to));
  std::string reset = sgr_from(kDefaultAttr, to, true);
  if (!can_add) return reset;
  std::string add = sgr_from(from, to, false);
  return add.size() <= reset.size() ? add : reset;
}

std::string cup_sequence(int col, int row) {
  std::string s = "\x1b[";
  if (row != 1) append_number(s, row);
  if (col != 1) {
    s += ';';
    append_number(s, col);
  }
  s += 'H';
  return s;
}

namespace {

// AVATAR moves one step a code: ^V^C up, ^V^D down, ^V^E left, ^V^F right.
std::string avatar_step(int n, char direction) {
  const char code = direction == 'A' ? '\x03' : direction == 'B' ? '\x04' : direction == 'D' ? '\x05' : '\x06';
  std::string s;
  for (int i = 0; i < n; ++i) s += {'\x16', code};
  return s;
}

// ^V^H row col; no ESC byte as an argument: column 27 is column 26 and a
// step right.
std::string avatar_move_to(int col, int row) {
  if (col == 0x1B) return {'\x16', '\x08', static_cast<char>(row), '\x1A', '\x16', '\x06'};
  return {'\x16', '\x08', static_cast<char>(row), static_cast<char>(col)};
}

// ^V^A with the attribute kept to 7 bits, as every reading agrees; blink
// is ^V^B after it.
std::string avatar_attribute(bool known, uint8_t from, uint8_t to) {
  if (known && from == to) return "";
  std::string s = {'\x16', '\x01', static_cast<char>(to & 0x7F)};
  if (attr_blink(to)) s += {'\x16', '\x02'};
  return s;
}

constexpr TerminalCodes kAnsiCodes = {
    .step = csi_count,
    .move_to = cup_sequence,
    .attribute = sgr_sequence,
    .clear = "\x1b[2J",  // ED: any ESC[..J clears the whole screen on ANSI.SYS
    .attribute_after_clear = -1,
    .save = "\x1b[s",     // SCOSC
    .restore = "\x1b[u",  // SCORC
};

constexpr TerminalCodes kAvatarCodes = {
    .step = avatar_step,
    .move_to = avatar_move_to,
    .attribute = avatar_attribute,
    .clear = "\x0C",  // ^L, which also sets attribute 3
    .attribute_after_clear = 3,
    .save = "",  // AVT/0 has none (the row says so)
    .restore = "",
};

}  // namespace

const TerminalCodes& codes_for(Codes codes) { return codes == Codes::kAvatar ? kAvatarCodes : kAnsiCodes; }

}  // namespace pexhost
