// The start probe: one burst of three questions to the caller's terminal,
// each ended by a cursor position request, and what its answers say the
// terminal does. The output sends the burst, terminal_talk keeps what the
// answers say; reading them is a pure function, tested on its own.
//
// CR, then U+00E9 (two bytes in UTF-8, two CP437 characters): a UTF-8
// terminal answers column 2, a CP437 one 3. Save, three right, restore:
// the same column again where ESC[s/ESC[u work. A bare LF: the column stays
// where it is a line feed, 1 where the line turns it into CR LF. With
// --charset given, nothing but 7-bit bytes (an ASCII caller's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pexhost {

constexpr char kTerminalProbe[] = "\r\xC3\xA9\x1b[6n\x1b[s\x1b[3C\x1b[u\x1b[6n\n\x1b[6n";
// The same when --charset says: two 7-bit characters instead of U+00E9.
constexpr char kTerminalProbeNoCharset[] = "\r--\x1b[6n\x1b[s\x1b[3C\x1b[u\x1b[6n\n\x1b[6n";
// The probe off both rows it used.
constexpr char kProbeCleanup[] = "\r\x1b[K\x1b[A\x1b[K";
// Its questions, so its answers.
constexpr size_t kProbeAnswers = 3;
// How long the answers are waited for where the line is near (its round
// trip known and short, or a local terminal).
constexpr int kProbeAnswerMs = 500;
// The longest wait, for a connection far away.
constexpr int kProbeAnswerMaxMs = 5000;

// What the probe learned of the caller's terminal. What is not answered
// counts as no: what is safe for every terminal.
struct TerminalFacts {
  bool answered = false;
  bool utf8 = false;
  bool save_restore = false;
  bool bare_lf = false;
  // For the log: "utf8 save-restore lf", "cp437", or "silent".
  std::string describe() const;
  bool operator==(const TerminalFacts&) const = default;
};

// Whether the first screen still waits at `now_ms`, `got` answers in:
// until every answer is in or the deadline comes, whichever is first, so
// a near terminal's screen is not held for the whole wait.
bool probe_waits(size_t got, int64_t now_ms, int64_t deadline_ms);
// What the columns of the first `got` answers (in the order asked) say.
TerminalFacts read_probe_answers(const int (&cols)[kProbeAnswers], size_t got);

}  // namespace pexhost
