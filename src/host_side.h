// What plays the host of a channel, as a character backend: a pty's
// master (the channel's own), a TCP port (tcp_host.h), or a script
// (script_host.h). The channel asks it for the host's next event, hands it
// the design's bytes, and at exit delivers the tail through it. Members,
// never made on the heap: no virtual destructor.
#pragma once

namespace pty_channel {

// What a channel's event poll gives besides a byte (0 to 255): nothing
// waiting, or the edges of a BREAK the host sent. A BREAK always ends
// before the next byte: bytes are never sent during one.
constexpr int no_event = -1, break_begins = 256, break_ends = 257;
// A change of the host's DTR or RTS (a USB-serial adapter's DTR# and RTS#
// pins: asserted is low), in its place among the bytes and BREAKs.
constexpr int dtr_asserted = 258, dtr_released = 259, rts_asserted = 260, rts_released = 261;
// The host ends the run: its verdict is the exit status, set already (a
// script that passed or failed). A bridge finishes the simulation.
constexpr int run_ends = 262;

class HostSide {
 public:
  // The host's next byte or event, without waiting; no_event for none.
  virtual int read_event() { return no_event; }
  // One byte of the design's for the host, without waiting. Returns false
  // when it was dropped.
  virtual bool send_byte(unsigned char) { return false; }
  // Whether a byte sent now would be taken.
  virtual bool can_send() { return false; }
  // Whether idle polls are paced in wall time: a host that answers from
  // outside the simulation is read again only after a while; one that
  // lives in simulation time (a script) is read at every poll.
  virtual bool paced() const { return true; }
  // At exit: what is owed to the host, delivered without blocking; true
  // while that goes on, *progress set when it moved.
  virtual void prepare_tail() {}
  virtual bool step_tail(bool *) { return false; }

 protected:
  ~HostSide() = default;
};

}  // namespace pty_channel
