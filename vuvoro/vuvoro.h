// VUVORO, the call counter: shared pieces of the plug-in.
#pragma once

#include "host_services.h"

namespace vuvoro {

constexpr int kRecordSize = 7;

// The counter record: one decimal digit per byte, millions first. Both
// halves of the plug-in work on this one buffer during a run.
extern unsigned char record[kRecordSize];

// Finds or creates the counter file, advances the count when mode_flag is
// non-zero and saves it. Ends the plug-in on failure.
void count_call();

// Adds one call to the record, odometer-wise, on unsigned bytes.
void advance_record(unsigned char* digits);

// Draws one seven-segment figure with its top-left corner at (x, y).
void draw_digit(unsigned char value, unsigned char x, unsigned char y);

// Paints the counter screen and hands over to the prompt. Does not return.
[[noreturn]] void show_counter_screen();

}  // namespace vuvoro
