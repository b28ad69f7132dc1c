// Key decoding: bytes from the caller to key codes.
//
// Enter is 13 however it comes: CR, CR LF, CR NUL (telnet), or a lone LF
// (a pipe fed by a line-based program). On a telnet connection the
// protocol's commands and option negotiations, subnegotiations included,
// are taken out, and IAC IAC is the data byte 255. Cursor position reports
// (ESC [ row ; col R, the terminal's answers to the host's questions) are
// never keys: whole ones go to a list of their own; malformed, huge or
// broken-off ones (anything ESC [ digits and ';' that is not a whole
// report) go nowhere. Other ESC sequences (function keys) stay keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace pexhost {

// At most this many keys wait, about what a PC's keyboard buffer held; past
// it the oldest are dropped, Enters last. A flood costs no memory, and the Enter after a
// paste is seen within a few frames of the prompt, not minutes later.
constexpr size_t kMaxQueuedKeys = 16;
// A subnegotiation longer than this is broken; what follows is data again.
constexpr size_t kMaxSubnegotiation = 1024;

// A cursor position report: where the terminal's cursor was, 1-based, and
// when the host read it (monotonic ms; 0 until the input stamps it).
struct CursorReport {
  int row = 0;
  int col = 0;
  int64_t at_ms = 0;
  uint64_t keys_before = 0;  // the keys decoded before it (keys_seen then)
};

class KeyDecoder {
 public:
  explicit KeyDecoder(bool telnet) : telnet_(telnet) {}
  // Decodes `data` into `keys`; whole cursor reports go to `reports` (at
  // most kMaxQueuedKeys wait there too), or are dropped when it is null.
  void feed(const uint8_t* data, size_t size, std::deque<uint8_t>& keys, std::deque<CursorReport>* reports = nullptr);
  // Keys decoded so far, those the full queue dropped included.
  uint64_t keys_seen() const { return keys_seen_; }

 private:
  void data_byte(uint8_t b, std::deque<uint8_t>& keys);
  // A key through the report filter.
  void key(uint8_t b, std::deque<uint8_t>& keys);
  void push_key(uint8_t b, std::deque<uint8_t>& keys);
  void end_report();

  enum class Csi { kNone, kEsc, kParams };
  Csi csi_ = Csi::kNone;
  std::string csi_params_;
  bool csi_huge_ = false;
  std::deque<CursorReport>* reports_ = nullptr;
  uint64_t keys_seen_ = 0;

  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  bool telnet_;
  State state_ = State::kData;
  bool after_cr_ = false;
  size_t sub_length_ = 0;
};

}  // namespace pexhost
