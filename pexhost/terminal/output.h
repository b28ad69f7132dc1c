// The caller's output: one buffer, written with one write at every flush.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pexhost {

class Output {
 public:
  // `telnet` doubles each 0xFF byte, as the telnet protocol wants.
  Output(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}

  std::string& buffer() { return buffer_; }
  // Paces the writes like a serial line of `baud` bits per second (8N1:
  // ten bits a byte); 0 writes at once.
  void set_baud(int baud) { baud_ = baud; }
  // Every byte written also goes to `capture`.
  void set_capture(std::FILE* capture) { capture_ = capture; }
  // Writes the buffer out. A write error is a lost caller: SessionEnd.
  void flush();
  uint64_t bytes_written() const { return written_; }

 private:
  void write_all(const char* data, size_t size);
  void write_paced(const char* data, size_t size);

  int fd_;
  bool telnet_;
  int baud_ = 0;
  std::FILE* capture_ = nullptr;
  int64_t next_write_us_ = 0;
  std::string buffer_;
  uint64_t written_ = 0;
};

}  // namespace pexhost
