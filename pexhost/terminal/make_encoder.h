// The encoder for a caller's emulation, made from its row: the one place
// that turns what the caller's terminal understands into the encoder that
// speaks to it.
#pragma once

#include <memory>

#include "connection/emulation.h"
#include "terminal/cp437.h"
#include "terminal/screen_encoder.h"

namespace pexhost {

struct EncoderSettings {
  Charset charset = Charset::kCp437;
  bool capture_kept = false;     // a capture is read by ANSI viewers: keep to what they read right
  bool no_bare_lf = false;       // LF only right after CR
  bool no_save_restore = false;  // never ESC[s/ESC[u
  int rows = 25;                 // the caller's screen rows; none below is sent
};

std::unique_ptr<ScreenEncoder> make_encoder(const EmulationRow& row, const EncoderSettings& settings);

}  // namespace pexhost
