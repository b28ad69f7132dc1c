// Key decoding: bytes from the caller to key codes.
//
// Enter is 13 however it comes: CR, CR LF, CR NUL (telnet), or a lone LF
// (a pipe fed by a line-based program). On a telnet connection the
// protocol's commands and option negotiations, subnegotiations included,
// are taken out, and IAC IAC is the data byte 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace pexhost {

// At most this many keys wait, about what a PC's keyboard buffer held; past
// it the oldest are dropped. A flood costs no memory, and the Enter after a
// paste is seen within a few frames of the prompt, not minutes later.
constexpr size_t kMaxQueuedKeys = 16;
// A subnegotiation longer than this is broken; what follows is data again.
constexpr size_t kMaxSubnegotiation = 1024;

class KeyDecoder {
 public:
  explicit KeyDecoder(bool telnet) : telnet_(telnet) {}
  void feed(const uint8_t* data, size_t size, std::deque<uint8_t>& keys);

 private:
  void data_byte(uint8_t b, std::deque<uint8_t>& keys);

  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  bool telnet_;
  State state_ = State::kData;
  bool after_cr_ = false;
  size_t sub_length_ = 0;
};

}  // namespace pexhost
