/*
 * Replays a recorded script of screen operations through several senders and counts the bytes each
 * would put on the wire. For the encoder, the script first becomes one screen snapshot per flush,
 * and these are fed in order to a single encoder, because what a flush costs depends on the state
 * the earlier ones left. Searches and floors therefore work on copies of the encoder, taken before
 * the flush they try. The naive sender walks the operations directly, while ncurses draws them in
 * a forked child that reports its count through a pipe.
 */
#include "replay.h"

// Must stand before curses.h, which declares cchar_t, setcchar and add_wch only when wide
// characters are asked for.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <numeric>

#include "terminal/cp437.h"
#include "terminal/encoder.h"
#include "terminal/flush_history.h"
#include "terminal/screen.h"
#include "terminal/screen_file.h"

// The encoder's seam for this benchmark: the next flush sends its runs in
// `order` (indices in the order of the screen) instead of the order
// searched, if it has as many; how many runs the last flush had; every
// flush sent at its floor; the least a run of flushes costs, each known
// before it is sent.
struct pexhost::EncoderBenchSeam {
  static void force_next_order(Encoder& e, std::vector<size_t> order) { e.forced_order_ = std::move(order); }
  static size_t runs_in_last_flush(const Encoder& e) { return e.runs_in_last_flush_; }
  static void send_at_floor(Encoder& e) { e.at_floor_ = true; }
  // Flushes first to first + count - 1 of `screens` through the cycle's own
  // search, from `e`'s state or (`any_start`) from whichever state is
  // cheapest, the spot already saved there too; the best of every spot
  // saved and of none. SIZE_MAX where a flush has too many cells.
  static size_t least(Encoder e, const std::vector<Screen>& screens, size_t first, size_t count, bool any_start) {
    std::vector<Encoder::Layer> layers(count);
    // The spot -1 stands for saving none. `rows` gathers the zero-based rows with a changed cell
    // and later limits the starting places.
    std::vector<int> spots{-1}, rows;
    for (size_t i = 0; i < count; ++i) {
      layers[i].screen = screens[first + i];
      // Each flush is compared with the screen before it, so `first` must be at least 1 and `first
      // + count` at most the number of screens.
      for (const auto& [c, cell] :
           FlushHistory::changed_cells(screens[first + i - 1].cells, screens[first + i], kRows)) {
        layers[i].cells.push_back(c);
        if (std::find(spots.begin(), spots.end(), c) == spots.end()) spots.push_back(c);
        if (std::find(rows.begin(), rows.end(), c / kColumns) == rows.end()) rows.push_back(c / kColumns);
      }
      if (layers[i].cells.size() > Encoder::kMaxCellsToSearch) return SIZE_MAX;
    }
    std::vector<int> pens = {Encoder::View::kNoPen};
    for (const uint8_t pen : Encoder::pens_of(layers)) pens.push_back(pen);
    size_t best = SIZE_MAX;
    for (int spot : spots) {
      std::vector<Encoder::PathEnd> from;
      if (!any_start) {
        from.push_back({e.view_.place(), e.view_.pen(), false});
      } else {
        // Places count from 1 and cells from 0, hence the `place - 1`: with 80 columns, place 81
        // is row 1, column 0. Places in rows that no flush changes are left out to keep the starts
        // few, but the unknown place is always tried.
        for (int place = Encoder::View::kNoPlace; place <= kRows * kColumns; ++place) {
          if (place != Encoder::View::kNoPlace &&
              std::find(rows.begin(), rows.end(), (place - 1) / kColumns) == rows.end())
            continue;
          for (int pen : pens) {
            from.push_back({place, pen, false});
            // Where there is a spot to save, each place and pen is tried both with it still
            // unsaved and with it already saved.
            if (spot >= 0) from.push_back({place, pen, true});
          }
        }
      }
      // Set anew for each spot, as the calls share `e`. That is this function's own copy, so the
      // caller's encoder keeps its value.
      e.plan_nodes_left_ = SIZE_MAX;
      best = std::min(best, e.cheapest_path(layers, 0, count, from, nullptr, spot, nullptr));
    }
    return best;
  }
};

namespace bench {

namespace {

// Drives the host's own screen model as pexhost does.
void apply(const Op& op, pexhost::Screen& screen) {
  // A flush leaves the model as it is; callers that need the screen at that moment copy it
  // themselves.
  switch (op.kind) {
    case Op::kClear:
      screen.attr = pexhost::kDefaultAttr;
      screen.clear();
      break;
    case Op::kScreenFile:
      screen.attr = pexhost::kDefaultAttr;
      screen.clear();
      // SAUCE is a metadata record at the end of an ANSI art file, so it is cut off before the
      // rest is drawn.
      pexhost::draw_ansi(pexhost::strip_sauce(op.text), screen);
      break;
    case Op::kColor: screen.attr = static_cast<uint8_t>(op.a); break;
    case Op::kGoto: screen.move_to(op.a, op.b); break;
    case Op::kPrint: screen.print(op.text.c_str()); break;
    case Op::kFlush: break;
  }
}

std::string full_sgr(uint8_t attr) { return pexhost::sgr_sequence(false, 0, attr); }

// The screen model at each flush.
std::vector<pexhost::Screen> flushed_screens(const Script& s) {
  // Each entry is a full copy of a screen that keeps accumulating: clear, print, flush, print,
  // flush gives two screens, the second holding both prints. Operations after the last flush
  // appear in none.
  std::vector<pexhost::Screen> screens;
  pexhost::Screen screen;
  for (const Op& op : s) {
    apply(op, screen);
    if (op.kind == Op::kFlush) screens.push_back(screen);
  }
  return screens;
}

pexhost::Encoder our_encoder(bool avatar) {
  return pexhost::Encoder(pexhost::Charset::kCp437, avatar ? pexhost::Emulation::kAvatar : pexhost::Emulation::kAnsi);
}

}  // namespace

std::vector<std::string> ours_flushes(const Script& s, bool avatar, std::vector<double>* ms, bool repeats, bool plans) {
  pexhost::Encoder encoder = our_encoder(avatar);
  encoder.set_repeats(repeats);
  encoder.set_cycle_plans(plans);
  std::vector<std::string> out;
  // The snapshots are complete before the first clock reading, so the times cover `update` alone.
  // A flush that sends nothing still gets its empty string, which keeps the results in step with
  // the flushes; times are appended to whatever `ms` already holds.
  for (const pexhost::Screen& screen : flushed_screens(s)) {
    out.emplace_back();
    const auto start = std::chrono::steady_clock::now();
    encoder.update(screen, out.back());
    if (ms) ms->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

size_t ours_bytes(const Script& s, bool avatar) {
  size_t bytes = 0;
  for (const std::string& flush : ours_flushes(s, avatar)) bytes += flush.size();
  return bytes;
}

namespace {

// The fewest bytes for flushes i to i + ahead, and in `chosen` the order of
// flush i that gives them (empty: the encoder's own).
using pexhost::EncoderBenchSeam;

size_t cheapest(const pexhost::Encoder& encoder, const std::vector<pexhost::Screen>& screens, size_t i, int ahead,
                std::vector<size_t>* chosen) {
  // Left empty unless a forced order beats the encoder's own, including on the early returns
  // below.
  if (chosen) chosen->clear();
  // Past the end costs nothing, so the last flushes simply look less far ahead.
  if (i >= screens.size()) return 0;
  pexhost::Encoder own = encoder;
  std::string bytes;
  own.update(screens[i], bytes);
  if (ahead == 0) return bytes.size();
  // The encoder's own choice is the figure to beat. Each level multiplies the work: with three
  // runs in every flush, looking one ahead takes 2 updates here and 2 for each of the 6 orders, 14
  // in all, and looking two ahead takes 105.
  size_t best = bytes.size() + cheapest(own, screens, i + 1, ahead - 1, nullptr);
  std::vector<size_t> order(EncoderBenchSeam::runs_in_last_flush(own));
  // One run has no other order, and seven already have 5,040; with more, the encoder's own order
  // stands.
  if (order.size() < 2 || order.size() > 7) return best;
  // next_permutation reaches every order only when it starts from the sorted one.
  std::iota(order.begin(), order.end(), size_t{0});
  do {
    // Copied from `encoder`, not `own`, which has already sent flush i.
    pexhost::Encoder tried = encoder;
    EncoderBenchSeam::force_next_order(tried, order);
    bytes.clear();
    tried.update(screens[i], bytes);
    const size_t total = bytes.size() + cheapest(tried, screens, i + 1, ahead - 1, nullptr);
    // On a tie the encoder's own order, or the earlier one tried, is kept.
    if (total < best) {
      best = total;
      if (chosen) *chosen = order;
    }
  } while (std::next_permutation(order.begin(), order.end()));
  return best;
}

}  // namespace

size_t bytes_seeing_ahead(const Script& s, bool avatar, int ahead) {
  const std::vector<pexhost::Screen> screens = flushed_screens(s);
  pexhost::Encoder encoder = our_encoder(avatar);
  // Flush by flush: each copy tried would plan the cycle anew.
  encoder.set_cycle_plans(false);
  size_t total = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    std::vector<size_t> order;
    // Only the order for flush i is used; the estimate is dropped and the search starts afresh at
    // the next flush. The total thus counts bytes really produced, not bytes foreseen.
    cheapest(encoder, screens, i, ahead, &order);
    if (!order.empty()) EncoderBenchSeam::force_next_order(encoder, order);
    std::string bytes;
    encoder.update(screens[i], bytes);
    total += bytes.size();
  }
  return total;
}

Bounds bounds(const Script& s, bool avatar) {
  Bounds b;
  const std::vector<pexhost::Screen> screens = flushed_screens(s);
  const std::vector<std::string> sent = ours_flushes(s, avatar);
  b.first = sent.at(0).size();
  for (size_t i = 0; i < sent.size() && i < 10; ++i) b.first_ten += sent[i].size();
  for (const std::string& flush : sent) b.sent += flush.size();
  pexhost::Encoder encoder = our_encoder(avatar);
  std::string bytes;
  // Sending the first screen puts the encoder in the state from which the nine known flushes
  // start.
  encoder.update(screens.at(0), bytes);
  b.first_ten_knowing = b.first + EncoderBenchSeam::least(encoder, screens, 1, 9, false);
  b.nine_from_any = EncoderBenchSeam::least(encoder, screens, 1, 9, true);
  // The cycle: the fewest flushes after which those of the middle of the
  // drawing come round.
  auto changes = [&](size_t i) {
    return pexhost::FlushHistory::changed_cells(screens[i - 1].cells, screens[i], pexhost::kRows);
  };
  const size_t middle = screens.size() / 2;
  size_t period = 1;
  // Two neighbouring flushes must both match, so that one chance likeness is not taken for a
  // cycle. With 300 screens and a period of 4, flush 150 must equal 146 and 151 equal 147. The
  // shortest match wins, and 16 is the result when none shorter is found. Looking that far back
  // reads screens[middle - 16], which needs 32 screens.
  while (period < 16 &&
         !(changes(middle) == changes(middle - period) && changes(middle + 1) == changes(middle + 1 - period)))
    ++period;
  b.period = period;
  b.rest_at_least = EncoderBenchSeam::least(encoder, screens, 10, screens.size() - 10, true);
  b.cycle_at_least = EncoderBenchSeam::least(encoder, screens, 10, period, true);
  return b;
}

Floors floors(const Script& s, bool avatar) {
  Floors f;
  pexhost::Encoder encoder = our_encoder(avatar), greedy = our_encoder(avatar);
  EncoderBenchSeam::send_at_floor(greedy);
  for (const pexhost::Screen& screen : flushed_screens(s)) {
    // Copied before `encoder` sends this screen, so floor and real flush start from the same
    // state. `greedy` instead carries its own state from flush to flush, and its total shows what
    // always taking the floor leads to.
    pexhost::Encoder at_floor = encoder;
    EncoderBenchSeam::send_at_floor(at_floor);
    std::string floor, sent, greedy_sent;
    at_floor.update(screen, floor);
    encoder.update(screen, sent);
    greedy.update(screen, greedy_sent);
    f.sent += sent.size();
    // The smaller of the two is summed, so the floors never exceed what was sent: 20 sent against
    // 18 adds 18 and counts 2 above, while 20 against 21 adds 20 and counts none.
    f.floors += std::min(floor.size(), sent.size());
    if (sent.size() > floor.size()) ++f.above, f.above_by += sent.size() - floor.size();
    f.greedy += greedy_sent.size();
  }
  return f;
}

size_t naive_bytes(const Script& s) {
  std::string out;
  pexhost::Screen screen;  // for the cursor and attribute only
  // No attribute byte equals -1, so the next character must send its colour. A screen file sets it
  // back to -1, since the file's own sequences leave the terminal's colour unknown here.
  int sent_attr = -1;
  for (const Op& op : s) {
    switch (op.kind) {
      case Op::kClear:
        out += "\x1b[2J";
        screen.attr = pexhost::kDefaultAttr;
        break;
      case Op::kScreenFile:
        out += pexhost::strip_sauce(op.text);  // the file as it is
        sent_attr = -1;
        screen.attr = pexhost::kDefaultAttr;
        break;
      case Op::kColor: screen.attr = static_cast<uint8_t>(op.a); break;
      case Op::kGoto: screen.move_to(op.a, op.b); break;
      case Op::kPrint: {
        out += pexhost::cup_sequence(screen.column, screen.row);
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(op.text.c_str()); *p; ++p) {
          const char one[2] = {static_cast<char>(*p), 0};
          // Read before the model prints, so it is the attribute this character is drawn with.
          const uint8_t before = screen.attr;
          screen.print(one);
          // Control bytes act on the model only and add nothing to the count.
          if (*p < 0x20) continue;
          if (sent_attr != before) out += full_sgr(before);
          sent_attr = before;
          out += static_cast<char>(*p);
        }
        break;
      }
      case Op::kFlush: break;
    }
  }
  return out.size();
}

namespace {

// CP437 block characters as distinct ASCII stand-ins: one byte each, as
// the CP437 bytes would be, in a locale where ncurses sends bytes as they are.
char stand_in(unsigned char ch) {
  switch (ch) {
    case 0xDF: return '^';
    case 0xDC: return '_';
    case 0xDB: return '#';
    case 0xDD: return '[';
    case 0xDE: return ']';
    case 0xF0: return '=';
    default: return ch < 0x80 ? static_cast<char>(ch) : '?';
  }
}

// Indexed by the PC attribute's colour number, whose lowest bit is blue, where curses has red: 1
// gives COLOR_BLUE and 4 gives COLOR_RED.
constexpr int kAnsi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                          COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

attr_t curses_attr(uint8_t a) {
  // Must agree with the init_pair loop in the child. Pair 0 is reserved by curses, hence the 1:
  // attribute 0x1F has foreground 7 and background 1, so pair 16, plus bold.
  attr_t r = COLOR_PAIR(1 + (a & 7) + 8 * ((a >> 4) & 7));
  if (a & 0x08) r |= A_BOLD;
  if (a & 0x80) r |= A_BLINK;
  return r;
}

void put_cell(unsigned char ch, uint8_t attr, bool utf8) {
  if (utf8) {
    const wchar_t w[2] = {static_cast<wchar_t>(pexhost::cp437_to_unicode(ch)), 0};
    cchar_t c;
    // setcchar takes the colour pair as its own argument, so the colour bits are masked out of the
    // attributes.
    setcchar(&c, w, curses_attr(attr) & ~A_COLOR, static_cast<short>(PAIR_NUMBER(curses_attr(attr))), nullptr);
    add_wch(&c);
  } else {
    // The cast through unsigned char keeps a negative char from spreading into the attribute bits.
    addch(static_cast<chtype>(static_cast<unsigned char>(stand_in(ch))) | curses_attr(attr));
  }
}

[[noreturn]] void ncurses_child(const Script& s, const std::string& term, bool utf8, const char* path, int result_fd) {
  setlocale(LC_ALL, utf8 ? "C.UTF-8" : "C");
  // Has to be set before newterm, which reads the size from the environment.
  setenv("LINES", "25", 1);  // terminfo's ansi says 24
  setenv("COLUMNS", "80", 1);
  FILE* out = std::fopen(path, "w");
  FILE* in = std::fopen("/dev/null", "r");
  SCREEN* scr = newterm(term.c_str(), out, in);
  // Nothing has been written to the pipe yet, so the parent reads end of file and returns -1.
  if (!scr) _exit(2);
  start_color();
  // Black backgrounds as the terminal's default, as a program on a black
  // screen would have it; that also lets ncurses clear with ED.
  use_default_colors();
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < 8; ++fg) {
      init_pair(static_cast<short>(1 + fg + 8 * bg), static_cast<short>(kAnsi[fg]),
                static_cast<short>(bg == 0 ? -1 : kAnsi[bg]));
    }
  }
  std::fflush(out);
  struct stat st {};
  fstat(fileno(out), &st);
  const long before = st.st_size;  // what newterm sent before the drawing
  pexhost::Screen model;           // the cursor and attribute only
  long last = before;
  for (const Op& op : s) {
    switch (op.kind) {
      case Op::kClear:
        model.attr = pexhost::kDefaultAttr;
        model.clear();
        clear();
        break;
      case Op::kScreenFile: {
        model.attr = pexhost::kDefaultAttr;
        model.clear();
        pexhost::draw_ansi(pexhost::strip_sauce(op.text), model);
        clear();
        for (int r = 1; r <= pexhost::kRows; ++r) {
          for (int c = 1; c <= pexhost::kColumns; ++c) {
            // Writing the bottom right cell would push the cursor past the window, which addch
            // reports as an error.
            if (r == pexhost::kRows && c == pexhost::kColumns) continue;
            move(r - 1, c - 1);
            put_cell(model.at(c, r).ch, model.at(c, r).attr, utf8);
          }
        }
        // refresh also places the terminal's cursor, so it must end where the file leaves it, not
        // at the last cell copied.
        move(model.row - 1, model.column - 1);
        break;
      }
      case Op::kColor: model.attr = static_cast<uint8_t>(op.a); break;
      case Op::kGoto:
        model.move_to(op.a, op.b);
        // curses takes the row first and counts from 0: column 34, row 24 becomes move(23, 33).
        move(op.b - 1, op.a - 1);
        break;
      case Op::kPrint:
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(op.text.c_str()); *p; ++p) {
          const char one[2] = {static_cast<char>(*p), 0};
          const uint8_t attr = model.attr;
          // Taken before the model prints, as printing moves its cursor on.
          const int col = model.column, row = model.row;
          model.print(one);
          if (*p < 0x20) continue;
          move(row - 1, col - 1);
          put_cell(*p, attr, utf8);
        }
        break;
      case Op::kFlush:
        refresh();
        // The file's size is the byte count, so stdio's buffer must be emptied before fstat.
        // Output after the last flush is not counted, and endwin is not called, so its closing
        // sequences are not either.
        std::fflush(out);
        fstat(fileno(out), &st);
        last = st.st_size;
        break;
    }
  }
  const long bytes = last - before;
  (void)!write(result_fd, &bytes, sizeof bytes);
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
  // otherwise run or be written twice.
  _exit(0);
}

}  // namespace

long ncurses_bytes(const Script& s, const std::string& term, bool utf8) {
  char path[] = "/tmp/vuvoro-ncurses-XXXXXX";
  const int tmp = mkstemp(path);
  if (tmp < 0) return -1;
  // Only the name is needed; the child opens the file again by its path.
  close(tmp);
  int result[2];
  if (pipe(result) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(result[0]);
    ncurses_child(s, term, utf8, path, result[1]);
  }
  // While the parent held this end open, reading would never see end of file if the child died
  // without writing.
  close(result[1]);
  long bytes = -1;
  if (read(result[0], &bytes, sizeof bytes) != sizeof bytes) bytes = -1;
  close(result[0]);
  waitpid(pid, nullptr, 0);
  std::remove(path);
  return bytes;
}

}  // namespace bench
