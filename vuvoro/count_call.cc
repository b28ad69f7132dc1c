// Counting a call: the counter file VUVORO.DAT in the host's home folder.
//
// The file is the 7-byte record alone. It is opened twice: once to learn
// whether it exists (creating it with seven zero digits if not), then for
// the read-advance-write. The host locks a stream opened for update until it
// is closed, so several nodes counting at once each count once.

#include "vuvoro.h"

namespace vuvoro {

using pex::FILE;

unsigned char record[kRecordSize];

namespace {

constexpr char kFileName[] = "VUVORO.DAT";

// One host_print; 0x11, 0x06 and 0x02 are the host's attribute codes.
constexpr char kCriticalError[] =
    "\n\n\n\x11     CRITICAL ERROR \x06\xF0(NO FILE AVAILABLE)\xF0\x11 PROGRAM ABORTED!! "
    "\x02\xF0[PRESS ENTER]\xF0\t\n\n";

// system_path, the name and the zero byte.
char path[pex::kSystemPathMax + sizeof kFileName];

void create_file() {
  FILE* f = pex::fopen(path, "w+b");
  if (!f) return;  // the reopen below fails and reports it
  for (unsigned char& digit : record) digit = 0;
  pex::rewind(f);
  pex::fwrite(record, kRecordSize, 1, f);
  pex::fclose(f);
}

}  // namespace

void advance_record(unsigned char* digits) {
  // Only the units byte is compared for equality: a units byte above 9 is
  // simply incremented (255 wraps to 0).
  if (digits[6] != 9) {
    ++digits[6];
    return;
  }
  digits[6] = 0;
  for (int i = 5; i >= 0; --i) {
    if (digits[i] < 9) {
      ++digits[i];
      return;
    }
    digits[i] = 0;  // 9 or more: carry on; past byte 0 the count wraps to zero
  }
}

void count_call() {
  pex::strcpy(path, pex::system_path());
  pex::strcat(path, kFileName);

  if (FILE* f = pex::fopen(path, "r+b")) {
    pex::fclose(f);
  } else {
    create_file();
  }

  FILE* f = pex::fopen(path, "r+b");
  if (!f) {
    pex::host_print(kCriticalError);
    pex::host_exit();
  }
  // A file shorter than the record leaves the bytes it does not supply at
  // zero, so a truncated file counts on from what it still holds.
  for (unsigned char& digit : record) digit = 0;
  pex::rewind(f);
  pex::fread(record, kRecordSize, 1, f);
  if (pex::mode_flag() != 0) advance_record(record);
  pex::rewind(f);
  pex::fwrite(record, kRecordSize, 1, f);
  pex::fclose(f);
}

}  // namespace vuvoro
