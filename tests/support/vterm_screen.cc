#include "vterm_screen.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "terminal/attribute.h"
#include "terminal/screen_file.h"

namespace testing_support {

VtermScreen::VtermScreen(pexhost::Charset charset) : charset_(charset) {
  vt_ = vterm_new(pexhost::kRows, pexhost::kColumns);
  vterm_set_utf8(vt_, 1);
  VTermScreen* s = vterm_obtain_screen(vt_);
  vterm_screen_reset(s, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

std::string cp437_to_utf8(const std::string& bytes) {
  std::string utf8;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80)
      utf8 += static_cast<char>(c);
    else
      pexhost::append_utf8(pexhost::cp437_to_unicode(c), utf8);
  }
  return utf8;
}

std::string utf8_to_cp437(const std::string& bytes) {
  std::string cp437;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // The lead byte holds 5, 4 or 3 bits of the code when 1, 2 or 3 bytes follow. For E2 96 91 the
    // code goes from 2 to 0x96 to 0x2591, which is CP437's 0xB0.
    char32_t code = extra ? c & (0x3Fu >> extra) : c;
    for (size_t k = 1; k <= extra && i + k < bytes.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
    }
    i += 1 + extra;
    const int b = code < 0x80 ? static_cast<int>(code) : pexhost::cp437_from_unicode(code);
    cp437 += static_cast<char>(b < 0 ? '?' : b);
  }
  return cp437;
}

namespace {

// How many bytes at the end of `bytes` begin a UTF-8 character still
// short of its continuation bytes.
size_t utf8_tail(const std::string& bytes) {
  for (size_t n = 1; n <= 3 && n <= bytes.size(); ++n) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - n]);
    if ((c & 0xC0) == 0x80) continue;
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > n ? n : 0;
  }
  return 0;
}

}  // namespace

void VtermScreen::write(const std::string& bytes) {
  const std::string utf8 = charset_ == pexhost::Charset::kUtf8 ? bytes : cp437_to_utf8(bytes);
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

// libvterm 0.1.4 ignores ANSI.SYS's ESC[s and ESC[u (save and restore the
// cursor, no attribute); every BBS terminal knows them. They are done here:
// the cursor is read at ESC[s and put back with a CUP at ESC[u.
void VtermScreen::feed(const std::string& bytes) {
  std::string data = held_ + bytes;
  held_.clear();
  // A sequence split between two feeds waits for its end.
  for (const char* tail : {"\x1b[", "\x1b"}) {
    const size_t n = std::char_traits<char>::length(tail);
    if (data.size() >= n && data.compare(data.size() - n, n, tail) == 0) {
      held_ = tail;
      data.resize(data.size() - n);
      break;
    }
  }
  // So does a UTF-8 character: libvterm 0.1.4 loses one split after plain
  // text in the same write (" \xE2" then "\x95\x91" shows two U+FFFD),
  // which a terminal does not.
  if (held_.empty() && charset_ == pexhost::Charset::kUtf8) {
    const size_t n = utf8_tail(data);
    held_ = data.substr(data.size() - n);
    data.resize(data.size() - n);
  }
  size_t from = 0;
  for (size_t at; (at = data.find("\x1b[", from)) != std::string::npos;) {
    if (at + 2 >= data.size() || (data[at + 2] != 's' && data[at + 2] != 'u')) {
      write(data.substr(from, at + 2 - from));
      from = at + 2;
      continue;
    }
    write(data.substr(from, at - from));
    VTermState* state = vterm_obtain_state(vt_);
    if (!save_restore_) {
      // Ignored.
    } else if (data[at + 2] == 's') {
      vterm_state_get_cursorpos(state, &saved_);
    } else {
      write("\x1b[" + std::to_string(saved_.row + 1) + ";" + std::to_string(saved_.col + 1) + "H");
    }
    from = at + 3;
  }
  write(data.substr(from));
}

int VtermScreen::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::cursor_column() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// Only the cells are filled in; the cursor and attribute stay those of a new Screen.
pexhost::Screen VtermScreen::screen() const {
  pexhost::Screen out;
  VTermScreen* s = vterm_obtain_screen(vt_);
  for (int r = 0; r < pexhost::kRows; ++r) {
    for (int c = 0; c < pexhost::kColumns; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(s, VTermPos{r, c}, &cell);
      int ch = cell.chars[0] ? pexhost::cp437_from_unicode(cell.chars[0]) : ' ';
      if (ch < 0) ch = '?';
      // Default and RGB colours keep these values, light grey on black.
      uint8_t fg = 7, bg = 0;
      if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
        // ANSI has red as 1 and blue as 4, the PC the reverse; the bit of value 8, bright in both,
        // is put back.
        fg = static_cast<uint8_t>(pexhost::ansi_to_pc(cell.fg.indexed.idx) | (cell.fg.indexed.idx & 8));
      }
      if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
        bg = static_cast<uint8_t>(pexhost::ansi_to_pc(cell.bg.indexed.idx));
      }
      if (cell.attrs.bold) fg |= 8;
      // Bright red on blue, blinking: 12, 1 << 4 and 0x80 together give 0x9C.
      const uint8_t attr = static_cast<uint8_t>(fg | (bg << 4) | (cell.attrs.blink ? pexhost::kBlinkBit : 0));
      out.cells[r][c] = pexhost::make_cell(static_cast<uint8_t>(ch), attr);
    }
  }
  return out;
}

std::string row_text(const pexhost::Screen& s, int row, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out += static_cast<char>(s.at(c, row).ch);
  return out;
}

std::vector<TraceEntry> read_trace(const std::string& path) {
  std::ifstream in(path);
  std::vector<TraceEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flush ", 0) != 0) continue;
    TraceEntry e{};
    std::istringstream words(line);
    std::string flush, n, bytes;
    words >> flush >> n >> bytes >> e.bytes;
    // The flushes are counted from 1, one by one (a trace read half-written
    // may end early, never skip).
    if (n != std::to_string(entries.size() + 1)) {
      ADD_FAILURE() << path << ": flush " << n << " where flush " << entries.size() + 1 << " was due";
    }
    for (int i = 0; i < 78 && std::getline(in, line); ++i) e.dump += line + "\n";
    entries.push_back(e);
  }
  return entries;
}

}  // namespace testing_support
