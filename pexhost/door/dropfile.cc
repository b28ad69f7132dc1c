#include "door/dropfile.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "files/find_file.h"
#include "files/regular_file.h"

namespace pexhost {

namespace {

constexpr size_t kMaxDropFileSize = 64 * 1024;  // far beyond any real one
constexpr long kOneDayMinutes = 24 * 60;

std::vector<std::string> split_lines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool to_long(const std::string& text, long& value) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && p == t.data() + t.size();
}

struct Reader {
  const std::string& name;
  const std::vector<std::string>& lines;
  std::string& error;

  bool number(size_t line, const char* what, long lo, long hi, long& value) {
    if (line > lines.size()) {
      error = name + " line " + std::to_string(line) + ": missing (" + what + ")";
      return false;
    }
    if (!to_long(lines[line - 1], value) || value < lo || value > hi) {
      error = name + " line " + std::to_string(line) + ": " + what + " is not a number from " + std::to_string(lo) +
              " to " + std::to_string(hi);
      return false;
    }
    return true;
  }
};

// Boards whose DOOR32.SYS says comm type 0 ("local") for remote callers:
// the start of line 4 as each writes it.
constexpr const char* kBoardsWritingLocalForCallers[] = {
    "Synchronet",  // every standard-I/O door, by design
    "WWIV",        // on Linux, every door
};

// The board named on line 4 when it is one of those; else "".
std::string board_writing_local_for_callers(const Reader& r) {
  if (r.lines.size() < 4) return "";
  const std::string id = trimmed(r.lines[3]);
  for (const char* board : kBoardsWritingLocalForCallers) {
    if (strncasecmp(id.c_str(), board, std::strlen(board)) == 0) return board;
  }
  return "";
}

long minutes_to_seconds(long minutes) { return minutes > kOneDayMinutes ? minutes : minutes * 60; }

// The line's rate, where the file gives a plausible one; else 0.
long quiet_baud(const Reader& r, size_t line) {
  std::string ignored;
  Reader quiet{r.name, r.lines, ignored};
  long baud = 0;
  return quiet.number(line, "baud", 0, 10000000, baud) && baud >= 50 ? baud : 0;
}

bool parse_door32(Reader& r, DropFile& d) {
  long comm = 0, handle = 0, minutes = 0, node = 0;
  if (!r.number(1, "comm type", 0, 2, comm) || !r.number(2, "comm handle", -1, 1L << 30, handle) ||
      !r.number(9, "time left", 0, 1L << 30, minutes) || !r.number(11, "node", 0, 1L << 30, node)) {
    return false;
  }
  d.kind = DropFile::Kind::kDoor32;
  d.comm_type = static_cast<int>(comm);
  d.handle = handle;
  d.local = comm == 0;
  if (d.local) d.local_ignored = board_writing_local_for_callers(r);
  if (!d.local_ignored.empty()) d.local = false;
  d.node = node;
  d.seconds_left = minutes_to_seconds(minutes);
  d.baud = quiet_baud(r, 3);
  // Line 10: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 Max Graphics (ANSI both).
  if (r.lines.size() >= 10) {
    long emulation = 0;
    if (!to_long(r.lines[9], emulation)) {
      d.odd_emulation = trimmed(r.lines[9]);
    } else {
      d.emulation = emulation_of_door32(emulation).value_or(Emulation::kAnsi);
    }
  }
  return true;
}

bool parse_port(const std::string& line, long& port) {
  std::string t = trimmed(line);
  if (t.size() < 4 || strncasecmp(t.c_str(), "COM", 3) != 0) return false;
  t = t.substr(3);
  if (!t.empty() && t.back() == ':') t.pop_back();
  return to_long(t, port) && port >= 0;
}

bool parse_door_sys(Reader& r, DropFile& d) {
  long port = 0, node = 0, seconds = 0, minutes = 0;
  if (r.lines.empty() || !parse_port(r.lines[0], port)) {
    r.error = r.name + " line 1: not a port such as COM0: or COM1:";
    return false;
  }
  if (!r.number(4, "node", 0, 1L << 30, node)) return false;
  d.kind = DropFile::Kind::kDoorSys;
  d.local = port == 0;
  d.comm_type = port == 0 ? 0 : 1;
  d.node = node;
  d.baud = quiet_baud(r, 2);
  // Seconds left (line 18) where it is given, else minutes left (line 19).
  std::string ignored;
  Reader quiet{r.name, r.lines, ignored};
  if (quiet.number(18, "time left in seconds", 0, 1L << 30, seconds)) {
    d.seconds_left = seconds;
  } else if (r.number(19, "time left in minutes", 0, 1L << 30, minutes)) {
    d.seconds_left = minutes_to_seconds(minutes);
  } else {
    return false;
  }
  // Line 21: the screen length.
  long rows = 0;
  if (quiet.number(21, "screen length", 1, 255, rows)) d.rows = static_cast<int>(rows);
  // Line 20: GR (or RIP) is ANSI, NG (or anything else) plain text.
  if (r.lines.size() >= 20) {
    const std::string g = trimmed(r.lines[19]);
    const std::optional<Emulation> named = emulation_of_door_sys(g);
    d.emulation = named.value_or(Emulation::kAscii);
    if (!named) d.odd_emulation = g;
  }
  return true;
}

// DORINFOx.DEF: the node from its name's x (node 1 for a file named
// otherwise), the port on line 4, the graphics on line 10, minutes left on
// line 12.
bool parse_dorinfo(Reader& r, char node_letter, DropFile& d) {
  long port = 0, graphics = 0, minutes = 0;
  if (r.lines.size() < 4 || !parse_port(r.lines[3], port)) {
    r.error = r.name + " line 4: not a port such as COM0 or COM1";
    return false;
  }
  if (!r.number(12, "time left in minutes", 0, 1L << 30, minutes)) return false;
  const char x = static_cast<char>(std::toupper(static_cast<unsigned char>(node_letter)));
  d.kind = DropFile::Kind::kDorinfo;
  d.local = port == 0;
  d.comm_type = port == 0 ? 0 : 1;
  d.node = x >= '1' && x <= '9' ? x - '0' : x >= 'A' && x <= 'Z' ? x - 'A' + 10 : 1;
  d.seconds_left = minutes_to_seconds(minutes);
  if (!to_long(r.lines.size() >= 10 ? r.lines[9] : "", graphics)) {
    if (r.lines.size() >= 10) d.odd_emulation = trimmed(r.lines[9]);
  } else {
    d.emulation = emulation_of_dorinfo(graphics).value_or(Emulation::kAnsi);
  }
  return true;
}

bool is_dorinfo_name(const std::string& base) {
  return base.size() == 12 && strncasecmp(base.c_str(), "DORINFO", 7) == 0 &&
         strcasecmp(base.c_str() + 8, ".DEF") == 0 && std::isalnum(static_cast<unsigned char>(base[7]));
}

}  // namespace

bool parse_drop_file(const std::string& name, const std::string& data, DropFile& drop, std::string& error) {
  const std::vector<std::string> lines = split_lines(data);
  if (lines.empty()) {
    error = name + " line 1: the file is empty";
    return false;
  }
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  Reader r{name, lines, error};
  long ignored = 0;
  // The name decides only when it is one of the three exactly; else the
  // content: a port on line 1 is DOOR.SYS, on line 4 DORINFOx.DEF.
  if (strcasecmp(base.c_str(), "DOOR.SYS") == 0) return parse_door_sys(r, drop);
  if (strcasecmp(base.c_str(), "DOOR32.SYS") == 0) return parse_door32(r, drop);
  if (is_dorinfo_name(base)) return parse_dorinfo(r, base[7], drop);
  if (parse_port(lines[0], ignored)) return parse_door_sys(r, drop);
  if (lines.size() >= 4 && parse_port(lines[3], ignored)) return parse_dorinfo(r, '1', drop);
  return parse_door32(r, drop);
}

bool read_drop_file(const std::string& given_path, DropFile& drop, std::string& error) {
  // The BBS may have written door32.sys where the door line says DOOR32.SYS.
  const std::string path = files::resolve_any_case(given_path);
  std::string data, why;
  bool truncated = false;
  if (!files::read_regular_file(path, kMaxDropFileSize, data, truncated, why)) {
    error = "cannot read drop file " + path + ": " + why;
    return false;
  }
  if (truncated) {
    const size_t line = static_cast<size_t>(std::count(data.begin(), data.end(), '\n')) + 1;
    error = path + " line " + std::to_string(line) + ": too long (the file is over " +
            std::to_string(kMaxDropFileSize / 1024) + " KiB; a drop file is a few hundred bytes)";
    return false;
  }
  return parse_drop_file(path, data, drop, error);
}

}  // namespace pexhost
