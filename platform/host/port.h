// A host's serial device as the host line (host_line.h) uses it: the OS's
// primitives and nothing else. Opening it under its name (again, after it
// vanished), reading what has come, writing, its modem lines, its settings,
// giving it back. What any of it means for the PC's line (a dead device,
// lines it does not have, flow control, what was lost) is the host line's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/wait_set.h"
#include "platform/machine/line.h"

namespace host {

// What a call on the port came to.
enum class Outcome {
  kDone,
  kNotNow,        // the device cannot take it now (its output is full)
  kNotSupported,  // the device has no such thing (no modem lines)
  kFailed,        // the device refused and is as it was
  kGone,          // the device has vanished (an adapter pulled out)
};

// What a read gave.
struct Read {
  int n = 0;          // bytes put into the caller's buffer
  bool lost = false;  // the driver reports received bytes lost (an overrun, a framing error)
  bool gone = false;  // the device has vanished; the n bytes came before
};

enum class Pin { kDtr, kRts };

class Port {
 public:
  virtual ~Port() = default;

  // Opens the device under its name, raw, with `settings`, its own settings
  // kept to give back. On failure gives false and one line in `error` that
  // names the device.
  virtual bool open(const pc::LineSettings& settings, std::string& error) = 0;
  // Whether the device just opened may have modem lines (false: a device
  // known to have none, a pseudo-terminal).
  virtual bool modem_lines() const = 0;

  // Moves what has come from the device, up to `room` bytes, into `into`.
  // Never waits.
  virtual Read read(std::uint8_t* into, int room) = 0;
  // One byte out: kDone, kNotNow, kGone.
  virtual Outcome write(std::uint8_t byte) = 0;
  // Lets writes under way finish: kGone when the device went meanwhile.
  virtual Outcome progress() { return Outcome::kDone; }

  // The coming wait watches the device for bytes (`bytes`) and for room for
  // a byte (`room`): the port adds to `set` the sources that tell of them
  // (and of anything of its own under way that the wait must not sleep
  // through) and gives the slot that tells of bytes, -1 for none. Asked
  // before every wait while the device is open, with neither where the wait
  // goes without it.
  virtual int watch(WaitSet& set, bool bytes, bool room) = 0;
  // After that wait, `slot` as watch gave it: whether bytes came, or the
  // device hung up.
  virtual bool came(const WaitSet& set, int slot) const { return set.ready(slot); }

  virtual Outcome drive(Pin pin, bool on) = 0;
  virtual Outcome modem_inputs(pc::ModemInputs& into) = 0;
  // kFailed: the device does not take these settings and keeps its own.
  virtual Outcome apply(const pc::LineSettings& settings) = 0;

  // A port whose device the OS's list of ports names anew at every open (a
  // Windows menu port: the first serial ports the system lists, whichever
  // adapters are plugged in now). One that does not open is looked for
  // again, as a vanished device is, and sooner once the list has changed.
  virtual bool follows_listing() const { return false; }
  // Whether the list may have changed since the port last tried to open.
  virtual bool listing_changed() { return false; }

  // Gives the device its own settings back and closes it.
  virtual void close() = 0;
  // The device has vanished: lets go of it (nothing to give back).
  virtual void drop() = 0;
};

}  // namespace host
