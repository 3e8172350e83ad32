// The edge of a hosted PC, the half every host shares: the screen shown
// through the display diff (bursts paced), a terminal or console too small
// for the PC's screen, keys handed to the keyboard buffer as the PC's
// keyboard does, the terminal given to a child program and taken back, and
// the way out with the last screen left in view. It holds its terminal or
// console as a host::Screen.
//
// The wait is here too, the same on every OS (HostEdge::wait): how long it
// lasts, what a brief one leaves out, and what is told after it. The OS half
// gives only the set it waits on (wait_set.h) and its own sources in it.
//
// The OS half derives from it and gives it the rest: the clock, its own
// sources in the wait (signals or the console's control handler, a child),
// what the OS tells the program (check: signals, the console closed), the
// child process and the capture file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/key_looks.h"
#include "platform/host/host_line.h"
#include "platform/host/capture_file.h"
#include "platform/host/screen.h"
#include "platform/host/wait_set.h"
#include "platform/machine/edge.h"
#include "platform/machine/keyboard.h"

namespace host {

// A wait shorter than kBriefWait is brief (the program's delay(1) loop). A
// brief wait looks at the terminal or console only once the last look is
// kKeyLook old: in a run of them a key is seen within that, well inside a
// frame of the display, and only one brief wait in sixteen pays for the
// look. A longer wait always watches it, and sees a key at once.
inline constexpr pc::Micros kBriefWait = 4'000;
inline constexpr pc::Micros kKeyLook = 16'000;
// The machine's clock may fall this far behind the host's in its short
// sleeps (pc::Edge::slack): the program's delay(1) loop wakes the host every
// other millisecond instead of every one, and nothing the program measures
// moves by more than this. Well inside what a line's bytes wait for a look
// (two or three character times) and a key for the screen's look
// (kKeyLook).
inline constexpr pc::Micros kClockSlack = 1'000;
// How far it may fall behind in a polling run (pc::Edge::polling_slack):
// the program's delay(1) loop, waiting for its receive handler. A wait
// there lasts until the line's next look while bytes flow (two FIFO's
// worth, HostLine::kLookChars: at 9600 baud some 29 ms), the first byte
// after a silence, a key, or this; the machine then runs the loop's
// milliseconds through, each still a millisecond on its clock, and every
// byte reaches the UART when it came. So a capture wakes the host once for
// two FIFO's worth, and what the program measures (the first byte of a
// reply, the character time-out, 100 ms of silence) comes out as before.
// The program's own end of such a wait (no byte in 100 ms) shows at most
// this late, inside a frame of the screen.
inline constexpr pc::Micros kPollingSlack = 32'000;

// Where the OSes' edges differ, each choice named.
struct EdgeChoices {
  // An ask for keys without a wait (kbhit, and a capture's every byte)
  // looks at the terminal itself only once the last look is this old: the
  // waits look often enough. A Linux edge looks after 2 * kKeyLook, a
  // Windows edge (whose every look at the console's handle is cheap) after
  // kKeyLook.
  pc::Micros key_latency = kKeyLook;
};

// How a child program ended, as the OS half tells it.
struct ChildEnd {
  int status = -1;      // what finish_child gives: -1 when nothing could start
  bool killed = false;  // a signal ended it (it left its terminal modes on)
};

// The status of a program whose terminal hung up or whose console went
// away: 128 plus SIGHUP, as on Linux.
constexpr int kHungUpStatus = 128 + 1;

// The line that says the capture file `name` was found replaced
// (pc::Edge::check_file), and where its reading is kept or why it is not.
std::string replaced_line(const std::string& name, const std::string& kept, int error);

class HostEdge : public pc::Edge, private ScreenEvents {
 public:
  // `waits`: the OS half's set, which every wait of this edge waits on.
  HostEdge(std::unique_ptr<Screen> screen, std::unique_ptr<WaitSet> waits, std::unique_ptr<CaptureFile> capture,
           EdgeChoices choices);
  ~HostEdge() override;
  HostEdge(const HostEdge&) = delete;
  HostEdge& operator=(const HostEdge&) = delete;

  // Takes the terminal or console. Throws std::runtime_error when it cannot.
  void start();
  // Gives it back without a word, for a failure on the way out.
  void restore();

  // A line whose device this edge's waits watch, from now on. The line is
  // the machine's (attached to it); the machine is made after this edge and
  // goes before it, and only the machine's calls bring this edge to wait.
  void watch(HostLine& line) { lines_.push_back({.line = &line}); }

  // Sleeps until the earliest of `deadline`, the screen's keys due and the
  // display's next draw, or until something watched comes: the screen's
  // keys, the lines' devices as each asks, the OS half's own sources.
  void wait(pc::Micros deadline) final;
  void pump_keys(pc::KeyBuffer& keys) override;
  pc::Micros slack() const override { return kClockSlack; }
  pc::Micros polling_slack() const override { return kPollingSlack; }
  // The wait, told that it may leave the machine behind.
  void wait_behind(pc::Micros latest) override {
    behind_ = true;
    wait(latest);
    behind_ = false;
  }
  void waiting_for_key() override {
    program_waits_ = true;
    screen_->waiting_for_key();
  }
  void present(const pc::TextConsole& console, bool complete) override;
  // The child has the terminal to itself: this edge stops reading it and
  // gives it back in its normal mode; it takes it back and draws it all
  // again once the child is finished.
  bool start_child(const char* command) override;
  bool child_done() override;
  int finish_child() override;
  [[noreturn]] void terminate(int code) override {
    leave(code, ending_from_outside_ ? outside_how_ : Leaving::kNormally);
  }
  // The OS half's file, or the stand-in's where nobody is at the screen.
  std::FILE* create_file(const char* name) final;
  // The OS half's check, or the stand-in's; a file found replaced is told
  // on standard error too, as the process ends.
  bool check_file(const char* name, std::string& kept, int& error) final;
  // Written out onto the disk, as the OS half does it.
  bool commit_file(std::FILE* file) final;
  void say_at_exit(std::string line) override { said_at_exit_ = std::move(line); }

 protected:
  // --- the OS half ---
  // Acts on what the OS has said meanwhile (a signal, the console closed);
  // may leave. Called on every call of the machine's that passes here.
  virtual void check() = 0;
  // The screen was taken (handlers go in now), or given back by restore().
  virtual void taken() {}
  virtual void given_back() {}
  // The child process: started through the host's command interpreter
  // (false: it could not be), done, and its end once done.
  virtual bool run_child(const char* command) = 0;
  virtual bool child_running() = 0;
  virtual ChildEnd end_child() = 0;
  // First thing on the way out.
  virtual void leaving() {}
  // One line on standard error, the program's last words.
  virtual void say_last(const std::string& line) = 0;
  [[noreturn]] virtual void exit_process(int code) { std::exit(code); }
  // Whether nobody is at the screen: an unattended reading's stand-in has it.
  bool unattended() const { return stand_in_ != nullptr; }

  // --- the OS half's part in a wait ---
  // What the wait under way is: `brief` when it is shorter than
  // kBriefWait, `keys` when it watches the screen's input.
  struct WaitPlan {
    bool brief = false, keys = false;
  };
  // Ends a wait from `t` sooner than `until` where the OS half must look at
  // something that tells it nothing in the wait (a child without a process
  // descriptor, the console window's size).
  virtual pc::Micros wait_limit(pc::Micros, pc::Micros until) { return until; }
  // Adds the OS half's own sources to the wait (its signals, a child's end),
  // before the screen's input and the lines.
  virtual void add_sources(WaitSet& set, const WaitPlan& plan) = 0;
  // Acts on what the wait saw of them (a signal, the console closed): may
  // leave. After the lines are told, before the keys are read.
  virtual void after_wait(const WaitSet& set, Woke woke) = 0;
  // A wait watched the screen's keys and none came (at `now`).
  virtual void keys_quiet(pc::Micros) {}

  // Reads what the screen has been typed, now.
  void read_keys();
  // Whether a wait from `t` to `until` watches the screen's keys: always
  // while they are read, but a brief wait soon after a look.
  bool watches_keys(pc::Micros t, pc::Micros until) const {
    return reading_ && !(until != pc::kNever && until - t < kBriefWait && looks_.looked_within(t, kKeyLook));
  }
  // Keys that settle by themselves once due, if due (by `t`, the time now).
  void settle_keys();
  void settle_keys_at(pc::Micros t);
  // The screen's size changed.
  void handle_resize();
  [[noreturn]] void leave(int code, Leaving how);
  // Asked from outside to end (a signal, the terminal hung up, the console
  // closed), with `code`: the program says what it leaves, as any of its
  // ends does, with `cause` at the start of its line, and the process ends
  // with `code`. While the program goes its way out, asked again, it does
  // nothing.
  void end_from_outside(int code, std::string cause, Leaving how);
  Screen& screen() { return *screen_; }
  // The screen was ours when the child started.
  bool had_screen() const { return had_screen_; }

  display::Display display_;
  // When the terminal was last looked at for keys.
  display::KeyLooks looks_;
  bool started_ = false;
  bool reading_ = false;  // the screen's keys are read (not while a child has it)

 private:
  // ScreenEvents
  void typed(std::span<const std::uint8_t> codes) override;
  // A look at what was typed begins: whether its keys may be a burst.
  void begin_look();
  void resized() override { handle_resize(); }
  void beep_if_dropped();

  // A line as the wait under way watches it.
  struct LineWait {
    HostLine* line = nullptr;
    int slot = -1;          // what tells of its bytes
    HostLine::WaitRequest asked{};  // what it asked of the wait
    bool bytes = false;     // the wait watches it for bytes
    bool left_out = false;  // the wait is too brief for it
  };

  std::unique_ptr<Screen> screen_;
  std::unique_ptr<WaitSet> waits_;
  std::unique_ptr<CaptureFile> capture_;  // the OS half's capture files
  std::vector<LineWait> lines_;  // watched in every wait; not owned
  StandIn* stand_in_;  // the screen's, where nobody is at it; else null
  bool keyboard_;      // keys are typed at the screen
  EdgeChoices choices_;
  // Keystrokes read, not yet handed over. Keys read together in one look
  // while the program waits for a key, with every key before them taken (a
  // paste, a terminal's burst), are held together, up to kBurst, and handed
  // over one at a time as the program takes them, as a typist's would be;
  // others are held only while they and the PC's buffer have no more than
  // it holds, 15, so that a stuck key or keys typed at a busy program cost
  // no memory and no time. A key past that is dropped, as the PC drops it,
  // and so is a key typed while the note that the screen is too small
  // covers it (it would act on windows nobody sees); the terminal beeps
  // once for a run of them.
  static constexpr std::size_t kBurst = 32;
  pc::KeyRing<kBurst> typed_;
  bool one_at_a_time_ = false;  // typed_ holds a burst, handed over as it is taken
  bool look_takes_burst_ = false;  // the keys of the present look may be a burst
  bool program_waits_ = false;  // the program waits for a key and has not been given one since
  const pc::KeyBuffer* pc_keys_ = nullptr;  // the PC's buffer, once keys were first handed to it
  bool dropped_ = false;
  bool behind_ = false;
  bool too_small_ = false;
  bool had_screen_ = false;
  std::string said_at_exit_;
  std::uint64_t scrolled_seen_ = 0;  // the console's rows scrolled out, told the screen
  bool ending_from_outside_ = false;
  std::string outside_cause_;
  Leaving outside_how_ = Leaving::kNormally;
  std::vector<std::string> said_before_;  // lines said before it, in order
};

}  // namespace host
