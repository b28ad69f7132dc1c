#include "connection/keys.h"

namespace pexhost {

namespace {
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
}

void KeyDecoder::data_byte(uint8_t b, std::deque<uint8_t>& keys) {
  const bool was_cr = after_cr_;
  after_cr_ = b == '\r';
  if (was_cr && (b == '\n' || b == 0)) return;  // the second half of one Enter
  if (b == '\n') b = '\r';
  if (keys.size() >= kMaxQueuedKeys) keys.pop_front();
  keys.push_back(b);
}

void KeyDecoder::feed(const uint8_t* data, size_t size, std::deque<uint8_t>& keys) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (!telnet_) {
      data_byte(b, keys);
      continue;
    }
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kCommand;
        } else {
          data_byte(b, keys);
        }
        break;
      case State::kCommand:
        if (b == kIac) {
          state_ = State::kData;
          data_byte(b, keys);
        } else if (b == kSb) {
          state_ = State::kSub;
          sub_length_ = 0;
        } else if (b >= kWill && b <= kDont) {
          state_ = State::kOption;
        } else if (b >= kSe) {
          state_ = State::kData;  // a two-byte command (NOP, AYT, GA, ...)
        } else {
          state_ = State::kData;  // a lone IAC: the byte after it is data (the CR of an Enter)
          data_byte(b, keys);
        }
        break;
      case State::kOption: state_ = State::kData; break;
      // Every byte of a subnegotiation counts toward its limit, IAC pairs
      // included, so none can hold the keys back for ever.
      case State::kSub:
        state_ = ++sub_length_ > kMaxSubnegotiation ? State::kData : b == kIac ? State::kSubCommand : State::kSub;
        break;
      case State::kSubCommand:
        state_ = b == kSe || ++sub_length_ > kMaxSubnegotiation ? State::kData : State::kSub;
        break;
    }
  }
}

}  // namespace pexhost
