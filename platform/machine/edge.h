// The edge of the PC model: what differs between the emulated PC of the tests
// (virtual clock, key script, screen in memory) and the hosted one an
// operator runs (real clock, the terminal, the real shell).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/machine/line.h"
#include "platform/machine/time.h"

namespace pc {

class TextConsole;
class KeyBuffer;

class Edge {
 public:
  virtual ~Edge() = default;

  virtual Micros now() = 0;
  // Whether now() is cheap enough to read on every platform call. A real
  // clock is read on every few calls and on every wait instead.
  virtual bool cheap_clock() const { return false; }
  // How far the machine's clock may fall behind now() in a short sleep
  // (0: never). A sleep no longer than this then ends this much after its
  // deadline on the edge's clock, and the machine's clock stands at the
  // deadline: the sleeps that follow, up to what the edge's clock has
  // reached, end without a wait. The program's delay(1) loop then wakes
  // the host once for several of its milliseconds, each of them still a
  // millisecond on the machine's clock; what comes from outside is seen by
  // the machine at most this much early on its own clock, and what the
  // program does reaches the outside at most this much late.
  virtual Micros slack() const { return 0; }
  // How far the machine's clock may fall behind now() in a sleep of a
  // polling run: delay() with interrupts on and nothing to send, the program
  // only watching its memory for what the receive handler stores. Nothing
  // outside can tell the machine is behind there: every byte still reaches
  // the UART at the moment of the machine's clock it came on the edge's
  // (the line holds it until then), and the machine catches up before
  // anything of the program's reaches the outside (a byte sent, a modem
  // line, a child program). Such a sleep waits in wait_behind. Where this
  // is no more than slack(), the machine never runs behind further.
  virtual Micros polling_slack() const { return slack(); }
  // Every platform call costs a little time, so that polling loops advance.
  // The emulated clock moves by `us`; the real clock needs no help.
  virtual void charge(Micros us) = 0;
  // Sleep until `deadline` or until something may have happened: a key, a
  // line of the edge's own reporting news, the child program ending.
  // `deadline` already takes in every event the machine has scheduled;
  // kNever means none. How it sleeps is the edge's alone: the Linux edge
  // polls the terminal, its lines' devices and the child, the emulated edge
  // jumps its clock (with nothing scheduled, no key and no child's end to
  // come it ends the run with a report instead of hanging).
  virtual void wait(Micros deadline) = 0;
  // The wait of a sleep of a polling run (polling_slack): it may sleep on
  // until `latest`, and need end sooner only for what the program would
  // notice: a key, or what changes the UART (a FIFO's worth of bytes, the
  // first byte after a silence). The lines hold what they read until the
  // machine's clock reaches when it came.
  virtual void wait_behind(Micros latest) { wait(latest); }
  // Hands over the keys typed so far, as DOS key codes.
  virtual void pump_keys(KeyBuffer& keys) = 0;
  // The program may be waiting for a key: the next key of a script that
  // waits for that may become due. Called on every blocking getch and on
  // every polling kbhit that found nothing.
  virtual void waiting_for_key() {}
  // Shows the screen. With `complete` false (output in progress) the edge may
  // coalesce; with `complete` true (the program waits) all must be drawn.
  virtual void present(const TextConsole& console, bool complete) = 0;
  // A child program: the command line run through the host's command
  // interpreter, the terminal (or console) handed over to it for as long as
  // it runs. The machine goes on serving its lines meanwhile, as the PC
  // serves its interrupts under a DOS child program: it waits in wait(),
  // which also ends when the child does, until child_done().
  // start_child hands the terminal over and starts the child; false when
  // nothing could be started. finish_child follows every start_child,
  // started or not, once the child is done: it takes the terminal back,
  // draws the screen again and gives the child's exit status, or -1 when
  // nothing could be started.
  virtual bool start_child(const char* command) = 0;
  virtual bool child_done() = 0;
  virtual int finish_child() = 0;
  [[noreturn]] virtual void terminate(int code) = 0;
  // Creates a file for binary writing, or empties a regular file of that
  // name; anything else in its place is left alone and nullptr given.
  virtual std::FILE* create_file(const char* name) = 0;
  // Writes `file` out onto stable storage: false when it could not be. An
  // edge without a disk of its own only hands the buffer over.
  virtual bool commit_file(std::FILE* file) { return std::fflush(file) == 0; }
  // Whether `name`, made by the last create_file, still names the file it
  // made; where it does not, what was written is kept under a new name
  // (`kept`), or `kept` is empty and `error` (an errno) says why it is not.
  virtual bool check_file(const char* name, std::string& kept, int& error) = 0;
  // One line to say on the standard error when the process ends, after the
  // terminal is given back (the emulated edge keeps it for the test).
  virtual void say_at_exit(std::string line) = 0;

  // Asked from outside to end with `code` (a signal, the console closed):
  // the machine runs the program's Ctrl-Break handler (vector 23h) where
  // the program put one, and that ends the program its own way, with
  // `code` as its status. Comes back where there is none: the edge then
  // ends the process itself. The machine sets what it calls.
  void break_program(int code) {
    if (on_break_) on_break_(code);
  }
  void set_on_break(std::function<void(int)> on_break) { on_break_ = std::move(on_break); }

 private:
  std::function<void(int)> on_break_;
};

}  // namespace pc
