/*
 * Picks the encoder by the row's codes; the teletype one takes only the charset, the other gets
 * the remaining settings before its first update.
 */
#include "terminal/make_encoder.h"

#include "terminal/encoder.h"
#include "terminal/teletype_encoder.h"

namespace pexhost {

std::unique_ptr<ScreenEncoder> make_encoder(const EmulationRow& row, const EncoderSettings& settings) {
  if (row.codes == Codes::kTeletype) return std::make_unique<TeletypeEncoder>(settings.charset);
  auto encoder = std::make_unique<Encoder>(settings.charset, row.emulation);
  // Barring backspaces costs bytes, so a kept capture asks for it only with ANSI codes.
  encoder->set_viewer_safe(settings.capture_kept && row.codes == Codes::kAnsi);
  encoder->set_no_bare_lf(settings.no_bare_lf);
  encoder->set_no_save_restore(settings.no_save_restore);
  encoder->set_rows(settings.rows);
  return encoder;
}

}  // namespace pexhost
