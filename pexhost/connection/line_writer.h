// What the input's waits need of the caller's output: it is written while
// the host waits for keys, so that a slow line never holds the session.
#pragma once

#include <cstdint>

namespace pexhost {

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // The descriptor to poll for writing, or -1 when nothing waits for it.
  virtual int write_fd() const = 0;
  // The moment (monotonic ms) pacing lets the next bytes go, or 0.
  virtual int64_t next_write_ms() const = 0;
  // Writes what the line takes now.
  virtual void pump() = 0;
};

}  // namespace pexhost
