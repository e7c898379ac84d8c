// What plays the host of a channel, as a character backend: a pty's
// master (pty_host.h), a TCP port (tcp_host.h), or a script
// (script_host.h). Each owns its whole life: it opens from its setting,
// names itself for the console, waits for a client when asked, gives the
// host's next event, takes the design's bytes, delivers the tail at exit
// and says at exit what it has to say. The channel keeps the one it uses
// and asks it nothing about its kind. Made once per opening on the heap
// (make_host()) and never destroyed: a replaced host side is closed and
// stays allocated, so no virtual destructor is needed.
#pragma once

#include <new>

#include <stdlib.h>

#include "channel/console.h"

namespace vpi_pty {

// What a channel's event poll gives besides a byte (0 to 255): no_event,
// break_begins ... run_ends (see the table).
#define PTY_EVENT(name, hdl_name, value) constexpr int name = value;
#include "channel/line_codes.def"
#undef PTY_EVENT

// The environment variables that give a channel's DTR and RTS at the
// start ("1": asserted), for a console server that starts a simulation
// while its client holds them: the design sees them asserted from its
// first clock, with no edge. Bit 0 of modem_lines_at_start(): DTR
// asserted at the start; bit 1: RTS.
extern const char dtr_variable[], rts_variable[];
int modem_lines_at_start();

class HostSide {
 public:
  // How the console names it: the slave's path, the address it serves,
  // "script PATH".
  virtual const char *name() const { return ""; }
  // Why a symlink cannot lead to it, for the console; null when it can
  // (a pty's slave).
  virtual const char *why_no_link() const { return "it has no device to point at"; }
  // Holds the simulation until a host program or client is there, or for
  // `seconds` counted from `start_ms` (CLOCK_MONOTONIC), saying on the
  // console what it waits for and what came of it. Returns whether one
  // came; a host that is there from the start returns true at once.
  virtual bool wait_for_client(int seconds, long start_ms, print_fn print) {
    (void)seconds, (void)start_ms, (void)print;
    return false;
  }

  // The host's next byte or event, without waiting; no_event for none.
  virtual int read_event() { return no_event; }
  // One byte of the design's for the host, without waiting. Returns false
  // when it was dropped.
  virtual bool send_byte(unsigned char) { return false; }
  // Whether a byte sent now would be taken.
  virtual bool can_send() { return false; }
  // Said once, at the first byte dropped: why bytes are dropped.
  virtual void say_dropping(print_fn print) const { (void)print; }

  // Whether the host lives in simulation time (a script): it is read at
  // every poll, not paced in wall time, and is given the time before
  // each poll (set_time()). A host that answers from outside the
  // simulation is read again only after a while.
  virtual bool in_simulation_time() const { return false; }
  // The simulation time in seconds and the bridge's clock count;
  // `time_stands` once time stays 0 past the first clock.
  virtual void set_time(double seconds, unsigned long clocks, bool time_stands) {
    (void)seconds, (void)clocks, (void)time_stands;
  }
  // The bridge's frame and whether the design takes bytes, for a host
  // that tells its client (RFC 2217).
  virtual void set_line_format(int data_bits, int parity, int stop_bits) {
    (void)data_bits, (void)parity, (void)stop_bits;
  }
  virtual void set_design_ready(bool ready) { (void)ready; }
  // Who sends the BREAKs and line changes, for the console: "client",
  // "script".
  virtual const char *sender() const { return "client"; }

  // Whether nothing is left that the run must wait for, and the host's
  // verdict as an exit status (a script's; 0 for the others).
  virtual bool done() const { return true; }
  virtual int status() const { return 0; }

  // At exit: what is owed to the host, delivered without blocking; true
  // while that goes on, *progress set when it moved.
  virtual void prepare_tail() {}
  virtual bool step_tail(bool *progress) {
    (void)progress;
    return false;
  }
  // At exit, after the tail: what a host that did not end says of where
  // it stood (a script the run cut short). Returns whether that fails
  // the run.
  virtual bool report(print_fn print) const {
    (void)print;
    return false;
  }
  // Stops serving: another host side replaces this one (a further
  // $pty_init). What it holds open may stay open, unused.
  virtual void close() {}

 protected:
  ~HostSide() = default;
};

// An object of kind T (a host side, a channel), made with calloc and
// placement new: nothing from libstdc++, whose operator new the VPI module
// must not need. Never destroyed. Null when memory is out.
template <typename T>
T *make_object() {
  void *memory = calloc(1, sizeof(T));
  return memory ? new (memory) T() : nullptr;
}

}  // namespace vpi_pty
