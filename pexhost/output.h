// The caller's output: one buffer, written with one write at every flush.
#pragma once

#include <cstdint>
#include <string>

namespace pexhost {

class Output {
 public:
  // `telnet` doubles each 0xFF byte, as the telnet protocol wants.
  Output(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}

  std::string& buffer() { return buffer_; }
  // Writes the buffer out. A write error is a lost caller: SessionEnd.
  void flush();
  uint64_t bytes_written() const { return written_; }

 private:
  void write_all(const char* data, size_t size);

  int fd_;
  bool telnet_;
  std::string buffer_;
  uint64_t written_ = 0;
};

}  // namespace pexhost
