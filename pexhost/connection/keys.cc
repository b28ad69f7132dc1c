#include "connection/keys.h"

#include <algorithm>
#include <string>

namespace pexhost {

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

// "row;col" with one to four digits each, both at least 1.
bool parse_report(const std::string& params, CursorReport& r) {
  const size_t semi = params.find(';');
  if (semi == std::string::npos || semi == 0 || semi > 4 || params.size() - semi - 1 < 1 ||
      params.size() - semi - 1 > 4 || params.find_first_not_of("0123456789;") != std::string::npos ||
      params.find(';', semi + 1) != std::string::npos) {
    return false;
  }
  r.row = std::stoi(params.substr(0, semi));
  r.col = std::stoi(params.substr(semi + 1));
  return r.row >= 1 && r.col >= 1;
}

}  // namespace

void KeyDecoder::push_key(uint8_t b, std::deque<uint8_t>& keys) {
  ++keys_seen_;
  if (keys.size() >= kMaxQueuedKeys) {
    // The oldest key that is not an Enter goes: an Enter among a flood
    // (a paste, arrow keys, a mouse wheel) still ends the prompt.
    auto drop = std::find_if(keys.begin(), keys.end(), [](uint8_t k) { return k != 13; });
    keys.erase(drop == keys.end() ? keys.begin() : drop);
  }
  keys.push_back(b);
}

void KeyDecoder::end_report() {
  CursorReport r;
  r.keys_before = keys_seen_;
  if (csi_huge_ || !parse_report(csi_params_, r) || !reports_) return;  // malformed or huge: nowhere
  if (reports_->size() >= kMaxQueuedKeys) reports_->pop_front();
  reports_->push_back(r);
}

void KeyDecoder::key(uint8_t b, std::deque<uint8_t>& keys) {
  constexpr size_t kMaxParams = 16;
  switch (csi_) {
    case Csi::kNone:
      if (b == 0x1B) {
        csi_ = Csi::kEsc;
      } else {
        push_key(b, keys);
      }
      return;
    case Csi::kEsc:
      if (b == '[') {
        csi_ = Csi::kParams;
        csi_params_.clear();
        csi_huge_ = false;
        return;
      }
      csi_ = Csi::kNone;
      push_key(0x1B, keys);  // a lone ESC is a key
      key(b, keys);
      return;
    case Csi::kParams:
      if (b >= 0x30 && b <= 0x3F) {  // parameter bytes
        if (csi_params_.size() < kMaxParams) {
          csi_params_ += static_cast<char>(b);
        } else {
          csi_huge_ = true;
        }
        return;
      }
      csi_ = Csi::kNone;
      if (b == 'R') {
        end_report();
        return;
      }
      if (b >= 0x40 && b <= 0x7E && !csi_huge_) {  // a function key's sequence: keys, as it came
        push_key(0x1B, keys);
        push_key('[', keys);
        for (const char c : csi_params_) push_key(static_cast<uint8_t>(c), keys);
        push_key(b, keys);
        return;
      }
      // Broken off (or huge): what came so far goes; the byte is a key.
      if (b < 0x40 || b > 0x7E) key(b, keys);
      return;
  }
}

void KeyDecoder::data_byte(uint8_t b, std::deque<uint8_t>& keys) {
  const bool was_cr = after_cr_;
  after_cr_ = b == '\r';
  if (was_cr && (b == '\n' || b == 0)) return;  // the second half of one Enter
  if (b == '\n') b = '\r';
  key(b, keys);
}

void KeyDecoder::feed(const uint8_t* data, size_t size, std::deque<uint8_t>& keys, std::deque<CursorReport>* reports) {
  reports_ = reports;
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
