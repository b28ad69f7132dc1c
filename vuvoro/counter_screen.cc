// The counter screen: the host's background screen "call", the six lower
// digits of the count as seven-segment figures on row 12, a framed credit on
// rows 20 to 22, then the Enter prompt plug-in.

#include "vuvoro.h"

namespace vuvoro {

namespace {

constexpr unsigned char kDigitRow = 12;
// Record bytes 1 to 6; the millions (byte 0) are counted but not shown.
constexpr unsigned char kDigitColumn[6] = {4, 17, 30, 43, 56, 69};

constexpr int kDigitColor = 10;   // light green
constexpr int kFrameColor = 1;    // blue
constexpr int kCreditColor = 14;  // yellow

// 34 lower halves; a left half, 32 blanks, a right half; 34 upper halves.
constexpr char kFrameTop[] =
    "\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC"
    "\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC";
constexpr char kFrameSides[] = "\xDD                                \xDE";
constexpr char kFrameBottom[] =
    "\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF"
    "\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF";
static_assert(sizeof kFrameTop == 35 && sizeof kFrameSides == 35 && sizeof kFrameBottom == 35);

}  // namespace

// Fills the inside of the frame exactly: 32 characters.
constexpr char kCredit[] = "VUVORO 1.1 by the VUVORO project";
static_assert(sizeof kCredit - 1 == 32);

[[noreturn]] void show_counter_screen() {
  pex::host_show_screen("call", "");
  pex::host_set_color(kDigitColor);
  for (int i = 0; i < 6; ++i) draw_digit(record[i + 1], kDigitColumn[i], kDigitRow);

  pex::host_gotoxy(23, 20);
  pex::host_set_color(kFrameColor);
  pex::host_print(kFrameTop);
  pex::host_gotoxy(23, 21);
  pex::host_print(kFrameSides);
  pex::host_gotoxy(23, 22);
  pex::host_print(kFrameBottom);

  pex::host_gotoxy(24, 21);
  pex::host_set_color(kCreditColor);
  pex::host_print(kCredit);

  pex::host_run_function(60, "QUIVAR");
  pex::host_exit();
}

}  // namespace vuvoro
