// Each board's way of launching a door, as the real board was seen to do it:
// the drop file byte for byte as it writes it (name, line ends, comm type,
// handle, baud, board name), the pty it gives, what it does to the door's
// bytes on the way to the caller and to the caller's keys. The door line is
// the README's own, read from README.md with the board's placeholders
// filled in. The caller's side is read by libvterm, which also answers the
// host's charset question as the caller's terminal would. At every flush
// the caller's screen must equal the host's model; the prompt animates;
// Enter ends with status 0; the call is counted once.

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "caller_terminal.h"
#include "connection/clock.h"
#include "process.h"
#include "vterm_screen.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempDir;

const std::string kStart("\0\0\0\0\0\0\5", 7);
const std::string kCounted("\0\0\0\0\0\0\6", 7);

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The rest of the line after `key` in `text`, "" when there is none.
std::string line_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::string();
  const size_t from = at + key.size();
  return text.substr(from, text.find('\n', from) - from);
}

// A door entry as words: the `cmd=` line of a Synchronet entry, `cmd:` and
// `args:` of an ENiGMA½ menu entry, else the first line.
std::vector<std::string> door_words(const std::string& block, std::string& synchronet_cmd) {
  if (const std::string cmd = line_after(block, "cmd="); !cmd.empty()) {
    synchronet_cmd = cmd;
    return words_of(cmd);
  }
  if (const std::string args = line_after(block, "args: ["); !args.empty()) {
    std::vector<std::string> out{line_after(block, "cmd: ")};
    for (size_t q = args.find('"'); q != std::string::npos; q = args.find('"', args.find('"', q + 1) + 1)) {
      out.push_back(args.substr(q + 1, args.find('"', q + 1) - q - 1));
    }
    return out;
  }
  return words_of(block.substr(0, block.find('\n')));
}

// The fenced block after "<!-- door line: NAME -->" in the README, as words.
std::vector<std::string> readme_door_line(const std::string& name, std::string& synchronet_cmd) {
  const std::string readme = testing_support::read_file(std::string(SOURCE_DIR) + "/README.md");
  const size_t marker = readme.find("<!-- door line: " + name + " -->");
  if (marker == std::string::npos) return {};
  const size_t open = readme.find("```", marker);
  const size_t body = readme.find('\n', open) + 1;
  return door_words(readme.substr(body, readme.find("```", body) - body), synchronet_cmd);
}

std::string example(const std::string& name) {
  return testing_support::read_file(std::string(SOURCE_DIR) + "/examples/" + name);
}

// KEY's value in [SECTION] of an ini file (spaces around '=' and ';'
// comments as the boards read them); "" when it is not there.
std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream lines(text);
  std::string in;  // the section we are in ("" before the first)
  auto trim = [](std::string v) {
    v.erase(0, v.find_first_not_of(" \t"));
    v.erase(v.find_last_not_of(" \t\r") + 1);
    return v;
  };
  for (std::string line; std::getline(lines, line);) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      in = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (in == section && eq != std::string::npos && trim(line.substr(0, eq)) == key) return trim(line.substr(eq + 1));
  }
  return "";
}

// The command a shipped logon example runs, as words.
std::vector<std::string> example_door_line(const std::string& name, std::string& synchronet_cmd) {
  const std::string text = example(name);
  if (name == "synchronet/xtrn/vuvoro/install-xtrn.ini") {
    synchronet_cmd = ini_value(text, "prog:VUVORO", "cmd");
    return words_of(synchronet_cmd);
  }
  if (name == "wwiv/wwiv.ini") return words_of(ini_value(text, "WWIV", "LOGON_CMD"));
  if (name == "mystic/logon-menu.txt") {
    std::string data = line_after(text, "Data ");
    return words_of(data.substr(data.find_first_not_of(' ')));
  }
  return door_words(text.substr(text.find("fullLoginSequenceVuvoro: {")), synchronet_cmd);
}

enum class Connection {
  kPty,       // standard I/O on the board's pty
  kHandle,    // the call's socket inherited at the drop file's handle
  kConnects,  // the board listens, the door connects
};

struct Board {
  const char* name;
  const char* line;       // the README's door line marker
  const char* drop_name;  // as the board writes it
  std::string drop;
  Connection connection;
  int handle;         // kHandle: the descriptor the socket is at
  bool lf_to_crlf;    // the board turns every LF the door sends into CR LF
  bool caller_utf8;   // the caller's terminal; the board re-encodes CP437 for it
  std::string enter;  // how the caller's Enter reaches the door
  std::string typed;  // keys typed at the prompt that must not end the door
  void (*pty_mode)(termios&);
  const char* learned = "cp437 save-restore lf";  // what the log says of the caller's terminal
  // A shipped logon example (under examples/) instead of a README line; the
  // board runs it at logon, an Enter typed at its last prompt waiting.
  const char* logon_example = nullptr;
  std::string typed_before = "";
  // WWIV's way: through /bin/bash -c in the board's folder, the chain file
  // added to the command's end.
  bool through_shell = false;
};

std::string lines(std::initializer_list<const char*> ls, const char* eol) {
  std::string s;
  for (const char* l : ls) s += std::string(l) + eol;
  return s;
}

// Synchronet 3.22a's DOOR32.SYS: LF line ends, its name on line 4.
std::string synchronet_door32(const char* comm, const char* handle) {
  return lines({comm, handle, "38400", "Synchronet BBS for Linux  Version 3.22a", "1", "Jane Doe", "jane", "50", "239",
                "1", "1"},
               "\n");
}

// ENiGMA½'s door32.sys: CR LF, handle -1, a nominal 115200, 546 minutes.
std::string enigma_door32() {
  return lines({"2", "-1", "115200", "Enigma Test Board", "1", "Jane Doe", "jane", "10", "546", "1", "2"}, "\r\n");
}

// WWIV 5.9.0's door.sys: 52 lines, LF only, COM1, 38400, GR, 25 rows.
std::string wwiv_door_sys() {
  std::string s;
  for (int line = 1; line <= 52; ++line) {
    s += (line == 1    ? "COM1"
          : line == 2  ? "38400"
          : line == 3  ? "8"
          : line == 4  ? "1"
          : line == 9  ? "JANE"
          : line == 18 ? "3600"
          : line == 19 ? "60"
          : line == 20 ? "GR"
          : line == 21 ? "25"
                       : "0") +
         std::string("\n");
  }
  return s;
}

// WWIV's pty: c_cc filled in an order that does not match, and isig,
// icanon, echo, istrip, ixon, ixany and tab3 on.
void wwiv_pty(termios& t) {
  t.c_cc[VINTR] = 0x04;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VERASE] = _POSIX_VDISABLE;
  t.c_cc[VKILL] = 0x7F;
  t.c_cc[VEOF] = 0x17;
  t.c_cc[VSTART] = 0x03;
  t.c_cc[VSTOP] = 0x1C;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VMIN] = 18;
  t.c_cc[VTIME] = 21;
  t.c_lflag |= ISIG | ICANON | ECHO;
  t.c_iflag |= ISTRIP | IXON | IXANY;
  t.c_oflag |= TAB3;
}

// The README's door line with the board's placeholders filled in.
std::vector<std::string> fill(std::vector<std::string> words, const TempDir& home, const std::string& drop,
                              const std::string& node_dir, const std::string& port) {
  const std::vector<std::pair<std::string, std::string>> fills = {
      {"/srv/bbs", home.path()}, {"%f", drop},        {"%R", drop},
      {"{dropFilePath}", drop},  {"%P", node_dir},    {"%N", "2"},
      {"{node}", "2"},           {"{srvPort}", port}, {"/var/log/bbs/vuvoro.log", home.file("log")}};
  for (std::string& word : words) word = testing_support::replaced(word, fills);
  return words;
}

// What reaches the caller's terminal of bytes the door sent.
std::string through_board(const Board& b, const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) out += b.lf_to_crlf && ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return b.caller_utf8 ? testing_support::cp437_to_utf8(out) : out;
}

void PrintTo(const Board& b, std::ostream* os) { *os << b.name; }

class BbsLaunch : public testing::TestWithParam<Board> {};

TEST_P(BbsLaunch, TheReadmeDoorLineWorksAsTheBoardRunsIt) {
  const Board& b = GetParam();
  std::string synchronet_cmd;
  std::vector<std::string> words =
      b.logon_example ? example_door_line(b.logon_example, synchronet_cmd) : readme_door_line(b.line, synchronet_cmd);
  ASSERT_FALSE(words.empty()) << "no door line " << (b.logon_example ? b.logon_example : b.line);
  ASSERT_EQ(words[0], "/usr/bin/pexhost");
  // Synchronet cuts a longer command line without a word.
  EXPECT_LE(synchronet_cmd.size(), 100u) << synchronet_cmd;

  TempDir home, node;
  testing_support::write_file(home.file("VUVORO.DAT"), kStart);
  const std::string drop = node.file(b.drop_name);
  testing_support::write_file(drop, b.drop);
  int listener = -1;
  std::string port;
  if (b.connection == Connection::kConnects) {
    int n = 0;
    listener = testing_support::listen_on_loopback(n);
    port = std::to_string(n);
  }
  words = fill(words, home, drop, node.path(), port);
  words[0] = testing_support::pexhost_bin();
  // The log where the line puts it (relative: in the start-up folder), else
  // one of the test's.
  std::string log_file = home.file("log");
  const auto log_option = std::find(words.begin(), words.end(), "--log");
  if (log_option == words.end()) {
    words.insert(words.begin() + 1, {"--log", log_file});
  } else if (log_option + 1 != words.end()) {
    log_file = (*(log_option + 1))[0] == '/' ? *(log_option + 1) : home.file(*(log_option + 1));
  }
  words.insert(words.begin() + 1, {"--trace", home.file("trace")});
  if (b.through_shell) {
    testing_support::write_file(node.file("chain.txt"), "1\njane\n");
    std::string line = "cd '" + home.path() + "' && exec";
    for (const std::string& w : words) line += " '" + w + "'";
    words = {"/bin/bash", "-c", line + " " + node.file("chain.txt")};
  } else {
    // The board starts the door in its start-up folder: here the home, as
    // Synchronet's add-on folder is.
    words.insert(words.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", home.path()});
  }
  // Keys typed ahead are not echoed here: what the board did with them
  // before the door is not the door's output.
  std::unique_ptr<ChildProcess> owned =
      b.connection == Connection::kHandle
          ? std::make_unique<ChildProcess>(words, ChildProcess::OnSocket{b.handle})
          : std::make_unique<ChildProcess>(words, std::vector<std::string>{}, b.typed_before.empty(), b.typed_before,
                                           25, b.pty_mode);
  ChildProcess& door = *owned;
  int call = -1;
  if (b.connection == Connection::kConnects) {
    call = accept(listener, nullptr, nullptr);
    ASSERT_GE(call, 0);
    close(listener);
  }

  // The caller's terminal, through the board.
  testing_support::CallerTerminal caller(call >= 0 ? call : door.master(),
                                         b.caller_utf8 ? pexhost::Charset::kUtf8 : pexhost::Charset::kCp437,
                                         [&b](const std::string& bytes) { return through_board(b, bytes); });
  auto spinners_seen = [&](size_t want) {
    std::vector<std::string> spinners;
    for (int i = 0; i < 300 && spinners.size() < want; ++i) {
      caller.take(20);
      const pexhost::Screen s = caller.screen().screen();
      if (testing_support::row_text(s, 21, 24, 55) != "VUVORO 1.1 by the VUVORO project") continue;
      const std::string spinner = testing_support::row_text(s, 24, 40, 40);
      if (spinners.empty() || spinners.back() != spinner) spinners.push_back(spinner);
    }
    return spinners.size();
  };
  EXPECT_GE(spinners_seen(3), 3u) << (b.typed_before.empty() ? "the prompt does not animate"
                                                             : "the Enter typed before the door ended it");
  if (!b.typed.empty()) {
    caller.send(b.typed);
    EXPECT_GE(spinners_seen(3), 3u) << "keys typed at the prompt ended it";
  }
  const pexhost::Screen s = caller.screen().screen();
  EXPECT_NE(testing_support::row_text(s, 3).find("T H E   C A L L   C O U N T E R"), std::string::npos);
  EXPECT_EQ(testing_support::row_text(s, 24, 34, 38), "PRESS");
  // The units figure: a 6 now (the lower left lit), from the stored 5.
  EXPECT_EQ(testing_support::row_text(s, 15, 69, 76), "\xDB      \xDB");
  caller.send(b.enter);
  caller.take_to_the_end(5000);
  EXPECT_EQ(door.wait(5000), 0);
  if (b.connection == Connection::kConnects) close(call);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), kCounted);
  // Every flush, replayed through the board: the caller sees the model.
  EXPECT_GE(caller.expect_every_flush(testing_support::read_trace(home.file("trace"))), 30u);
  const std::string log = testing_support::read_file(log_file);
  EXPECT_NE(log.find(std::string(" terminal ") + b.learned), std::string::npos) << log;
  // One call, counted, and nothing for the sysop to check.
  EXPECT_NE(log.find(" caller count 0000006 end enter"), std::string::npos) << log;
  EXPECT_EQ(log.find(" note "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Packages, BbsLaunch,
    testing::Values(
        // Synchronet standard I/O: comm type 0 and handle -1 for every
        // caller; CP437 to UTF-8 for a UTF-8 caller; bare LF as it is.
        Board{"synchronet_stdio_utf8_caller", "synchronet_stdio", "DOOR32.SYS", synchronet_door32("0", "-1"),
              Connection::kPty, -1, false, true, "\r", "", nullptr},
        Board{"synchronet_stdio_cp437_caller", "synchronet_stdio", "DOOR32.SYS", synchronet_door32("0", "-1"),
              Connection::kPty, -1, false, false, "\r", "", nullptr},
        // Synchronet socket door: the call's socket at handle 14, free of
        // telnet codes.
        Board{"synchronet_socket", "synchronet_socket", "DOOR32.SYS", synchronet_door32("2", "14"), Connection::kHandle,
              14, false, false, "\r", "", nullptr},
        // ENiGMA½: every LF to CR LF, CP437 to UTF-8 for a UTF-8 caller.
        Board{"enigma_stdio_utf8_caller", "enigma_stdio", "door32.sys", enigma_door32(), Connection::kPty, -1, true,
              true, "\r", "", nullptr, "cp437 save-restore"},
        Board{"enigma_socket", "enigma_socket", "door32.sys", enigma_door32(), Connection::kConnects, -1, true, false,
              "\r", "", nullptr, "cp437 save-restore"},
        // WWIV: its scrambled pty (intr is Ctrl-D), every LF to CR LF, CR
        // as CR NUL. Ctrl-D, Ctrl-W, Ctrl-C and Ctrl-\ typed at the prompt
        // are keys, not signals.
        Board{"wwiv_stdio", "wwiv_stdio", "door.sys", wwiv_door_sys(), Connection::kPty, -1, true, false,
              std::string("\r\0", 2), "\x04\x17\x03\x1c", wwiv_pty, "cp437 save-restore"},
        // Mystic (from its documentation): the node's pty, door32.sys in
        // lower case, comm type 2, handle 0, LF line ends.
        Board{"mystic", "mystic", "door32.sys",
              lines({"2", "0", "38400", "Mystic BBS", "1", "Jane Doe", "jane", "20", "30", "1", "2"}, "\n"),
              Connection::kPty, -1, false, false, "\r", "", nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

std::string mystic_door32() {
  return lines({"2", "0", "38400", "Mystic BBS", "1", "Jane Doe", "jane", "20", "30", "1", "2"}, "\n");
}

// The shipped examples, run as each board runs its logon event: after the
// board's last logon prompt, through which the caller pressed Enter (one
// more Enter on ENiGMA½'s welcome pause), so the door starts with an Enter
// waiting that must not end it.
INSTANTIATE_TEST_SUITE_P(
    Logon, BbsLaunch,
    testing::Values(
        // Synchronet's event-only entry (event=1), as install-xtrn.js makes it.
        Board{"synchronet_utf8_caller", "", "DOOR32.SYS", synchronet_door32("0", "-1"), Connection::kPty, -1, false,
              true, "\r", "", nullptr, "cp437 save-restore lf", "synchronet/xtrn/vuvoro/install-xtrn.ini", "\r"},
        Board{"synchronet_cp437_caller", "", "DOOR32.SYS", synchronet_door32("0", "-1"), Connection::kPty, -1, false,
              false, "\r", "", nullptr, "cp437 save-restore lf", "synchronet/xtrn/vuvoro/install-xtrn.ini", "\r"},
        // ENiGMA½'s login chain: two Enters at its welcome pause.
        Board{"enigma", "", "door32.sys", enigma_door32(), Connection::kPty, -1, true, true, "\r", "", nullptr,
              "cp437 save-restore", "enigma/login-sequence.hjson", "\r\r"},
        // WWIV's LOGON_CMD with SPAWNOPT[LOGON] = STDIO: bash -c in the
        // board's folder, the chain file added, the scrambled pty.
        Board{"wwiv", "", "door.sys", wwiv_door_sys(), Connection::kPty, -1, true, false, std::string("\r\0", 2),
              "\x04\x17\x03\x1c", wwiv_pty, "cp437 save-restore", "wwiv/wwiv.ini", std::string("\r\0", 2), true},
        Board{"mystic", "", "door32.sys", mystic_door32(), Connection::kPty, -1, false, false, "\r", "", nullptr,
              "cp437 save-restore lf", "mystic/logon-menu.txt", "\r"}),
    [](const auto& test) { return std::string(test.param.name); });

// What each example tells its board, read as the board reads it:
// Synchronet's installer evaluates the flag names (exec/load/sbbsdefs.js)
// and writes numbers, which its hand-made entry must match; ENiGMA½ follows
// next:; WWIV reads SPAWNOPT[LOGON].
TEST(LogonExamples, EachTellsItsBoardToRunTheDoorAtLogon) {
  const std::string installer = example("synchronet/xtrn/vuvoro/install-xtrn.ini");
  for (const char* key : {"Name", "Desc", "By"}) EXPECT_NE(ini_value(installer, "", key), "") << key;
  EXPECT_EQ(ini_value(installer, "", "Cats"), "Main");
  constexpr std::pair<const char*, int> kSbbsDefs[] = {{"XTRN_MULTIUSER", 0x1},  {"XTRN_IO_INTS", 0x4},
                                                       {"XTRN_EVENTONLY", 0x20}, {"XTRN_NATIVE", 0x4000},
                                                       {"XTRN_DOOR32", 12},      {"EVENT_LOGON", 1}};
  auto evaluate = [&](const std::string& expression) {
    int value = 0;
    for (const std::string& word : words_of(expression)) {
      for (const auto& [name, bits] : kSbbsDefs) value |= word == name ? bits : 0;
    }
    return value;
  };
  const std::string prog = "prog:VUVORO";
  EXPECT_EQ(evaluate(ini_value(installer, prog, "settings")), 0x4025);
  EXPECT_EQ(evaluate(ini_value(installer, prog, "type")), 12);
  EXPECT_EQ(evaluate(ini_value(installer, prog, "event")), 1);
  // No start-up folder: the installer makes it the ini's own, the add-on's
  // folder, which is the home; nothing in the file names a path of the board.
  EXPECT_EQ(ini_value(installer, prog, "startup_dir"), "");
  EXPECT_NE(ini_value(installer, prog, "cmd").find(" --home . --log vuvoro.log "), std::string::npos);
  const std::string entry = example("synchronet/xtrn-entry.ini");
  EXPECT_EQ(ini_value(entry, "", "cmd"), ini_value(installer, prog, "cmd"));
  EXPECT_EQ(ini_value(entry, "", "settings"), std::to_string(0x4025));
  EXPECT_EQ(ini_value(entry, "", "type"), "12");
  EXPECT_EQ(ini_value(entry, "", "event"), "1");
  EXPECT_EQ(ini_value(entry, "", "startup_dir"), "/sbbs/xtrn/vuvoro");

  const std::string enigma = example("enigma/login-sequence.hjson");
  const std::string menu = enigma.substr(enigma.find("fullLoginSequenceVuvoro: {"));
  EXPECT_EQ(line_after(menu, "module: "), "abracadabra");
  EXPECT_EQ(line_after(menu, "next: "), "fullLoginSequenceLastCallers");
  EXPECT_EQ(line_after(menu, "io: "), "stdio");
  EXPECT_EQ(line_after(menu, "encoding: "), "cp437");
  EXPECT_EQ(line_after(menu, "dropFileType: "), "DOOR32");
  EXPECT_NE(enigma.find("next: fullLoginSequenceVuvoro"), std::string::npos) << "the login art's next:";

  const std::string wwiv = example("wwiv/wwiv.ini");
  EXPECT_EQ(ini_value(wwiv, "WWIV", "SPAWNOPT[LOGON]"), "STDIO");
  EXPECT_NE(ini_value(wwiv, "WWIV", "LOGON_CMD").find("--dropfile %R "), std::string::npos);
  EXPECT_NE(example("mystic/logon-menu.txt").find("D3"), std::string::npos);

  // The README quotes each example's command as it stands, and says of
  // each board what its example tells it.
  const std::string readme = testing_support::read_file(std::string(SOURCE_DIR) + "/README.md");
  const std::string mystic = line_after(example("mystic/logon-menu.txt"), "Data ");
  const std::string cmd = ini_value(installer, prog, "cmd");
  for (const std::string& quoted :
       {cmd + "\n", "LOGON_CMD = " + ini_value(wwiv, "WWIV", "LOGON_CMD") + "\n",
        "        args: [" + line_after(menu, "args: [") + "\n",
        "SPAWNOPT[LOGON] = " + ini_value(wwiv, "WWIV", "SPAWNOPT[LOGON]") + "\n",
        "    next: " + line_after(menu, "next: ") + "\n", "`" + mystic.substr(mystic.find_first_not_of(' ')) + "`",
        "`settings=" + ini_value(entry, "", "settings") + "`", "`type=" + ini_value(entry, "", "type") + "`",
        "`event=" + ini_value(entry, "", "event") + "`",
        "\"Start-up Directory\": `" + ini_value(entry, "", "startup_dir") + "`",
        "install-xtrn.js " + ini_value(entry, "", "startup_dir") + " ",
        "the line above is " + std::to_string(cmd.size()) + ";",
        // The menu door: the logon entry without its event.
        std::string("settings 16389 is 0x4005"), "settings=" + std::to_string(0x4025 & ~0x20) + "\n"}) {
    EXPECT_NE(readme.find(quoted), std::string::npos) << quoted;
  }
}

}  // namespace

namespace {

// Every door line the README and the examples give fits what its board
// keeps of a line (a longer one is cut without a word, the plug-in's name
// first), as trovset --check-line says: Synchronet's command line 100,
// WWIV's chain Filename 78.
TEST(Logon, EveryDoorLineFitsWhatItsBoardKeeps) {
  const std::string readme = testing_support::read_file(std::string(SOURCE_DIR) + "/README.md");
  struct {
    const char* board;
    size_t keeps;
  } limits[] = {{"synchronet", 100}, {"wwiv", 78}};
  int seen = 0;
  for (size_t at = 0; (at = readme.find("<!-- door line: ", at)) != std::string::npos; ++at) {
    const std::string name = readme.substr(at + 16, readme.find(' ', at + 16) - at - 16);
    const size_t body = readme.find('\n', readme.find("```", at)) + 1;
    const std::string line = readme.substr(body, readme.find('\n', body) - body);
    for (const auto& l : limits) {
      if (name.rfind(l.board, 0) != 0) continue;
      ++seen;
      EXPECT_LE(line.size(), l.keeps) << name << ": " << line;
      const auto r = testing_support::run_piped({testing_support::trovset_bin(), "--check-line", line}, "");
      EXPECT_EQ(r.status, line.size() <= 78 ? 0 : 7) << name << ": " << r.out;
    }
  }
  EXPECT_GE(seen, 3);
  const std::string cmd = ini_value(example("synchronet/xtrn/vuvoro/install-xtrn.ini"), "prog:VUVORO", "cmd");
  EXPECT_LE(cmd.size(), 100u) << cmd;
  const auto too_long = testing_support::run_piped(
      {testing_support::trovset_bin(), "--check-line", "/usr/bin/pexhost " + std::string(70, 'x') + " VUVORO"}, "");
  EXPECT_EQ(too_long.status, 7);
  EXPECT_NE(too_long.out.find("too long for WWIV's chain Filename (78): the board would run"), std::string::npos)
      << too_long.out;
}

}  // namespace

namespace {

// WWIV's own console logon: DOOR.SYS says COM0, the door runs on the
// sysop's UTF-8 terminal as WWIV leaves it (cooked, echoing). Nothing is
// asked of that terminal (an answer would be echoed on it), the counter is
// drawn in its charset, and Enter ends the door at once.
TEST(Logon, WwivsConsoleLogonIsDrawnRightAndEndsOnEnter) {
  TempDir home;
  std::string door_sys = wwiv_door_sys();
  door_sys.replace(0, 4, "COM0");
  testing_support::write_file(home.file("door.sys"), door_sys);
  ChildProcess p({testing_support::pexhost_bin(), "-D", home.file("door.sys"), "--no-bare-lf", "--home", home.path(),
                  "--pause-unit-ms", "0", "VUVORO"},
                 {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}, true, "", 25, wwiv_pty);
  ASSERT_TRUE(p.read_prompt());
  p.send("\r");
  const int64_t enter = pexhost::monotonic_ms();
  EXPECT_EQ(p.wait(10000), 0);
  const int64_t ended = pexhost::monotonic_ms() - enter;
  const std::string out = p.output();
  EXPECT_EQ(out.find("\x1b[6n"), std::string::npos) << "a question asked of the console";
  EXPECT_NE(out.find("\xe2\x96\x88"), std::string::npos) << "the figures' blocks in UTF-8";
  EXPECT_EQ(out.find('\xdb'), std::string::npos) << "a CP437 block on a UTF-8 console";
  EXPECT_LT(ended, 2500) << "the door waited for answers after Enter";
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string(7, '\0')) << "a console logon counted";
}

}  // namespace
