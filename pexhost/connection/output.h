// The caller's output: what the encoder made at each flush, queued and
// written as the caller's line takes it, never blocking.
//
// The host must never let the caller's screen fall behind what the caller
// answers, and must never be held by a caller who does not read. So bytes
// wait here, not in the kernel: the descriptor is written without blocking,
// and while the line still holds more than about a frame, the session drops
// the next frame (the model goes on; the encoder later sends its latest
// state). What the line holds is known from the caller's terminal, when it
// answers: after output the host asks where the cursor is (ESC[6n, one
// question at a time, when more than a little is unacknowledged), and each
// answer acknowledges every byte sent before its question; the answers
// also measure the rate the line really carries. Otherwise from the kernel
// (TIOCOUTQ on a serial line, SIOCOUTQ on a socket; Linux reports nothing
// for a pty) and, when the line's rate is known (the drop file's baud, or
// --baud), from what the line can have carried since. The questions and
// answers are answer_pace's, the line's time line_pace's: this is the
// queue that uses them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "connection/answer_pace.h"
#include "connection/line_pace.h"
#include "connection/line_writer.h"
#include "connection/terminal_talk.h"

namespace pexhost {

class Output : public LineWriter {
 public:
  // `telnet` doubles each 0xFF byte, as the telnet protocol wants.
  // A socket is written with MSG_DONTWAIT, so its description (shared
  // with the board) is never made non-blocking; anything else must be.
  Output(int fd, bool telnet);

  // Where the encoder appends a frame's bytes.
  std::string& buffer() { return buffer_; }
  // Paces the writes like a serial line of `baud` bits per second (8N1:
  // ten bits a byte), the modem simulation; 0 writes at once.
  void set_baud(int baud) { line_.set_baud(baud); }
  // The caller's line carries `baud` bits per second (the drop file says
  // so); only for knowing what it still holds. 0: not known.
  void set_line_rate(int baud) { line_.set_line_rate(baud); }
  // Every byte written also goes to `capture`.
  void set_capture(std::FILE* capture) { capture_ = capture; }
  // Sends the start probe, whose questions' answers may come at any time
  // (pacing may start with them, where `pacing`, a door, allows it); the
  // first screen waits for them as long as terminal_talk says (long where
  // `far_unknown`: a door whose distance nothing tells).
  void ask_probe(const std::string& probe, bool pacing, bool far_unknown = false);
  // The talk with the terminal: what the probe learned, the questions out.
  const TerminalTalk& talk() const { return talk_; }
  TerminalTalk& talk() { return talk_; }
  // Where the cursor is now, as far as the encoder knows: what the next
  // question's answer must say.
  void set_cursor(CursorAt at) { cursor_ = at; }
  // The terminal shows otherwise than the encoder knew: no answer out is
  // judged by where the cursor is, until the next flush says.
  void forget_cursor() {
    cursor_ = {};
    talk_.pace().forget_positions();
  }
  // An answer (a cursor position report) read at `at_ms`: the question it
  // answers (the probe's are 0 to 2, -1 for one dropped), and whether it
  // says more of the terminal.
  // A terminal that stops answering (an answer later than three times the
  // time the line should need, and 1.5 s) no longer paces the output,
  // until it answers again.
  TerminalTalk::Answer answered(int row, int col, int64_t at_ms);
  // Whether a question waits for its answer; after end_questions no new
  // one is asked (the session is ending, and an answer that came after the
  // door's end would reach the BBS as keys).
  bool question_out() const { return talk_.pace().question_out(); }
  int64_t answer_due_ms() const;
  void end_questions() { ending_ = true; }
  // Bytes not yet acknowledged by an answer, and the rate the answers
  // measured (bytes per second; 0: none yet), for tests.
  uint64_t unacknowledged() const { return sent_ - talk_.pace().acknowledged(); }
  uint64_t acknowledged() const { return talk_.pace().acknowledged(); }
  // Whether the terminal's answers pace the output now.
  bool paced_by_answers() const { return talk_.pace().asking(); }
  // Asks as soon as no question is out, so that an answer comes for every
  // byte sent so far.
  void want_acknowledged() {
    talk_.pace().want_acknowledged(sent_);
    pump();
  }
  // The bytes sent that have left: not waiting here, nor (where the line's
  // rate is known) still on the line by that rate. What the kernel says it
  // holds is not counted: a local socket counts its own overhead there, and
  // the round trip stands for a TCP connection's (round_trip_ms).
  uint64_t delivered() const;
  // The line's round trip as far as it is known (the quickest answer, the
  // kernel's measure of a TCP connection), 0 when nothing tells.
  int64_t round_trip_ms() const;
  double measured_rate() const { return talk_.pace().rate(); }

  // Queues the buffer for the line and writes what the line takes now.
  void flush();
  // Whether the line still holds more than about a frame, so that the next
  // frame is better dropped.
  bool busy() const;
  // Writes what the line takes now. A write error is a lost caller:
  // SessionEnd.
  void pump() override;
  // What a wait should wake for: the descriptor to poll for writing (-1
  // for none), and the moment pacing lets the next bytes go (0 for none).
  int write_fd() const override;
  int64_t next_write_ms() const override;
  // At the end: writes what is queued, pacing aside, until `deadline_ms`
  // on the monotonic clock; what the line has not taken by then, or once it
  // has taken nothing for `stuck_ms`, is dropped.
  void drain(int64_t deadline_ms, int64_t stuck_ms = kDrainStuckMs);
  // A line that takes nothing for this long at the end is stuck: the
  // closing bytes are left out, so the session ends anyway.
  static constexpr int64_t kDrainStuckMs = 500;

  // Bytes handed to the line so far (queued or written).
  uint64_t bytes_sent() const { return sent_; }

 private:
  size_t kernel_queued() const;
  // Asks where the cursor is when the answers' pacing says so.
  void maybe_ask();
  void write_some(size_t max);

  int fd_;
  bool telnet_;
  bool socket_ = false;
  std::FILE* capture_ = nullptr;
  std::string buffer_;
  std::string pending_;  // queued, not yet written
  uint64_t sent_ = 0;
  bool ending_ = false;
  CursorAt cursor_;
  LinePace line_;
  TerminalTalk talk_;
};

}  // namespace pexhost
