// A session: one caller, one screen, and the plug-ins run for them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/host_services_host.h"
#include "binding/streams.h"
#include "config.h"
#include "connection/input.h"
#include "connection/output.h"
#include "connection/probe.h"
#include "connection/session_end.h"
#include "terminal/screen.h"
#include "terminal/screen_encoder.h"

namespace pexhost {

class Session {
 public:
  // Everything the session needs comes with its config: the limits (from
  // `started_ms` on the monotonic clock), the line's pacing, and the capture
  // every byte sent also goes to (or null).
  Session(const HostConfig& config, std::FILE* capture, int64_t started_ms);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads and runs a plug-in by name; nested runs are fine. Returns false
  // with a message naming the file when it cannot be found or loaded.
  bool run_plugin(const std::string& name, const std::vector<std::string>& args, std::string& error);

  // Sends what changed on the screen, unless the caller's line still holds
  // more than about a frame: then the frame is dropped (the next one sent
  // brings the terminal to the model's latest state).
  void flush();
  // Flushes, then waits `ms` milliseconds on a fixed schedule (each pause's
  // deadline counts from the last one's), taking in keys and writing the
  // output meanwhile. Pauses of 0 still sleep a millisecond, so that an
  // animation with pauses off never spins a core.
  void pause(int64_t ms);
  // Asks the caller's terminal, in one burst of cursor position requests,
  // whether it shows UTF-8, whether ESC[s/ESC[u restore the cursor and
  // whether a bare LF arrives as one. The plug-in starts meanwhile; its
  // first flush waits for the answers as long as terminal_talk says, has
  // the encoder send what the terminal shows, cleans the probe off the
  // line and (a door) drops the keys typed before. What is not answered by
  // then counts as no (CP437 unless --charset says) until a late answer
  // says more, and a charset found late has the screen drawn again. A door
  // whose caller's terminal answers is paced by its answers.
  void probe_terminal();
  // The plug-in polls a key: what it drew is sent first. The next key, or 0.
  // A door gives none until what the plug-in drew by its first poll (the
  // prompt) could have reached the caller and an answer come back: keys
  // that came sooner were typed before the caller saw it (pressing
  // through the board's prompts) and are dropped.
  int key_poll();
  // Leaves the terminal in default colours on a fresh line, writing what
  // is queued until `deadline_ms` at most.
  void finish(int64_t deadline_ms);

  const HostConfig& config;
  // A file a plug-in closed with all its writes stored.
  void note_stored(const StoredFile& file) { stored.push_back(file); }

  // The files stored so far, oldest first.
  std::vector<StoredFile> stored;
  // What a lock wait said, for the log as well.
  std::vector<std::string> wait_notes;
  // An end that came while a service could not end the session itself (a
  // lock wait cut short): the plug-in saw a failed open and went on to its
  // end; the session then ends for this reason.
  std::optional<EndReason> pending_end;
  // What the probe learned of the caller's terminal.
  const TerminalFacts& terminal() const { return output.talk().facts(); }
  Screen screen;
  std::unique_ptr<ScreenEncoder> encoder;  // of the caller's emulation
  Output output;
  Input input;
  Streams streams;  // the files the plug-ins have open
  void* functions[pex::kFunctionSlots] = {};
  intptr_t data[pex::kDataEntries] = {};

 private:
  bool keep_waiting_for_lock();
  // Hands the cursor reports read so far to the talk with the terminal,
  // and what they say of it to the encoder.
  void take_answers();
  // Has the encoder send what the terminal is known to show.
  void tell_encoder();
  // The probe's wait (unless not to `wait`) and decision, before anything
  // else is sent.
  void settle_probe(bool wait = true);
  // Where the next question's answer must say the cursor is.
  void tell_output_cursor();
  // Whether the keys typed ahead of the first poll's screen are still
  // being dropped, and where that screen ends in the bytes sent.
  enum class TypedAhead { kKept, kBeforeFirstPoll, kMarking, kWaiting };
  TypedAhead typed_ahead_ = TypedAhead::kKept;
  uint64_t typed_ahead_mark_ = 0;
  int64_t typed_ahead_sent_ms_ = 0;  // when it went out (or was last seen on its way)
  uint64_t last_drawn_bytes_ = 0;    // the bytes sent by the last flush that drew
  int64_t last_drawn_ms_ = 0;
  // Ends the drop once the caller has had that screen a round trip.
  void settle_typed_ahead();
  // Ends it when an answer says the terminal has shown that screen; the
  // keys that came before the answer go.
  void end_typed_ahead_if_seen();
  uint64_t last_answer_keys_before_ = 0;
  Charset charset_ = Charset::kCp437;  // the encoder's
  void write_trace();
  std::FILE* trace_ = nullptr;
  unsigned flushes_ = 0;
  int64_t pause_deadline_ = 0;
};

// The session the services act on.
Session& current_session();

// Fills a plug-in function table with the host's services.
void fill_services(void** functions);

}  // namespace pexhost
