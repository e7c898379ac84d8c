// The pty byte channel: one raw pseudo-terminal pair per process, shared by
// the simulator front ends (the VPI module for Icarus, the DPI-C library for
// Verilator). Everything here is private to the module that links it in.
#pragma once

namespace pty_channel {

// Where the slave's path is written when the testbench names no file.
extern const char default_slave_path_file[];

// Prints one console line (newline included) and flushes it.
using print_fn = void (*)(const char *line);

// Opens a new raw pair, makes the master non-blocking, prints the slave's
// path and writes it into `slave_path_file` (null: the default; cut to 255
// characters). An earlier pair stays open but is no longer used. Returns
// false, after printing the failure line, when no pair can be opened; the
// earlier pair, if any, then stays in use.
bool open(const char *slave_path_file, print_fn print);

// Takes one byte the host has written, without waiting. Returns false, with
// *byte 0, when none is waiting or no pair is open.
bool poll_read(unsigned char *byte);

// Writes one byte for the host, without waiting. A byte the pty cannot take
// at once, or sent while no pair is open, is dropped.
void send_byte(unsigned char byte);

}  // namespace pty_channel
