// The DPI library's calls that only hdl/pty_uart.v makes, under Verilator,
// through $c: a bridge's strings kept at its start, the channel opened at
// its first clock, and the paced event poll (pty_poll_event_paced_on),
// its result packed as one integer. Not installed: a testbench of its own
// uses pty_dpi.h's calls.
#pragma once

#include "pty_dpi.h"

extern "C" {

int pty_bridge_request(const char *path_file, const char *link, const char *label,
                       const char *tcp, const char *log_file);
void pty_bridge_script(int request, const char *script);
int pty_bridge_open(int request);
int pty_bridge_has_transcript(int request);
int pty_bridge_poll(int chan);
// The bridge's console mirror and verdict texts, at the start.
void pty_bridge_console(int request, int mirror, const char *pass_text, const char *fail_text);
// pty_send_byte_on; 262 (the run_ends event) when the byte ended a line
// that gives the verdict, else 0.
int pty_bridge_send_on(int chan, char value);

}  // extern "C"
