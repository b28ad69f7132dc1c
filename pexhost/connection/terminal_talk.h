// The talk with the caller's terminal: the start probe's questions and
// what their answers say it does, the pacing questions after them, and the
// window the answers open (answer_pace). A pure unit: the bytes sent, the
// bytes written and the time are given to it; the output asks and writes,
// the session reads what was learned.
//
// The first screen waits for the probe's answers, so it is drawn in the
// caller's charset at any distance: where the connection's round trip is
// known before any answer (a socket: the kernel's measure), for that and a
// quarter second; where it is not (a pty) and the charset is the answers'
// to say, for the first answer up to kProbeFarWaitMs, the most a far caller
// needs (a board marks a caller ANSI after its own cursor request was
// answered, so a terminal that never answers is rare there, and pays
// that); otherwise half a second. Once the first answer is in, the others
// (sent by the terminal right after it) are waited for twice as long as
// it took at most, half a second at least. A terminal whose answers cannot
// be true is not believed about what arrived either: it does not pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/answer_pace.h"
#include "connection/probe.h"

namespace pexhost {

// The longest wait for the first answer where nothing tells the distance.
constexpr int64_t kProbeFarWaitMs = 4000;

class TerminalTalk {
 public:
  // The probe went out as the bytes from `start` on, at `now_ms`; the
  // answers may pace the output where `pacing` (a door). The first screen
  // waits `wait_ms` at most for its first answer (probe_wait_ms).
  void probe_sent(const std::string& probe, uint64_t start, int64_t now_ms, int64_t wait_ms, bool pacing);
  // A cursor report read at `at_ms`, the first `written` bytes sent having
  // left the host.
  struct Answer {
    long question = -1;          // the question it answers (the probe's are 0 to 2); -1: dropped
    bool facts_changed = false;  // a probe answer that says more of the terminal
  };
  Answer answered(int row, int col, int64_t at_ms, uint64_t written);
  // Whether the first screen still waits for the probe's answers at `now_ms`.
  bool first_screen_waits(int64_t now_ms) const;
  // Until when it waits (0: no probe waits).
  int64_t probe_deadline_ms() const { return decided_ ? 0 : deadline_ms_; }
  // The first screen goes, in what is known by now; later answers still
  // correct it.
  void decide() { decided_ = true; }
  bool decided() const { return decided_; }
  // What the probe learned; what is not answered counts as no.
  const TerminalFacts& facts() const { return facts_; }

  // The pacing questions and the window.
  AnswerPace& pace() { return pace_; }
  const AnswerPace& pace() const { return pace_; }

 private:
  AnswerPace pace_;
  int64_t sent_ms_ = 0;
  int64_t deadline_ms_ = 0;
  int cols_[kProbeAnswers] = {};
  size_t got_ = 0;
  bool decided_ = false;
  TerminalFacts facts_;
};

// How long the first screen may wait for the probe's first answer: the
// connection's round trip and a quarter second where it is known (5 s at
// most); where it is not, kProbeFarWaitMs when the answers are to tell the
// charset at a door (`far_unknown`); else half a second.
int64_t probe_wait_ms(int64_t round_trip_ms, bool far_unknown);

}  // namespace pexhost
