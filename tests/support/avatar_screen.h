// An AVATAR terminal (AVT/0, FSC-0025), written from the standard for the
// tests: it reads the host's bytes into the host's cell form. It wraps at
// once in column 80, as PC-console terminals do, and notes every byte a
// strict AVATAR stream must not hold (ESC, other controls, unknown codes).
#pragma once

#include <string>

#include "terminal/cp437.h"
#include "terminal/screen.h"

namespace testing_support {

class AvatarScreen {
 public:
  explicit AvatarScreen(pexhost::Charset charset) : charset_(charset) {}
  void feed(const std::string& bytes);
  const pexhost::Screen& screen() const { return screen_; }
  // What the stream held that it should not: "" when nothing.
  const std::string& faults() const { return faults_; }

 private:
  void put(unsigned char ch);
  pexhost::Charset charset_;
  pexhost::Screen screen_;
  std::string pending_;  // an unfinished code or UTF-8 character
  std::string faults_;
};

}  // namespace testing_support
