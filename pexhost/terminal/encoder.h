// The ANSI encoder: turns changes of the screen model into the fewest bytes
// it can find for the caller's terminal.
//
// It remembers what the terminal shows, where its cursor is and which
// attribute is set, across flushes, and sends only the cells that changed,
// each reached by the cheapest move allowed; when a flush changes only a few
// runs of cells, it tries every order of them and sends the shortest, and
// for up to 24 it searches a beam of orders (a first frame drawn
// colour by colour); a flush of a few cells is also searched cell by cell,
// and a clear is made with the pen its drawing is shortest after. Of
// orders equally short it sends the one that leaves
// the cursor and pen nearest the cells likely to change next; where an
// animation comes round again, the order cheapest with its next frame, and
// a frame that comes round the same as before is sent as it was then,
// unsearched; once the animation's cycle has come round twice, the cycle
// is planned whole, each flush sent the way that makes the cycle cheapest
// (cycle_plan.cc). It
// uses only what MS-DOS ANSI.SYS understands (CUP, CUU/CUD/CUF/CUB, ED,
// SGR 0/1/5/30-37/40-47, and SCOSC/SCORC, ESC[s and ESC[u, to save and
// restore the cursor), plus CR, LF and BS. A flush that is one long run
// reached by a jump saves the run's end: a drawing made piece by piece
// comes back near it, and a restore and a short move beat a CUP. It never
// relies on how a terminal wraps at column 80:
// after a character there the cursor counts as unknown, and the last cell
// of the screen (column 80, row 25) is never written, since a terminal that
// wraps at once would scroll.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection/emulation.h"
#include "terminal/codes.h"
#include "terminal/cp437.h"
#include "terminal/flush_history.h"
#include "terminal/screen.h"
#include "terminal/screen_encoder.h"

namespace pexhost {

struct EncoderBenchSeam;

class Encoder : public ScreenEncoder {
 public:
  // For an emulation whose row has ANSI escape sequences or AVATAR's
  // control codes (AVT/0: ^L, ^Y, ^V^A..^V^H; no ESC byte as a code, never
  // ^V^L/^V^M, on which terminals disagree). The same search for the fewest
  // bytes serves both; what else the terminal can do, the row says.
  explicit Encoder(Charset charset, Emulation emulation = Emulation::kAnsi)
      : charset_(charset), emulation_(&emulation_row(emulation)), codes_(&codes_for(emulation_->codes)) {}

  // Keeps to what ANSI viewers (ansilove and the like) read as a terminal
  // does: no backspace, no line feed but after a carriage return. A few
  // bytes more; pexhost asks for it when it keeps a capture.
  void set_viewer_safe(bool on) {
    viewer_safe_ = on;
    forget();
  }
  // Whether a flush that comes round again (an animation's frame) is sent
  // as it was the last time, without searching (on by default): off only
  // to compare, in the tests and the benchmark. How many were so far.
  void set_repeats(bool on) {
    repeats_on_ = on;
    forget();
  }
  size_t repeats_sent() const { return repeats_sent_; }
  // Whether an animation that comes round has its cycle planned (on by
  // default): off only to compare, in the tests and the benchmark.
  void set_cycle_plans(bool on) {
    plans_on_ = on;
    forget();
  }
  // Sends a line feed only right after a carriage return, for a line that
  // turns every LF into CR LF (WWIV) and for ANSI viewers; a few bytes more.
  void set_no_bare_lf(bool on) {
    no_bare_lf_ = on;
    forget();
  }
  // Never ESC[s/ESC[u (the sysop's --no-save-restore).
  void set_no_save_restore(bool on) {
    save_restore_ = !on;
    forget();
  }
  // The caller's screen has `rows` rows (24 or 25): no row below is sent.
  void set_rows(int rows) {
    rows_ = rows;
    forget();
  }

  // Appends the bytes that bring the terminal to what `screen` shows.
  void update(const Screen& screen, std::string& out) override;
  // Appends the bytes that leave the terminal tidy at the end of a session:
  // default colours, the cursor at the start of the last row (CR LF from
  // the row above it).
  void finish(std::string& out) override;
  void set_charset(Charset charset) override {
    charset_ = charset;
    forget();
  }
  // Save/restore only where the terminal has it, bare LF only where it
  // arrives as LF.
  void set_terminal(bool save_restore, bool bare_lf) override {
    terminal_save_restore_ = save_restore;
    terminal_bare_lf_ = bare_lf;
    forget();
  }
  void redraw() override {
    view_ = View{};
    history_.clear();
    forget();
    resync_ = true;
  }
  bool cursor(int& row, int& col) const override {
    row = view_.cy, col = view_.cx;
    return view_.cursor_known;
  }

  // The byte benchmark's seam (bench/replay.cc defines it), to measure
  // what seeing the flushes ahead would save: it has the next flush send
  // its runs in an order of its own and reads how many the last one had;
  // and what sending each flush at its floor would cost (at_floor_).
  friend struct EncoderBenchSeam;

 private:
  struct Run {
    int row, first, last;
  };
  static constexpr Cell kUnknown{0, 0};
  // Up to this many changed runs in a flush, every order is tried.
  static constexpr size_t kMaxRunsToOrder = 7;
  // Up to this many runs, a beam of this many partial orders; a flush of
  // more (a whole screen file) goes out in the order of the screen.
  static constexpr size_t kMaxRunsToPlan = 24;
  // The beam is wider for a drawing of few cells (a prompt's first frame),
  // where it costs little and a narrower one misses the shortest order;
  // its time goes with the cells, and a whole first screen, which the
  // caller waits for, finds its shortest order with 8 as with 16.
  static constexpr size_t kBeamWidth = 8;
  static constexpr size_t kWideBeamCells = 64;
  static constexpr size_t kWideBeamWidth = 32;

 public:
  // The beam's width for a flush of `cells` changed cells.
  static constexpr size_t beam_width(size_t cells) { return cells <= kWideBeamCells ? kWideBeamWidth : kBeamWidth; }

 private:
  // A foreseen frame is costed for each order tried: only where both it
  // and this flush have this many runs at most (a tenth of the time of
  // seven; a frame of the prompt has five).
  static constexpr size_t kMaxRunsToForesee = 5;
  // A run goes on over at most this many unchanged cells.
  static constexpr int kMaxGap = 3;
  // A run this long, reached by a jump, has its end saved with ESC[s.
  static constexpr int kMinRunToSave = 6;

  void clear_terminal(const Screen& screen, uint8_t attr, std::string& out);
  // The pen to clear with, where one must be set: of those the drawing
  // uses with the clear's background, the one its flush is shortest with.
  uint8_t clear_pen(const Screen& screen, uint8_t attr);
  static constexpr size_t kMaxClearPens = 8;
  int clear_pen_ = -1;  // a pen being tried
  void scroll_terminal(unsigned lines, std::string& out);
  void send_run(const Screen& screen, const Run& run, std::string& out);
  // Sends the runs in `order`; each without the cells at its ends that
  // the terminal already shows (printed by an earlier move).
  void send_runs(const Screen& screen, const std::vector<Run>& runs, const std::vector<size_t>& order,
                 std::string& out);
  void send_rest_of_run(const Screen& screen, const Run& run, std::string& out);
  // What the encoder knows of the terminal besides its cells: one value,
  // which a trial order copies whole and puts back.
  struct View {
    bool content_known = false;
    bool cursor_known = false;
    int cx = 1, cy = 1;
    bool attr_known = false;
    uint8_t attr = kDefaultAttr;
    // The spot saved on the terminal with ESC[s, if any.
    bool saved_known = false;
    int sx = 1, sy = 1;
    bool last_move_absolute = false;
    bool operator==(const View&) const = default;
    // The cursor and pen as the searches key them: the cursor's cell,
    // row-major from 1 (kNoPlace: unknown); the pen (kNoPen: unknown).
    static constexpr int kNoPlace = 0;
    static constexpr int kNoPen = 256;
    int place() const { return cursor_known ? (cy - 1) * kColumns + cx : kNoPlace; }
    int pen() const { return attr_known ? attr : kNoPen; }
    void set_place(int place) {
      cursor_known = place != kNoPlace;
      cx = cursor_known ? (place - 1) % kColumns + 1 : 1;
      cy = cursor_known ? (place - 1) / kColumns + 1 : 1;
    }
    void set_pen(int pen) {
      attr_known = pen != kNoPen;
      attr = static_cast<uint8_t>(attr_known ? pen : 0);
    }
    // The saved spot as a cell, row-major from 0 (-1: none known).
    int saved() const { return saved_known ? (sy - 1) * kColumns + sx - 1 : -1; }
    void set_saved(int at) {
      saved_known = true;
      sx = at % kColumns + 1;
      sy = at / kColumns + 1;
    }
  };
  // Trying a run, an order or a whole foreseen flush and putting the
  // terminal's state back is done one way, by a Trial: while one lives,
  // every cell written is noted, and put_back() (or its end) restores the
  // cells and the view it started from. Trials nest. No clear or scroll
  // happens in one: a foreseen flush is the same screen, changed a little.
  class Trial {
   public:
    explicit Trial(Encoder& e) : e_(e), view_(e.view_), mark_(e.written_.size()) { ++e.trials_; }
    ~Trial() {
      put_back();
      --e_.trials_;
    }
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;
    void put_back();

   private:
    Encoder& e_;
    const View view_;
    const size_t mark_;
  };
  // Sets a cell of the terminal model (row-major, from 0), noted for the
  // trials.
  void write_cell(int index, const Cell& cell) {
    Cell& at = (&term_[0][0])[index];
    if (trials_ > 0) written_.emplace_back(index, at);
    at = cell;
  }
  void write_cells(int index, const std::vector<Cell>& cells);
  // `next`, when given, is the screen the next flush is foreseen to bring:
  // the order is then the one cheapest for both flushes.
  std::vector<size_t> best_order(const Screen& screen, const std::vector<Run>& runs, const Screen* next = nullptr);
  struct OrderSearch;
  void search_orders(OrderSearch& search);
  // The bytes the next flush would take to bring the terminal from where
  // this one leaves it to `next`.
  size_t next_flush_cost(const Screen& next);
  // The beam: its partial orders, and one step of it.
  struct Partial;
  std::vector<size_t> beam_order(const Screen& screen, const std::vector<Run>& runs);
  // `run_at` gives each cell's run (-1 for none).
  std::vector<Partial> extend_beam(const Screen& screen, const std::vector<Run>& runs, const std::vector<Partial>& beam,
                                   size_t width, const Cell* base, const std::vector<int>& run_at);
  // A partial order's cells and view, put on the encoder while it lives.
  // They are not noted for the trials: it puts back what `base` (the
  // cells when the beam began) holds, which costs a beam far less than
  // noting a whole screen's cells each time.
  class Loaded {
   public:
    Loaded(Encoder& e, const Partial& partial, const Cell* base);
    ~Loaded();
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

   private:
    Encoder& e_;
    const Partial& partial_;
    const Cell* const base_;
    const View view_;
  };
  // The next flush cannot be seen, but an animation repeats: the cells a
  // flush changes are the likeliest to change in the next one, most often
  // back to the colour they had (a spinner, a highlight that moves on).
  // Of orders equally short, the one that leaves the cursor and pen
  // cheapest to bring to one of them is sent; it never costs a byte now.
  struct Likely {
    int col, row;
    uint8_t attr;
    bool operator==(const Likely&) const = default;
  };
  static constexpr size_t kMaxLikelyCells = 8;
  void note_likely_changes(const std::vector<Run>& runs);
  // The bytes to reach the nearest likely cell, with its colour.
  size_t end_cost(const Screen& screen);
  // Printing the cells in between counts as a move unless `may_print` is
  // false (a plan of cells prints them as steps of its own).
  void move_to(const Screen& screen, int col, int row, std::string& out, bool may_print = true);
  // The cheapest way found to a cell: its bytes, or printing the model's
  // cells [overwrite_from, col) on `overwrite_row` between `prefix` and
  // `suffix` (then `bytes` only counts the cost); whether it is a jump.
  struct Move {
    std::string bytes;
    bool absolute = true;
    int overwrite_row = 0;
    int overwrite_from = 0;
    std::string prefix, suffix;
  };
  // Back to the saved spot, then relative from there; "" where the
  // terminal cannot restore.
  std::string restore_move(int col, int row) const;
  // The moves from the known cursor that beat `best`: steps, CR, line
  // feeds, backspaces, and printing the cells in between (of `screen`,
  // when given).
  void relative_moves(const Screen* screen, int col, int row, Move& best) const;
  // The cheapest move from the view to a cell: a jump, back to the saved
  // spot, or relative, printing the cells of `screen` in between where one
  // is given.
  Move cheapest_move(const Screen* screen, int col, int row) const;

  // A flush of at most this many changed cells is also searched cell by
  // cell; what that finds goes out where it beats the order of runs.
  static constexpr size_t kMaxCellsToSearch = 12;
  static constexpr size_t kMaxCellPlans = 4;
  struct CellStep {
    enum Kind : uint8_t { kMove, kPen, kPrint, kSave, kNextFlush } kind = kPrint;
    int a = 0, b = 0;  // a move's column and row; a pen
  };
  struct CellSearch;
  // The cheapest plans (equally short, at most `limit` bytes) that draw
  // `cells` (row-major indices) from the terminal's state; false when none
  // is found within the limit or the search grows too big.
  bool cell_plans(const Screen& screen, const std::vector<int>& cells, size_t limit,
                  std::vector<std::vector<CellStep>>& plans);
  void send_plan(const Screen& screen, const std::vector<CellStep>& plan, std::string& out);
  // Sends the cheapest cell plan where it beats the runs in `order` (with
  // the foreseen `next` flush, or the likely cells, deciding); false when
  // the runs are to go out.
  bool send_by_cells(const Screen& screen, const std::vector<Run>& runs, const std::vector<size_t>& order,
                     const std::vector<int>& cells, const Screen* next, std::string& out);
  void move_to_row_start(int row, std::string& out);

  // Where an animation comes round (the history shows a cycle), its whole
  // cycle is planned at once: the way of sending each of its flushes that
  // makes the cycle cheapest, the state each leaves weighed for all that
  // follow, with one spot saved for the cycle's restores (or none); then
  // the way into the cycle from the terminal's state. Each flush of the
  // cycle is then sent as planned, unsearched, while the flushes come as
  // foreseen.
  struct Layer {
    Screen screen;           // what the flush brings
    std::vector<int> cells;  // the cells it changes (row-major)
  };
  // The state between two flushes: the cursor's place (0 unknown, else
  // row-major + 1), the pen (256 unknown), and whether the spot the plan
  // saves is saved (else the terminal's own saved spot holds, if any).
  struct PathEnd {
    int place = View::kNoPlace;
    int pen = View::kNoPen;
    bool saved = false;
    bool operator==(const PathEnd&) const = default;
  };
  struct PathSearch;
  // The pens a cycle draws in, each once.
  static std::vector<uint8_t> pens_of(const std::vector<Layer>& layers);
  // The fewest bytes that send layers first, first + 1, ... (`count` of
  // them, round the cycle) from any of `from` to `to` (null: to wherever
  // they end), saving `spot` on the way where it starts unsaved; SIZE_MAX
  // where none is found within the search's bounds. `steps` gets the way,
  // each flush's ended by kNextFlush.
  size_t cheapest_path(const std::vector<Layer>& layers, size_t first, size_t count, const std::vector<PathEnd>& from,
                       const PathEnd* to, int spot, std::vector<CellStep>* steps);
  struct Planned {
    FlushHistory::Changes changes;
    std::vector<CellStep> steps;
  };
  struct CyclePlan {
    std::vector<Planned> flushes;  // the way in, then the cycle's
    size_t way_in = 0;             // how many flushes the way in has
    size_t next = 0;
  };
  std::optional<CyclePlan> plan_;
  // Plans the cycle of `period` flushes that starts with `screen`.
  void plan_cycle(const Screen& screen, size_t period);
  // Sends the flush as planned; false where it is not the one foreseen.
  bool send_planned(const Screen& screen, const FlushHistory::Changes& changes, std::string& out);
  // The most nodes the searches of a cycle may hold in all, and the way
  // into it: a cycle too big to plan in them (many cells spread over the
  // screen) is sent as every other flush is; one that outgrows them while
  // saved spots are tried keeps the best way found.
  static constexpr size_t kMaxPlanNodes = 60'000;
  size_t plan_nodes_left_ = 0;
  // How many spots to save are searched, those the moves of the cycle
  // found without one would gain most by first: each costs a whole search
  // (for the prompt the first is the best of its 11).
  static constexpr size_t kSpotsSearched = 1;
  // A cycle is planned once its last flushes have come round this many
  // times running.
  static constexpr size_t kSeenToPlan = 2;
  // The flushes of the last cycle that could not be planned.
  std::vector<FlushHistory::Changes> unplannable_;

  // Cost of reaching column `to` on `row` from column `from` by printing the
  // model's cells between them; -1 when they cannot be printed as they are.
  int overwrite_cost(const Screen& screen, int row, int from, int to) const;
  void overwrite(const Screen& screen, int row, int from, int to, std::string& out);
  void put_cell(const Cell& cell, int col, int row, std::string& out);
  void set_attr(uint8_t attr, std::string& out);
  // ESC[s where the cursor is.
  void save_cursor(std::string& out);
  bool attr_fits(const Cell& cell) const;
  // Whether the cells after `last` up to `next` on `row` can go out with
  // the run that ends at `last`: one colour, one byte each.
  bool gap_fits(const Screen& screen, int row, int last, int next) const;

  // The codes of this encoder's emulation for a move of `n` steps ('A' up,
  // 'B' down, 'C' right, 'D' left), an absolute move and an attribute.
  std::string step(int n, char direction) const;
  std::string goto_sequence(int col, int row) const;
  std::string attr_sequence(uint8_t to) const;
  // AVATAR's ^Y: the cells from `col` on that repeat its byte, if worth it.
  int repeat_length(const Screen& screen, int col, int row, int last) const;

  Charset charset_;
  const EmulationRow* emulation_;  // its row of the emulation table
  const TerminalCodes* codes_;     // the codes that row names
  bool viewer_safe_ = false;
  bool no_bare_lf_ = false;
  bool save_restore_ = true;  // the sysop allows ESC[s/ESC[u (where the row has them)
  bool terminal_save_restore_ = true;
  bool terminal_bare_lf_ = true;
  int rows_ = kRows;
  bool no_bare_lf() const { return no_bare_lf_ || viewer_safe_ || !terminal_bare_lf_; }
  bool save_restore() const { return emulation_->save_restore && save_restore_ && terminal_save_restore_; }
  Cell term_[kRows][kColumns];
  View view_;
  unsigned clears_seen_ = 0;
  unsigned scrolls_seen_ = 0;
  bool save_after_run_ = false;  // this flush is one run
  // What was sent in another charset may have left a UTF-8 decoder inside
  // a sequence, which some keep through controls and ASCII: continuation
  // bytes before the clear end it.
  bool resync_ = false;
  std::vector<Likely> likely_;
  // What the last flushes changed, to foresee the next one (never noted
  // by a flush costed in a trial).
  FlushHistory history_;
  std::vector<size_t> forced_order_;
  size_t runs_in_last_flush_ = 0;
  // A run's own bytes, cells and end, by the screen, the run and the pen it
  // starts with, for the trials of one flush (the trials' strings are
  // counted, never sent).
  struct RunKey {
    const Screen* screen;
    int row, first, last;
    bool attr_known;
    uint8_t attr;
    auto operator<=>(const RunKey&) const = default;
  };
  struct RunCost {
    size_t bytes = 0;
    std::vector<Cell> cells;
    int cx = 1, cy = 1;
    bool cursor_known = false;
    uint8_t attr = kDefaultAttr;
  };
  std::map<RunKey, RunCost> run_costs_;
  // The cheapest move found from a view to a cell, for the same trials.
  // Its view and target packed in one word (each place fits a byte).
  struct MoveKey {
    const Screen* screen;
    uint64_t packed;
    auto operator<=>(const MoveKey&) const = default;
  };
  std::map<MoveKey, Move> moves_;
  // The foreseen next flush's cost from each view a way of sending this
  // flush left, for this flush: every whole way leaves the same cells, so
  // the cost depends on the view alone, whether the ways are orders of
  // runs or plans of cells.
  std::vector<std::pair<View, size_t>> next_costs_;
  // A flush that comes round again (an animation's frame: the same cells
  // changed to the same, on the same terminal, from the same view, with
  // the same next one foreseen) is sent as it was the last time, without
  // its searches: what it sent and the state it left. The last few kept.
  struct Repeat {
    std::vector<Cell> term;
    View from;
    std::vector<Likely> likely_from;
    FlushHistory::Changes changes;
    bool foresaw = false;
    FlushHistory::Changes foreseen;
    int save_spot = -1;
    std::string bytes;
    View to;
    std::vector<Likely> likely_to;
    size_t runs = 0;
  };
  static constexpr size_t kRepeatsKept = 32;
  std::vector<Repeat> repeats_;  // oldest first
  bool repeats_on_ = true;
  bool plans_on_ = true;
  // Where an animation comes round, the cell it changes most often (its
  // spinner), saved with ESC[s the first time a run starts there: later
  // moves to it restore (3 bytes) where a move would take more. -1: none.
  int save_spot_ = -1;
  size_t repeats_sent_ = 0;
  // What the flushes so far foresaw of those to come, forgotten where the
  // terminal or what may be sent to it changes.
  void forget() {
    repeats_.clear();
    plan_.reset();
    unplannable_.clear();
  }
  const Repeat* find_repeat(const FlushHistory::Changes& changes, const FlushHistory::Changes* foreseen) const;
  // After a flush sent anew from the state `r` holds: keeps it, if the
  // terminal was left as the changes say.
  void keep_repeat(Repeat r, const std::string& bytes);
  // The trials open, and the cells they wrote with what each was before.
  int trials_ = 0;
  // For the benchmark only: each flush in the fewest bytes it can take from
  // the terminal's state, whatever that leaves the flushes after: nothing
  // foreseen or weighed after it, the search by cells for up to
  // kMaxCellsAtFloor cells and without its limit on states.
  bool at_floor_ = false;
  static constexpr size_t kMaxCellsAtFloor = 16;
  // A beam's step weighing a run only for its bytes and the view it leaves:
  // the run's own cells, known from run_costs_, are not written.
  bool skip_run_cells_ = false;
  std::vector<std::pair<int, Cell>> written_;
};

}  // namespace pexhost
