// The edge's half both OSes share, over a screen and an OS half of the
// test's own: keys held as the PC's keyboard holds them and dropped with one
// beep, a screen too small for the PC's, the screen handed to a child and
// taken back, the way out, and the choices the OSes make. Built and run on
// Linux and, cross-built, under wine.
#include "platform/host/edge.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/text_console.h"
#include "platform/machine/keyboard.h"

namespace {

using pc::Micros;

// What the fake screen shows and what was done to it.
struct Shown {
  bool active = false;
  bool fits = true;
  bool too_small_note = false;
  bool gone = false;  // reads find it hung up
  int puts = 0, bells = 0, reads = 0, suspends = 0, resumes = 0, clears = 0;
  bool resumed_after_kill = false;
  std::deque<std::vector<std::uint8_t>> typing;  // what each read finds
  bool resize_with_next_read = false;
  std::vector<std::uint8_t> half_typed;  // settles at `due`
  Micros due = pc::kNever;
  std::string left_with;  // the first row of the last screen, as left
  host::Leaving how = host::Leaving::kNormally;
  bool left = false;
  bool has_input = true;  // keys are typed at it, and a wait can watch for them
  std::uint8_t cells[25][80] = {};
  bool input_waits() const { return gone || resize_with_next_read || !typing.empty(); }
};

// The sources of the fake OS, by their numbers.
constexpr std::intptr_t kScreenInput = 1;
constexpr std::intptr_t kOsOwn = 2;     // the OS half's own (a signal pipe), left out of brief waits
constexpr std::intptr_t kLineBytes = 3;  // the line's device, for bytes
constexpr std::intptr_t kLineRoom = 4;   // and for room

// One wait as the fake OS saw it.
struct Waited {
  Micros from = 0, until = 0;
  std::vector<std::intptr_t> sources;  // in the order added
  host::Woke woke = host::Woke::kTimedOut;
};

// The OS's wait over the test's clock: ready at once where a source is
// ready (`ready`), else over at its end, or cut short where the test says.
class FakeWaitSet final : public host::WaitSet {
 public:
  FakeWaitSet(Micros& clock, std::vector<Waited>& log, std::function<bool(std::intptr_t)>& ready, bool& cut_short)
      : clock_(clock), log_(log), ready_(ready), cut_short_(cut_short) {}
  void start(Micros now, Micros until) override { log_.push_back({.from = now, .until = until, .sources = {}}); }
  int add(host::Source source) override {
    log_.back().sources.push_back(source.os);
    return static_cast<int>(log_.back().sources.size()) - 1;
  }
  host::Woke wait() override {
    Waited& w = log_.back();
    if (std::exchange(cut_short_, false)) return w.woke = host::Woke::kCutShort;
    for (const std::intptr_t s : w.sources)
      if (ready_ && ready_(s)) return w.woke = host::Woke::kReady;
    if (w.until != pc::kNever) clock_ = std::max(clock_, w.until);
    return w.woke = host::Woke::kTimedOut;
  }
  bool ready(int slot) const override {
    return slot >= 0 && log_.back().woke == host::Woke::kReady && ready_(log_.back().sources[static_cast<std::size_t>(slot)]);
  }

 private:
  Micros& clock_;
  std::vector<Waited>& log_;
  std::function<bool(std::intptr_t)>& ready_;
  bool& cut_short_;
};

class FakeScreen final : public host::Screen {
 public:
  explicit FakeScreen(Shown& shown) : s_(shown) {}
  void start() override { s_.active = true; }
  bool active() const override { return s_.active; }
  void update_size() override {}
  bool fits() const override { return s_.fits; }
  void show_too_small() override { s_.too_small_note = true; }
  void clear() override {
    ++s_.clears;
    s_.too_small_note = false;
  }
  void ring_bell() override { ++s_.bells; }
  void put(int row, int column, std::uint8_t character, std::uint8_t) override {
    ++s_.puts;
    s_.cells[row][column] = character;
  }
  void place_cursor(int, int) override {}
  void flush() override {}
  bool read(Micros, host::ScreenEvents& events) override {
    ++s_.reads;
    if (s_.gone) return false;
    if (s_.resize_with_next_read) {
      s_.resize_with_next_read = false;
      events.resized();
    }
    while (!s_.typing.empty()) {
      events.typed(s_.typing.front());
      s_.typing.pop_front();
    }
    return true;
  }
  std::optional<host::Source> input_source() const override {
    if (!s_.has_input) return std::nullopt;
    return host::Source{.os = kScreenInput};
  }
  Micros keys_due() const override { return s_.due; }
  void settle(Micros now, host::ScreenEvents& events) override {
    if (now < s_.due) return;
    s_.due = pc::kNever;
    events.typed(s_.half_typed);
  }
  void suspend() override {
    ++s_.suspends;
    s_.active = false;
  }
  void resume(bool killed) override {
    ++s_.resumes;
    s_.active = true;
    s_.resumed_after_kill = killed;
  }
  void leave(const std::uint8_t* memory, host::Leaving how) override {
    s_.left = true;
    s_.how = how;
    s_.active = false;
    if (memory != nullptr)
      for (int c = 0; c < 80; ++c) s_.left_with += static_cast<char>(memory[2 * c]);
  }

 private:
  Shown& s_;
};

struct Exited {
  int code;
};

// The OS half's capture files: none made; where `replaced_kept` is set,
// the file made stands replaced and that is what the half kept.
class FakeCaptureFile final : public host::CaptureFile {
 public:
  explicit FakeCaptureFile(const std::optional<std::string>& replaced_kept) : replaced_kept_(replaced_kept) {}
  std::FILE* create(const char*) override { return nullptr; }
  bool check(const char*, std::string& kept, int& error) override {
    if (!replaced_kept_) return true;
    kept = *replaced_kept_;
    error = kept.empty() ? ENOSPC : 0;
    return false;
  }
  bool commit(std::FILE* file) override { return std::fflush(file) == 0; }

 private:
  const std::optional<std::string>& replaced_kept_;
};

class FakeEdge final : public host::HostEdge {
 public:
  FakeEdge(Shown& shown, host::EdgeChoices choices = {})
      : host::HostEdge(std::make_unique<FakeScreen>(shown),
                       std::make_unique<FakeWaitSet>(clock, waits, ready, cut_short),
                       std::make_unique<FakeCaptureFile>(replaced_kept), choices),
        shown_(shown) {
    ready = [this](std::intptr_t s) { return s == kScreenInput && shown_.input_waits(); };
  }

  Micros clock = 0;
  std::vector<Waited> waits;                // every wait, as the OS saw it
  std::function<bool(std::intptr_t)> ready;  // which sources are ready
  bool cut_short = false;                    // the next wait is cut short by a signal
  Micros limit = pc::kNever;                 // how long the OS half lets a wait last
  std::vector<host::Woke> after;             // what after_wait was told
  bool child_runs = false;
  bool child_starts = true;
  host::ChildEnd child_end;
  std::vector<std::string> said;

  Micros now() override { return clock; }
  void charge(Micros) override {}
  // A look at the screen, as a wait that watched it and found it ready
  // would look: read, what settles settles, a held-back draw is drawn. The
  // tests of the keys go by looks; those of the wait by waits.
  void look(Micros deadline) {
    clock = std::max(clock, std::min(deadline, screen().keys_due()));
    if (reading_) read_keys();
    settle_keys();
    display_.catch_up(clock);
  }
  // Where the capture file made stands replaced: what the OS half kept.
  std::optional<std::string> replaced_kept;
  using host::HostEdge::handle_resize;
  using host::HostEdge::watches_keys;

 private:
  Micros wait_limit(Micros t, Micros until) override { return limit == pc::kNever ? until : std::min(until, t + limit); }
  void add_sources(host::WaitSet& set, const WaitPlan& plan) override {
    if (!plan.brief) set.add({.os = kOsOwn});
  }
  void after_wait(const host::WaitSet&, host::Woke woke) override { after.push_back(woke); }
  void check() override {}
  bool run_child(const char*) override {
    child_runs = child_starts;
    return child_starts;
  }
  bool child_running() override { return child_runs; }
  host::ChildEnd end_child() override { return child_end; }
  void say_last(const std::string& line) override { said.push_back(line); }
  [[noreturn]] void exit_process(int code) override { throw Exited{code}; }

  Shown& shown_;
};

std::vector<std::uint8_t> keys(std::size_t n, std::uint8_t key = 'a') { return std::vector<std::uint8_t>(n, key); }

std::size_t drain(pc::KeyBuffer& buffer) {
  std::size_t n = 0;
  for (; !buffer.empty(); buffer.pop()) ++n;
  return n;
}

class Edge : public ::testing::Test {
 protected:
  void SetUp() override { edge.start(); }
  Shown shown;
  FakeEdge edge{shown};
  pc::KeyBuffer buffer;
  pc::TextConsole console;
};

TEST_F(Edge, KeysAreHeldAsThePcsKeyboardHoldsThemAndTheRestDroppedWithOneBeep) {
  shown.typing.push_back(keys(20));
  shown.typing.push_back({0, 0x48});  // an extended key is one keystroke
  edge.look(100);
  edge.pump_keys(buffer);
  EXPECT_EQ(drain(buffer), pc::KeyBuffer::kKeystrokes);
  EXPECT_EQ(shown.bells, 1) << "one beep for a run of dropped keys";

  shown.typing.push_back(keys(14));
  shown.typing.push_back({0, 0x48});
  edge.look(200);
  edge.pump_keys(buffer);
  EXPECT_EQ(buffer.size(), 16u) << "fourteen keys and an extended one fit";
  EXPECT_EQ(shown.bells, 1);
  // The buffer full, a key more is dropped where it would go in.
  shown.typing.push_back(keys(1));
  edge.look(300);
  edge.pump_keys(buffer);
  EXPECT_EQ(shown.bells, 2);
}

// Keys that come together (a paste, one look at the terminal) while the
// program waits for a key reach it whole, one at a time as it takes them,
// whether the terminal gives them in one piece or the console key by key;
// up to two readings' worth. The PC's bound still holds against keys typed
// while the program is busy, and against a key held down.
TEST_F(Edge, ABurstAtAProgramWaitingReachesItAsItTakesTheKeys) {
  const std::string burst = "1d010395310395\r2345C";  // twenty keys
  for (bool key_by_key : {false, true}) {
    SCOPED_TRACE(key_by_key ? "key by key" : "in one piece");
    if (key_by_key) {
      for (const char c : burst) shown.typing.push_back({static_cast<std::uint8_t>(c)});
    } else {
      shown.typing.push_back(std::vector<std::uint8_t>(burst.begin(), burst.end()));
    }
    edge.waiting_for_key();
    edge.clock += 100;
    edge.look(edge.clock);
    std::string taken;
    for (std::size_t i = 0; i < burst.size() + 2; ++i) {
      edge.pump_keys(buffer);
      EXPECT_LE(buffer.keystrokes(), 1u) << "handed over as it is taken";
      if (!buffer.empty()) taken += static_cast<char>(buffer.pop());
    }
    EXPECT_EQ(taken, burst);
    EXPECT_EQ(shown.bells, 0);
  }
  // More than two readings' worth: the rest is dropped, with one beep.
  shown.typing.push_back(keys(40));
  edge.waiting_for_key();
  edge.look(edge.clock += 100);
  std::size_t taken = 0;
  for (int i = 0; i < 50; ++i) {
    edge.pump_keys(buffer);
    taken += drain(buffer);
  }
  EXPECT_EQ(taken, 32u);
  EXPECT_EQ(shown.bells, 1);
}

TEST_F(Edge, KeysAtABusyProgramOrAKeyHeldDownKeepThePcsBound) {
  // Waiting, the program took a key; then it is busy while a key is held
  // down (one look, one key), and a burst comes on top.
  edge.waiting_for_key();
  shown.typing.push_back(keys(1));
  edge.look(edge.clock += 100);
  edge.pump_keys(buffer);
  ASSERT_EQ(drain(buffer), 1u);
  for (int i = 0; i < 30; ++i) {
    shown.typing.push_back(keys(1, 'r'));
    edge.look(edge.clock += 30);
    edge.pump_keys(buffer);
  }
  shown.typing.push_back(keys(20));
  edge.look(edge.clock += 30);
  edge.pump_keys(buffer);
  EXPECT_EQ(drain(buffer), pc::KeyBuffer::kKeystrokes);
  const int bells = shown.bells;
  EXPECT_GT(bells, 0);
  // Keys in the PC's buffer not yet taken: a burst the program waits for
  // meanwhile is held only as far as the buffer has room.
  shown.typing.push_back(keys(10));
  edge.look(edge.clock += 30);
  edge.pump_keys(buffer);
  edge.waiting_for_key();
  shown.typing.push_back(keys(10));
  edge.look(edge.clock += 30);
  edge.pump_keys(buffer);
  EXPECT_EQ(drain(buffer), pc::KeyBuffer::kKeystrokes);
  EXPECT_GT(shown.bells, bells);
}

TEST_F(Edge, AnEscapeHalfTypedSettlesAsAKeyWhenDue) {
  shown.half_typed = {27};
  shown.due = 50;
  edge.wait(pc::kNever);
  EXPECT_EQ(edge.now(), 50) << "the wait ends when the key settles";
  edge.pump_keys(buffer);
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_EQ(buffer.pop(), 27);
}

TEST_F(Edge, WhileTooSmallNothingIsDrawnAndKeysAreDroppedWithOneBeepThenAllIsDrawn) {
  console.write("menu");
  edge.present(console, true);
  const int drawn = shown.puts;
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(shown.cells[0][0], 'm');

  shown.fits = false;
  shown.resize_with_next_read = true;
  shown.typing.push_back(keys(3));
  edge.look(10);
  EXPECT_TRUE(shown.too_small_note);
  edge.pump_keys(buffer);
  EXPECT_TRUE(buffer.empty()) << "keys would act on windows nobody sees";
  EXPECT_EQ(shown.bells, 1);
  console.write("X");
  edge.present(console, true);
  EXPECT_EQ(shown.puts, drawn) << "nothing drawn under the note";

  shown.fits = true;
  edge.handle_resize();
  EXPECT_FALSE(shown.too_small_note);
  EXPECT_EQ(shown.cells[0][4], 'X');
  EXPECT_EQ(shown.puts, drawn + 80 * 25) << "the screen drawn in full once it fits";
  shown.typing.push_back(keys(2));
  edge.look(20);
  edge.pump_keys(buffer);
  EXPECT_EQ(buffer.size(), 2u);
}

TEST_F(Edge, TooSmallAtTheStartShowsTheNoteAtOnce) {
  Shown small;
  small.fits = false;
  FakeEdge other(small);
  other.start();
  EXPECT_TRUE(small.too_small_note);
  other.present(console, true);
  EXPECT_EQ(small.puts, 0);
}

TEST_F(Edge, AChildHasTheScreenToItselfAndAfterItAllIsDrawnAgain) {
  console.write("menu");
  edge.present(console, true);
  const int drawn = shown.puts;
  edge.child_end = {.status = 3, .killed = true};
  ASSERT_TRUE(edge.start_child("edit leitmemf.txt"));
  EXPECT_EQ(shown.suspends, 1);
  EXPECT_FALSE(edge.child_done());
  const int reads = shown.reads;
  shown.typing.push_back(keys(2));
  edge.look(100);
  edge.pump_keys(buffer);
  EXPECT_EQ(shown.reads, reads) << "the child's keys are its own";
  edge.child_runs = false;
  EXPECT_TRUE(edge.child_done());
  EXPECT_EQ(edge.finish_child(), 3);
  EXPECT_EQ(shown.resumes, 1);
  EXPECT_TRUE(shown.resumed_after_kill);
  EXPECT_EQ(shown.puts, drawn + 80 * 25);
}

TEST_F(Edge, AChildThatCannotStartGivesTheScreenBackAll) {
  edge.child_starts = false;
  edge.child_end = {.status = -1};
  EXPECT_FALSE(edge.start_child("edit"));
  EXPECT_TRUE(edge.child_done());
  EXPECT_EQ(edge.finish_child(), -1);
  EXPECT_TRUE(shown.active);
}

TEST_F(Edge, LeavingLeavesTheLastScreenAndThenSaysItsLine) {
  console.write("last screen");
  edge.present(console, true);
  edge.say_at_exit("leitmemf: leitmemf.txt is incomplete");
  try {
    edge.terminate(3);
    FAIL() << "terminate came back";
  } catch (const Exited& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_TRUE(shown.left);
  EXPECT_EQ(shown.how, host::Leaving::kNormally);
  EXPECT_EQ(shown.left_with.substr(0, 11), "last screen");
  EXPECT_EQ(edge.said, std::vector<std::string>{"leitmemf: leitmemf.txt is incomplete"});
}

// A capture file found replaced is told on standard error once the
// terminal is given back, before the program's own last line.
TEST_F(Edge, ACaptureFileFoundReplacedIsSaidAtTheEnd) {
  std::string kept;
  int error = 0;
  EXPECT_TRUE(edge.check_file("leitmemf.txt", kept, error));
  edge.replaced_kept = "leitmemf-AbCd1234.txt";
  EXPECT_FALSE(edge.check_file("leitmemf.txt", kept, error));
  EXPECT_EQ(kept, "leitmemf-AbCd1234.txt");
  edge.replaced_kept = "";
  EXPECT_FALSE(edge.check_file("leitmemf.txt", kept, error));
  EXPECT_TRUE(edge.said.empty()) << "said on the program's screen";
  edge.say_at_exit("leitmemf: its last line");
  EXPECT_THROW(edge.terminate(0), Exited);
  EXPECT_EQ(edge.said, (std::vector<std::string>{
                           "leitmemf: leitmemf.txt was replaced by someone else after the reading was written: the "
                           "reading is kept in leitmemf-AbCd1234.txt",
                           "leitmemf: leitmemf.txt was replaced by someone else after the reading was written: the "
                           "reading could not be kept (" + std::string(std::strerror(ENOSPC)) + ")",
                           "leitmemf: its last line"}));
}

TEST_F(Edge, ATerminalThatHungUpEndsTheProgramAsAHangUpWithoutWritingToIt) {
  shown.gone = true;
  try {
    edge.wait(10);
    FAIL() << "a hung-up terminal was read on";
  } catch (const Exited& e) {
    EXPECT_EQ(e.code, host::kHungUpStatus);
  }
  EXPECT_EQ(shown.how, host::Leaving::kGone);
}

// The OSes' one difference in asking for keys: how old the last look must
// be before an ask without a wait looks again.
// The rule both halves' waits follow: a brief wait soon after a look at
// the keys leaves them alone, any other wait watches them, and none does
// while a child has the screen.
TEST_F(Edge, ABriefWaitSoonAfterALookLeavesTheKeysAloneAndAnyOtherWatchesThem) {
  edge.clock = 100'000;
  edge.look(edge.clock);  // looks at the keys now
  const Micros t = edge.clock;
  const struct {
    Micros from, until;
    bool watched;
  } cases[] = {
      {t, t + 1'000, false},                                   // brief, just looked
      {t, t + host::kBriefWait - 1, false},                    // still brief
      {t, t + host::kBriefWait, true},                         // not brief
      {t, pc::kNever, true},                                   // no deadline
      {t + host::kKeyLook - 1, t + host::kKeyLook, false},     // brief, the look not yet old
      {t + host::kKeyLook, t + host::kKeyLook + 1'000, true},  // brief, the look old
  };
  for (const auto& c : cases)
    EXPECT_EQ(edge.watches_keys(c.from, c.until), c.watched) << "from +" << c.from - t << " until +" << c.until - t;
  ASSERT_TRUE(edge.start_child("edit leitmemf.txt"));
  EXPECT_FALSE(edge.watches_keys(t + host::kKeyLook, pc::kNever));
  edge.child_runs = false;
  edge.finish_child();
  EXPECT_TRUE(edge.watches_keys(t + host::kKeyLook, pc::kNever));
}

// --- the wait, the same on every OS, over the fake OS's wait set ---------------

// The device behind a line of the test's own, and what each wait asked of
// its port.
struct LineDevice {
  std::string bytes;   // what a read can take
  bool full = false;   // a byte sent is refused (the device's output is full)
  int reads = 0;
};

class WatchedPort final : public host::Port {
 public:
  explicit WatchedPort(LineDevice& device) : d_(device) {}
  bool open(const pc::LineSettings&, std::string&) override { return true; }
  bool modem_lines() const override { return false; }
  host::Read read(std::uint8_t* into, int room) override {
    ++d_.reads;
    host::Read r;
    for (; r.n < room && !d_.bytes.empty(); d_.bytes.erase(0, 1)) into[r.n++] = static_cast<std::uint8_t>(d_.bytes[0]);
    return r;
  }
  host::Outcome write(std::uint8_t) override { return d_.full ? host::Outcome::kNotNow : host::Outcome::kDone; }
  int watch(host::WaitSet& set, bool bytes, bool room) override {
    const int slot = bytes ? set.add({.os = kLineBytes}) : -1;
    if (room) set.add({.os = kLineRoom, .for_ = host::Source::For::kWriting});
    return slot;
  }
  host::Outcome drive(host::Pin, bool) override { return host::Outcome::kNotSupported; }
  host::Outcome modem_inputs(pc::ModemInputs&) override { return host::Outcome::kNotSupported; }
  host::Outcome apply(const pc::LineSettings&) override { return host::Outcome::kDone; }
  void close() override {}
  void drop() override {}

 private:
  LineDevice& d_;
};

// A host line on that device, its DTR and RTS up.
struct HostLineOn {
  explicit HostLineOn(LineDevice& device)
      : line(std::make_unique<host::HostLine>(std::make_unique<WatchedPort>(device), pc::LineSettings{},
                                              host::LineChoices{})) {
    line->set_outputs(true, true, 0);
  }
  std::unique_ptr<host::HostLine> line;
};

// Where a wait ends: at the earliest of the program's deadline, the keys
// due and the OS half's limit, and at a held-back draw only where more than
// a brief wait would be left after it. A draw due inside the last brief
// stretch of a wait is drawn when the wait ends: cutting the wait for it
// would wake the process twice in one delay(1).
TEST(EdgeWait, EndsAtTheEarliestOfItsTimesAndCutsNoBriefStretchForADraw) {
  constexpr Micros kDraw = display::Display::kBurstInterval;  // the held-back draw's time
  const struct {
    const char* name;
    Micros from, deadline;
    Micros keys_due = pc::kNever, limit = pc::kNever;
    Micros until;
  } cases[] = {
      {.name = "the deadline, before the draw", .from = 10, .deadline = 30'000, .until = 30'000},
      {.name = "the draw, before the deadline", .from = 10, .deadline = 200'000, .until = kDraw},
      {.name = "keys due first", .from = 10, .deadline = 200'000, .keys_due = 40'000, .until = 40'000},
      {.name = "the OS half's limit first", .from = 10, .deadline = 200'000, .limit = 20'000, .until = 20'010},
      {.name = "a brief wait with the draw inside: drawn at its end", .from = 47'000, .deadline = kDraw + 500,
       .until = kDraw + 500},
      {.name = "a brief stretch left after the draw: not cut", .from = kDraw - 3'000,
       .deadline = kDraw + host::kBriefWait - 1, .until = kDraw + host::kBriefWait - 1},
      {.name = "a whole brief wait left after the draw: cut there", .from = kDraw - 1'000,
       .deadline = kDraw + host::kBriefWait, .until = kDraw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shown shown;
    FakeEdge edge(shown);
    edge.start();
    pc::TextConsole console;
    console.write("a");
    edge.present(console, true);  // drawn at 0
    console.write("b");
    edge.clock = 10;
    edge.present(console, false);  // output in progress: held back until kDraw
    ASSERT_NE(shown.cells[0][1], 'b') << "drawn at once";
    shown.due = c.keys_due;
    edge.limit = c.limit;
    edge.clock = c.from;
    edge.wait(c.deadline);
    ASSERT_EQ(edge.waits.size(), 1u);
    EXPECT_EQ(edge.waits.back().until, c.until);
    EXPECT_EQ(shown.cells[0][1] == 'b', c.until >= kDraw) << "the draw due by the wait's end";
  }
}

// What a wait watches, and what each is told after it: the OS half's own
// sources and the screen's keys (in a brief wait, only once the last look
// is old), a line's device for bytes where the wait is as long as its look
// interval, and for room in every wait while the UART holds a byte. A line
// told that its wait saw bytes reads at once; one told that its wait saw
// nothing takes that for a look; one left out reads when its look is due.
TEST(EdgeWait, WatchesWhatItCannotDoWithoutAndTellsEachWhatCame) {
  const Micros look = 2 * pc::LineSettings{}.char_time();  // the line's quiet
  const struct {
    const char* name;
    Micros span;
    bool looked_just_now = true;  // the keys were looked at as the wait starts
    bool typed = false, bytes = false, full = false, cut_short = false;
    std::vector<std::intptr_t> sources;
    host::Woke woke;
    bool keys_read = false, line_reads = false;
    Micros later = 0;  // how long after the wait the line is asked for bytes
  } cases[] = {
      {.name = "brief, soon after a look: nothing watched", .span = 1'000, .typed = true, .bytes = true,
       .sources = {}, .woke = host::Woke::kTimedOut},
      {.name = "as long as the line's quiet: its device", .span = look, .bytes = true, .sources = {kLineBytes},
       .woke = host::Woke::kReady, .line_reads = true},
      {.name = "long: everything, keys typed", .span = 50'000, .typed = true,
       .sources = {kOsOwn, kScreenInput, kLineBytes}, .woke = host::Woke::kReady, .keys_read = true},
      {.name = "long: nothing came, which stands for the line's look", .span = 50'000,
       .sources = {kOsOwn, kScreenInput, kLineBytes}, .woke = host::Woke::kTimedOut},
      {.name = "brief, the last look old: the keys", .span = 1'000, .looked_just_now = false,
       .sources = {kScreenInput}, .woke = host::Woke::kTimedOut},
      {.name = "brief, a byte held for sending: the device", .span = 1'000, .full = true,
       .sources = {kLineBytes, kLineRoom}, .woke = host::Woke::kTimedOut},
      {.name = "cut short by a signal: nothing read, the line left out (it reads at its look)", .span = 50'000,
       .typed = true, .bytes = true, .cut_short = true, .sources = {kOsOwn, kScreenInput, kLineBytes},
       .woke = host::Woke::kCutShort, .line_reads = true, .later = look},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shown shown;
    FakeEdge edge(shown);
    edge.start();
    LineDevice device;
    HostLineOn line(device);
    edge.watch(*line.line);
    edge.ready = [&](std::intptr_t s) {
      return (s == kScreenInput && shown.input_waits()) || (s == kLineBytes && !device.bytes.empty());
    };
    edge.look(c.looked_just_now ? 101'000 : 101'000 - host::kKeyLook);
    std::uint8_t buf[16];
    EXPECT_EQ(line.line->receive(buf, 16, 100'000), 0);  // the line's look at 100'000 finds nothing
    device.full = c.full;
    if (c.full) {
      EXPECT_FALSE(line.line->transmit('x', 100'000));
    }
    edge.clock = 101'000;
    if (c.typed) shown.typing.push_back(keys(1));
    device.bytes = c.bytes ? "b" : "";
    edge.cut_short = c.cut_short;
    const int reads = shown.reads, device_reads = device.reads;

    edge.wait(edge.clock + c.span);
    ASSERT_EQ(edge.waits.size(), 1u);
    EXPECT_EQ(edge.waits.back().sources, c.sources);
    EXPECT_EQ(edge.waits.back().woke, c.woke);
    EXPECT_EQ(edge.after, std::vector<host::Woke>{c.woke}) << "the OS half told how the wait ended";
    EXPECT_EQ(shown.reads - reads, c.keys_read ? 1 : 0);
    line.line->receive(buf, 16, edge.clock + c.later);
    EXPECT_EQ(device.reads > device_reads, c.line_reads) << "the line read after the wait";
  }
}

TEST(EdgeChoices, AnAskWithoutAWaitLooksOnceTheLastLookIsTheChosenLatencyOld) {
  for (const Micros latency : {Micros{4'000}, Micros{8'000}}) {
    Shown shown;
    FakeEdge edge(shown, {.key_latency = latency});
    edge.start();
    pc::KeyBuffer buffer;
    edge.look(0);  // a look at 0
    auto reads_after_asks = [&](Micros at) {
      edge.clock = at;
      const int before = shown.reads;
      for (int i = 0; i < display::KeyLooks::kAsksPerClock; ++i) edge.pump_keys(buffer);
      return shown.reads - before;
    };
    EXPECT_EQ(reads_after_asks(latency - 1), 0) << latency;
    EXPECT_EQ(reads_after_asks(latency), 1) << latency;
  }
}

}  // namespace
