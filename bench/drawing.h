// Drawings for the byte benchmark: what the plug-ins draw, as a script of
// screen operations, recorded by running the real plug-ins on a small host.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Op {
  enum Kind { kClear, kColor, kGoto, kPrint, kScreenFile, kFlush } kind;
  int a = 0, b = 0;
  std::string text;  // kPrint: the text; kScreenFile: the file's bytes
};
using Script = std::vector<Op>;

struct Recording {
  std::string pex_dir;
  std::string record;       // the counter record VUVORO is shown (7 bytes)
  std::string screen_file;  // "" for none: the screen is cleared
  bool run_prompt = false;  // whether VUVORO's function 60 runs QUIVAR
  int prompt_frames = 1;    // frames QUIVAR draws before it sees Enter
};

// Runs VUVORO as `r` says and returns what it drew, starting with a clear
// and ending with a flush.
Script record_vuvoro(const Recording& r);
// QUIVAR alone for `frames` frames, after a clear.
Script record_quivar(const std::string& pex_dir, int frames);
// For the encoder's time only: `runs` one-letter pieces at fixed spots,
// each frame in the next of four colours and letters, so that the frames
// come round every fourth.
Script repeating_animation(int runs, int frames);

}  // namespace bench
