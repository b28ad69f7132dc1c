#include "session.h"

#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "binding/loader.h"
#include "connection/clock.h"
#include "terminal/make_encoder.h"

namespace pexhost {

namespace {

// The services are plain functions in the plug-ins' tables, with no
// context: the one session they act on.
Session* g_session = nullptr;

}  // namespace

Session& current_session() { return *g_session; }

Session::Session(const HostConfig& c, std::FILE* capture, int64_t started_ms)
    : config(c),
      output(c.out_fd, c.telnet),
      input(c.in_fd, c.telnet),
      streams(StreamWaits{[this] { return keep_waiting_for_lock(); },
                          [this](const std::string& path, const std::string& holder) {
                            // To the log too, where the sysop looks for why a call waited.
                            wait_notes.push_back(path + " is locked by " + holder + "; waiting for it");
                            report(wait_notes.back());
                          }}) {
  encoder = make_encoder(emulation_row(c.emulation), {.charset = c.charset,
                                                      .capture_kept = !c.capture_path.empty(),
                                                      .no_bare_lf = c.no_bare_lf,
                                                      .no_save_restore = c.no_save_restore,
                                                      .rows = c.rows});
  charset_ = c.charset;
  if (c.drop_typed_ahead) typed_ahead_ = TypedAhead::kBeforeFirstPoll;
  input.set_writer(&output);
  input.set_limits(c.idle_ms, c.time_left_ms >= 0 ? started_ms + c.time_left_ms : 0);
  input.set_ctrl_c_ends(c.ctrl_c_ends);
  output.set_baud(c.baud);
  output.set_line_rate(c.line_baud);
  output.set_capture(capture);
  fill_services(functions);
  data[pex::kDataSystemPath] = reinterpret_cast<intptr_t>(config.home.c_str());
  data[pex::kDataModeFlag] = config.mode_flag;
  if (!config.trace_path.empty()) {
    trace_ = std::fopen(config.trace_path.c_str(), "w");
    if (!trace_) report("cannot write the trace " + config.trace_path + ": " + std::strerror(errno));
  }
  g_session = this;
}

// A lock held by another node is waited for only as long as the session
// may go on (signals, the caller's line, idle limit, time left); then the
// plug-in sees a failed open. Keys typed meanwhile wait as usual; a line
// that has ended with no key left is a caller gone.
bool Session::keep_waiting_for_lock() {
  try {
    input.poll();
    return true;
  } catch (const SessionEnd& end) {
    pending_end = end.reason;
    return false;
  }
}

Session::~Session() {
  if (trace_) std::fclose(trace_);
  if (g_session == this) g_session = nullptr;
}

void Session::write_trace() {
  if (!trace_) return;
  std::fprintf(trace_, "flush %u bytes %llu\n", ++flushes_, static_cast<unsigned long long>(output.bytes_sent()));
  const std::string dump = format_screen(screen);
  std::fwrite(dump.data(), 1, dump.size(), trace_);
  std::fflush(trace_);
}

void Session::take_answers() {
  // The terminal's answers to the output's questions say what has arrived;
  // the probe's also say what the terminal does, however late they come.
  CursorReport r;
  while (input.take_cursor_report(r)) {
    const TerminalTalk::Answer a = output.answered(r.row, r.col, r.at_ms);
    if (a.facts_changed && output.talk().decided()) tell_encoder();
    // The terminal has shown the first poll's screen and answered: what the
    // caller typed before this answer was typed before that.
    if (a.question >= 0) last_answer_keys_before_ = r.keys_before;
    if (a.question >= 0 && typed_ahead_ == TypedAhead::kWaiting) end_typed_ahead_if_seen();
  }
}

void Session::tell_encoder() {
  const TerminalFacts& terminal = output.talk().facts();
  if (!config.charset_given && terminal.answered) {
    const Charset charset = terminal.utf8 ? Charset::kUtf8 : Charset::kCp437;
    if (charset != charset_) {
      encoder->set_charset(charset);
      // A first answer after the first screen: what went out in the
      // charset assumed shows wrong, so it is drawn again in the right one.
      if (output.talk().decided()) {
        encoder->redraw();
        output.forget_cursor();
      }
      charset_ = charset;
    }
  }
  encoder->set_terminal(terminal.save_restore, terminal.bare_lf);
}

void Session::flush() {
  settle_probe();
  take_answers();
  if (output.busy()) {
    output.pump();
    return;
  }
  encoder->update(screen, output.buffer());
  tell_output_cursor();
  const bool drew = !output.buffer().empty();
  output.flush();
  const int64_t now = monotonic_ms();
  if (typed_ahead_ == TypedAhead::kMarking) {
    // Nothing new: what the plug-in drew went out with the flush before.
    typed_ahead_mark_ = drew ? output.bytes_sent() : last_drawn_bytes_;
    typed_ahead_sent_ms_ = drew ? now : last_drawn_ms_;
    typed_ahead_ = TypedAhead::kWaiting;
    output.want_acknowledged();
    end_typed_ahead_if_seen();  // answered already
  }
  if (drew) {
    last_drawn_bytes_ = output.bytes_sent();
    last_drawn_ms_ = now;
  }
  write_trace();
}

void Session::end_typed_ahead_if_seen() {
  if (output.acknowledged() < typed_ahead_mark_) return;
  input.drop_keys_before(last_answer_keys_before_);
  typed_ahead_ = TypedAhead::kKept;
}

void Session::settle_typed_ahead() {
  take_answers();
  if (typed_ahead_ != TypedAhead::kWaiting || output.paced_by_answers()) return;
  // No answer will tell: the keys that came before the line had taken the
  // screen (last seen holding part of it) and a round trip more, as far as
  // it is known (the kernel's, an earlier answer's), go.
  const int64_t now = monotonic_ms();
  if (output.delivered() < typed_ahead_mark_) {
    typed_ahead_sent_ms_ = now;
    return;
  }
  const int64_t until = typed_ahead_sent_ms_ + output.round_trip_ms();
  if (now < until) return;
  input.poll();
  input.drop_keys_before(input.keys_seen_by(until));
  typed_ahead_ = TypedAhead::kKept;
}

void Session::tell_output_cursor() {
  CursorAt at;
  if (!encoder->cursor(at.row, at.col)) at = {};
  output.set_cursor(at);
}

void Session::probe_terminal() {
  // Where nothing tells how far the caller is and the charset is the
  // answers' to say, a door's first screen waits long for them.
  output.ask_probe(config.charset_given ? kTerminalProbeNoCharset : kTerminalProbe, config.pace_by_answers,
                   config.pace_by_answers && !config.charset_given);
}

void Session::settle_probe(bool wait) {
  TerminalTalk& talk = output.talk();
  if (!talk.probe_deadline_ms()) return;
  // The plug-in has done its first work (the count saved) meanwhile; the
  // first screen waits for the answers as long as the talk says, and
  // what comes later still counts (take_answers).
  for (take_answers(); wait && talk.first_screen_waits(monotonic_ms()); take_answers()) {
    input.wait_for_report(talk.probe_deadline_ms());
  }
  tell_encoder();  // what the answers in so far say: the first screen's charset
  talk.decide();
  output.buffer() += kProbeCleanup;
  output.flush();
  if (config.drop_typed_ahead) input.drop_waiting_keys();
}

int Session::key_poll() {
  encoder->key_wait();
  if (typed_ahead_ == TypedAhead::kBeforeFirstPoll) typed_ahead_ = TypedAhead::kMarking;
  flush();
  if (typed_ahead_ != TypedAhead::kKept) {
    settle_typed_ahead();
    if (typed_ahead_ != TypedAhead::kKept) {
      input.poll();
      return 0;
    }
  }
  return input.next_key();
}

void Session::pause(int64_t ms) {
  // Far behind the schedule (a long block), start it anew from now.
  constexpr int64_t kMaxLagMs = 250;
  flush();
  if (encoder->holding()) {
    // Nothing is shown yet: the caller should not wait for a build-up
    // they cannot see.
    input.poll();
    return;
  }
  const int64_t now = monotonic_ms();
  if (ms <= 0) {
    input.wait_until(now + 1);
    return;
  }
  const int64_t base = pause_deadline_ && now - pause_deadline_ < kMaxLagMs ? pause_deadline_ : now;
  pause_deadline_ = base + ms;
  input.wait_until(pause_deadline_);
}

void Session::finish(int64_t deadline_ms) {
  input.set_closing();
  // Ended before the first screen (a limit, a signal): what is known goes.
  settle_probe(false);
  encoder->key_wait();  // whatever was held goes out now
  encoder->update(screen, output.buffer());
  encoder->finish(output.buffer());
  // On a 24-row terminal the prompt fills the last row: the sysop's shell
  // goes on a line of its own, one scrolled up, not over the prompt.
  if (config.ctrl_c_ends && config.rows < 25) output.buffer() += "\n";
  tell_output_cursor();
  // No question of the close's own: the last frame's answers are on
  // their way, and one asked now would hold the board's line a round trip.
  output.end_questions();
  output.flush();
  write_trace();  // the last flush too: the screen the caller is left with
  output.drain(deadline_ms);
  // The answer to the last question is the door's to read: after its end
  // it would reach the BBS as keys. It is waited for as long as the line
  // has shown it needs (a far line: more than a second).
  const int64_t until =
      last_answer_until_ms(monotonic_ms(), deadline_ms, output.answer_due_ms(), output.round_trip_ms());
  while (output.question_out() && monotonic_ms() < until) {
    input.wait_until(std::min(until, monotonic_ms() + 10));
    take_answers();
  }
}

bool Session::run_plugin(const std::string& name, const std::vector<std::string>& args, std::string& error) {
  Plugin plugin;
  if (!open_plugin(config.pex_dir, name, plugin, error)) return false;
  call_plugin(plugin, name, args, functions, data);
  return true;
}

}  // namespace pexhost
