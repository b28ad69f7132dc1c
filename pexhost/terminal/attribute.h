// The PC text attribute, as the plug-ins set it and the screen model keeps
// it, and its colours in ANSI's order.
//
//   bit  7    blink
//   bits 6-4  background colour, 0-7
//   bit  3    bright foreground
//   bits 2-0  foreground colour, 0-7
//
// PC colours run black, blue, green, cyan, red, magenta, brown, grey; ANSI
// (SGR 30-37, 40-47) runs black, red, green, yellow, blue, magenta, cyan,
// white.
#pragma once

#include <cstdint>

namespace pexhost {

constexpr uint8_t kDefaultAttr = 0x07;  // light grey on black
constexpr uint8_t kBrightBit = 0x08;
constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kBackgroundBits = 0x70;

constexpr bool attr_bright(uint8_t a) { return a & kBrightBit; }
constexpr bool attr_blink(uint8_t a) { return a & kBlinkBit; }
constexpr int attr_fg(uint8_t a) { return a & 0x07; }
constexpr int attr_bg(uint8_t a) { return (a >> 4) & 0x07; }

// A PC colour's ANSI number, and the reverse (the mapping is its own inverse).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int pc_to_ansi(int pc) { return kPcToAnsi[pc & 7]; }
constexpr int ansi_to_pc(int ansi) { return kPcToAnsi[ansi & 7]; }

}  // namespace pexhost
