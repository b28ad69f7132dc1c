// QUIVAR.pex - the animated Enter prompt. Writes ≡(PRESS( )ENTER)≡ centred
// on row 24 and animates it (a spinner between the words, a highlight
// running out from the middle and back) until the caller presses Enter.

#include "host_services.h"

PEX_PLUGIN_TABLES

namespace {

constexpr int kRow = 24;
constexpr int kSpinnerColumn = 40;

constexpr int kPromptColor = 10;   // light green
constexpr int kDimColor = 2;       // green
constexpr int kSpinnerColor = 11;  // light cyan

// Only measured, never printed: it gives the start column.
constexpr char kMeasure[] = "\xF0(PRESS( )ENTER)\xF0";
// 0x06 is the host's attribute code; it takes no column.
constexpr char kPiece1[] = "\x06\xF0(";
constexpr char kPiece2[] = "PRESS\x06( )";
constexpr char kPiece3[] = "ENTER\x06)\xF0";

struct Cell {
  char ch;
  unsigned char column;
};

struct Frame {
  char spinner;
  bool has_dim;  // frame 0 reprints nothing in colour 2
  Cell dim[2];
  Cell lit[2];
};

constexpr Frame kFrames[10] = {
    {'|', false, {}, {{'S', 38}, {'E', 42}}},                      // 0
    {'/', true, {{'S', 38}, {'E', 42}}, {{'S', 37}, {'N', 43}}},   // 1
    {'-', true, {{'S', 37}, {'N', 43}}, {{'E', 36}, {'T', 44}}},   // 2
    {'\\', true, {{'E', 36}, {'T', 44}}, {{'R', 35}, {'E', 45}}},  // 3
    {'|', true, {{'R', 35}, {'E', 45}}, {{'P', 34}, {'R', 46}}},   // 4
    {'/', true, {{'R', 35}, {'E', 45}}, {{'P', 34}, {'R', 46}}},   // 5
    {'-', true, {{'P', 34}, {'R', 46}}, {{'R', 35}, {'E', 45}}},   // 6
    {'\\', true, {{'R', 35}, {'E', 45}}, {{'E', 36}, {'T', 44}}},  // 7
    {'|', true, {{'E', 36}, {'T', 44}}, {{'S', 37}, {'N', 43}}},   // 8
    {' ', true, {{'S', 37}, {'N', 43}}, {{'S', 38}, {'E', 42}}},   // 9
};

void print_char(char ch, int column) {
  const char text[2] = {ch, 0};
  pex::host_gotoxy(column, kRow);
  pex::host_print(text);
}

void print_pair(const Cell (&pair)[2]) {
  for (const Cell& cell : pair) print_char(cell.ch, cell.column);
}

void run_prompt() {
  pex::host_set_color(kPromptColor);
  const int32_t column = 40 - pex::host_divide(static_cast<int32_t>(pex::strlen(kMeasure)), 2);
  pex::host_gotoxy(column, kRow);

  const bool local = pex::mode_flag() == 0;
  const int32_t pause = local ? 30 : 20;

  pex::host_print(kPiece1);
  pex::host_set_color(kDimColor);
  pex::host_print(kPiece2);
  pex::host_set_color(kDimColor);
  pex::host_print(kPiece3);
  pex::host_set_color(kSpinnerColor);

  unsigned char frame = 0;
  for (;;) {
    if (++frame == 10) frame = 0;
    const Frame& f = kFrames[frame];
    pex::host_set_color(kSpinnerColor);
    print_char(f.spinner, kSpinnerColumn);
    if (f.has_dim) {
      pex::host_set_color(kDimColor);
      print_pair(f.dim);
    }
    pex::host_set_color(kPromptColor);
    print_pair(f.lit);
    pex::host_pause(pause);
    const int key = local ? pex::host_key_word() : pex::host_key_byte();
    if (key == pex::kKeyEnter) break;
  }
  pex::host_exit();
}

}  // namespace

PEX_EXPORT int pex_main(int, char**) {
  run_prompt();
  return 0;
}
