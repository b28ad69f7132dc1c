// The seven-segment renderer: large figures from CP437 half and full blocks,
// drawn one segment at a time with a pause before each, so the caller sees
// them build up.

#include <initializer_list>

#include "vuvoro.h"

namespace vuvoro {

namespace {

// Segments in the order they are always drawn.
enum Segment : unsigned char { A, F, B, G, E, C, D, kSegments };

// Where each segment starts inside the 8x6 cell, in order A F B G E C D.
constexpr unsigned char kColumnOffset[kSegments] = {1, 0, 7, 1, 0, 7, 1};
constexpr unsigned char kRowOffset[kSegments] = {0, 0, 0, 2, 2, 2, 5};

constexpr char kBarTop[] = "\xDF\xDF\xDF\xDF\xDF\xDF";     // six upper halves
constexpr char kBarMiddle[] = "\xDC\xDC\xDC\xDC\xDC\xDC";  // six lower halves
constexpr char kLower[] = "\xDC";
constexpr char kFull[] = "\xDB";
constexpr char kUpper[] = "\xDF";

// The pieces of a segment, one per row from its row offset plus first_row.
struct Pieces {
  unsigned char first_row;
  unsigned char count;
  const char* text[3];
};

constexpr Pieces kPieces[kSegments] = {
    {0, 1, {kBarTop}},                // A: top bar
    {0, 3, {kLower, kFull, kUpper}},  // F: upper left
    {0, 3, {kLower, kFull, kUpper}},  // B: upper right
    {0, 1, {kBarMiddle}},             // G: middle bar
    {1, 2, {kFull, kFull}},           // E: lower left, one row below its offset
    {1, 2, {kFull, kFull}},           // C: lower right, likewise
    {0, 1, {kBarTop}},                // D: bottom bar
};

// Bit n lights segment n (A = bit 0 ... D = bit 6).
constexpr unsigned char lit(std::initializer_list<Segment> segments) {
  unsigned char bits = 0;
  for (Segment s : segments) bits = static_cast<unsigned char>(bits | 1u << s);
  return bits;
}

constexpr unsigned char kDigitSegments[10] = {
    lit({A, F, B, E, C, D}),     // 0
    lit({B, C}),                 // 1
    lit({A, B, G, E, D}),        // 2
    lit({A, B, G, C, D}),        // 3
    lit({F, B, G, C}),           // 4
    lit({A, F, G, C, D}),        // 5
    lit({A, F, G, E, C, D}),     // 6
    lit({A, B, C}),              // 7
    lit({A, F, B, G, E, C, D}),  // 8
    lit({A, F, B, G, C, D}),     // 9
};

constexpr int kSegmentPause = 8;

void draw_segment(Segment segment, unsigned char x, unsigned char y) {
  pex::host_pause(kSegmentPause);
  const Pieces& pieces = kPieces[segment];
  for (int k = 0; k < pieces.count; ++k) {
    pex::host_gotoxy(x + kColumnOffset[segment], y + kRowOffset[segment] + pieces.first_row + k);
    pex::host_print(pieces.text[k]);
  }
}

}  // namespace

void draw_digit(unsigned char value, unsigned char x, unsigned char y) {
  if (value > 9) return;
  for (int s = A; s < kSegments; ++s) {
    if (kDigitSegments[value] & (1u << s)) draw_segment(static_cast<Segment>(s), x, y);
  }
}

}  // namespace vuvoro
