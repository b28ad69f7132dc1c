// Key decoding: Enter is 13 from every source, and telnet's protocol bytes
// never reach the plug-ins.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "connection/input.h"
#include "connection/keys.h"

namespace {

// Runs byte strings through a KeyDecoder and compares the keys it queues with the expected ones,
// once in a single feed and again in small pieces. One decoder and one queue serve a whole input,
// so whatever the decoder has half read must carry over from one feed to the next. A chunk of 0
// means the whole input at once; empty input leaves it 0, but then the loop that steps by it never
// runs. The cursor report test feeds its own decoders, because it also needs the list of reports.
std::string decode(const std::string& bytes, bool telnet, size_t chunk = 0) {
  pexhost::KeyDecoder d(telnet);
  std::deque<uint8_t> keys;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (chunk == 0) chunk = bytes.size();
  for (size_t i = 0; i < bytes.size(); i += chunk) d.feed(data + i, std::min(chunk, bytes.size() - i), keys);
  return std::string(keys.begin(), keys.end());
}

TEST(Keys, EnterIsThirteenFromEverySource) {
  struct {
    const char* name;
    // A std::string, not a char pointer, so that a NUL can be part of the input: CR NUL passes its
    // length, 4, because the literal alone would end at the NUL.
    std::string in;
    std::string keys;
  } cases[] = {
      {"raw terminal", "a\r", "a\r"},
      {"CR LF", "a\r\nb", "a\rb"},
      {"CR NUL", std::string("a\r\0b", 4), "a\rb"},
      {"lone LF from a pipe", "a\nb", "a\rb"},
      {"two Enters", "\r\r", "\r\r"},
      {"LF LF", "\n\n", "\r\r"},
      {"CR LF LF", "\r\n\n", "\r\r"},
  };
  for (const auto& c : cases) {
    for (bool telnet : {false, true}) {
      EXPECT_EQ(decode(c.in, telnet), c.keys) << c.name << (telnet ? " (telnet)" : "");
      // One byte per feed parts CR from the LF or NUL after it, so the decoder has to remember the
      // CR to keep CR LF a single Enter.
      EXPECT_EQ(decode(c.in, telnet, 1), c.keys) << c.name << " byte by byte";
    }
  }
}

TEST(Keys, TelnetCommandsAreTakenOut) {
  const std::string iac = "\xFF";
  struct {
    const char* name;
    std::string in;
    // The expected "a\xFF" "b" is two literals because b is a hex digit and would be read as part
    // of the escape. In the case of a negotiation between CR and LF, the LF still belongs to the
    // CR before the command, so one Enter comes out.
    std::string keys;
  } cases[] = {
      {"option negotiation", "a" + iac + "\xFB\x01" + iac + "\xFD\x03" + "b", "ab"},
      {"subnegotiation", "a" + iac + "\xFA\x18\x00xterm" + iac + "\xF0" + "b", "ab"},
      {"IAC IAC inside a subnegotiation", "a" + iac + "\xFA\x18" + iac + iac + "x" + iac + "\xF0" + "b", "ab"},
      {"IAC IAC is 255", "a" + iac + iac + "b",
       "a\xFF"
       "b"},
      {"two-byte commands", "a" + iac + "\xF1" + iac + "\xF6" + "b", "ab"},
      {"Enter as CR NUL", std::string("\r\0", 2) + "x", "\rx"},
      {"negotiation between CR and LF", "\r" + iac + "\xFB\x01" + "\n", "\r"},
      {"a lone IAC keeps the Enter after it", "a" + iac + "\r", "a\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.in, true), c.keys) << c.name;
    EXPECT_EQ(decode(c.in, true, 1), c.keys) << c.name << " byte by byte";
  }
  // Without telnet the same bytes are keys.
  EXPECT_EQ(decode("a" + iac + iac, false), "a\xFF\xFF");
}

TEST(Keys, AFloodIsBoundedAndTheLastKeysCount) {
  const std::string keys = decode(std::string(1 << 20, 'x') + "\r", false);
  EXPECT_EQ(keys.size(), pexhost::kMaxQueuedKeys);
  EXPECT_EQ(keys.back(), '\r');
  // An Enter before the flood stays, whatever follows it; the newest keys
  // fill the rest.
  const std::string after = decode("ab\r" + std::string(1 << 20, 'y') + "z", false);
  EXPECT_EQ(after, "\r" + std::string(pexhost::kMaxQueuedKeys - 2, 'y') + "z");
  // A subnegotiation that never ends does not swallow the keys after it,
  // whatever it is made of: IAC pairs count toward its limit too.
  for (const std::string& filler : {std::string("z"), std::string("\xFF\xFF"), std::string("\xFF\xF1")}) {
    std::string endless = "\xFF\xFA\x18";
    for (int i = 0; i < 5000; ++i) endless += filler;
    EXPECT_EQ(decode(endless + "\r", true).back(), '\r') << "filler of " << filler.size() << " bytes";
    EXPECT_EQ(decode(endless + "\r", true, 7).back(), '\r') << "filler of " << filler.size() << " bytes, in chunks";
  }
}

// The terminal's answers are never keys: whole reports go to their own
// list; malformed, huge or broken-off ones go nowhere; function keys stay
// keys.
TEST(Keys, CursorReportsAreNeverKeys) {
  struct {
    const char* name;
    std::string in;
    // With sixteen parameter bytes the input is 20 keys, ESC [ 1111111111111111 ~ x; the oldest
    // four, ESC [ 1 1, drop out and fourteen 1s, ~ and x stay.
    std::string keys;
    int reports;  // whole ones
  } cases[] = {
      {"a whole report", "a\x1b[12;40Rb", "ab", 1},
      {"two, back to back", "\x1b[1;2R\x1b[1;3R\r", "\r", 2},
      {"no row", "\x1b[;5Rx", "x", 0},
      {"no column", "\x1b[12;Rx", "x", 0},
      {"no semicolon", "\x1b[12Rx", "x", 0},
      {"huge", "\x1b[" + std::string(5000, '9') + ";1Rx", "x", 0},
      {"a number too long", "\x1b[123456;1Rx", "x", 0},
      {"broken off by Enter", "\x1b[12;4\r", "\r", 0},
      {"a function key stays keys", "\x1b[A", "\x1b[A", 0},
      {"a function key with parameters", "\x1b[15~x", "\x1b[15~x", 0},
      {"sixteen parameter bytes: still a key's (the newest 16 keys kept)", "\x1b[" + std::string(16, '1') + "~x",
       std::string(14, '1') + "~x", 0},
      {"seventeen, ended by another final than R: nowhere", "\x1b[" + std::string(17, '1') + "~x", "x", 0},
      {"a lone ESC stays a key", "\x1bx", "\x1bx", 0},
  };
  for (const auto& c : cases) {
    for (const size_t chunk : {size_t{0}, size_t{1}}) {
      pexhost::KeyDecoder d(false);
      std::deque<uint8_t> keys;
      std::deque<pexhost::CursorReport> reports;
      const auto* data = reinterpret_cast<const uint8_t*>(c.in.data());
      const size_t step = chunk ? chunk : c.in.size();
      // Byte by byte, ESC [12;40R takes eight feeds, and only its last byte tells it from a
      // function key with parameters.
      for (size_t i = 0; i < c.in.size(); i += step) d.feed(data + i, std::min(step, c.in.size() - i), keys, &reports);
      EXPECT_EQ(std::string(keys.begin(), keys.end()), c.keys) << c.name << (chunk ? " byte by byte" : "");
      EXPECT_EQ(reports.size(), static_cast<size_t>(c.reports)) << c.name;
    }
  }
  // The cases above run without telnet; this one shows that reports are also found with it on.
  pexhost::KeyDecoder d(true);
  std::deque<uint8_t> keys;
  std::deque<pexhost::CursorReport> reports;
  const std::string report = "\x1b[24;80R";
  d.feed(reinterpret_cast<const uint8_t*>(report.data()), report.size(), keys, &reports);
  // ASSERT, not EXPECT: reading reports[0] from an empty list would be undefined.
  ASSERT_EQ(reports.size(), 1u);
  // Row and column differ, so swapping them would show.
  EXPECT_EQ(reports[0].row, 24);
  EXPECT_EQ(reports[0].col, 80);
}

}  // namespace

namespace {

// Keys that wait in the kernel when the door drops what was typed ahead
// (the Enter of the board's last prompt) go with those already read; a
// key typed after the drop stays, and a report sent before it too.
TEST(Keys, DroppingTypedAheadTakesWhatWaitsInTheKernel) {
  int line[2];
  ASSERT_EQ(pipe(line), 0);
  pexhost::Input input(line[0], false);
  ASSERT_EQ(write(line[1], "a\r\x1b[3;7R", 8), 8);
  input.drop_waiting_keys();
  ASSERT_EQ(write(line[1], "b", 1), 1);
  input.poll();
  EXPECT_EQ(input.next_key(), 'b');
  EXPECT_EQ(input.next_key(), 0);
  pexhost::CursorReport report;
  ASSERT_TRUE(input.take_cursor_report(report));
  EXPECT_EQ(report.row, 3);
  EXPECT_EQ(report.col, 7);
  close(line[0]);
  close(line[1]);
}

}  // namespace
