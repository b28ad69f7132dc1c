// VUVORO.pex - the call counter plug-in. Each run counts one call (when the
// host's mode_flag is non-zero), shows the count in large figures and has the
// host run the Enter prompt.

#include "vuvoro.h"

PEX_PLUGIN_TABLES

PEX_EXPORT int pex_main(int, char**) {
  vuvoro::count_call();
  vuvoro::show_counter_screen();
}
