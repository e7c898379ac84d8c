/* pty_dpi.h: the pty channel's DPI-C functions, for C and C++ code that
 * calls them directly (a testbench's own main, say) and to check the
 * library against. hdl/pty_dpi.vh imports the same functions into Verilog.
 * Link with libpty_dpi.a. Strings are NUL-terminated; "" means none.
 * Nothing here waits but the two wait_host functions. */
#ifndef PTY_DPI_H
#define PTY_DPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* The $pty_init channel. */
void pty_init(const char *path_file); /* "" writes no slave-path file */
void pty_init_default(void);          /* the default slave-path file */
void pty_poll_read(char *byte, unsigned char *valid);
void pty_send_byte(char value);
void pty_wait_host(int seconds);
int pty_can_send(void);

/* Numbered channels: 1, 2, 3... in the order opened; 0 when none opened. */
int pty_open(const char *path_file, const char *link, const char *label);
/* The same on a TCP port, tcp "[telnet:][HOST:]PORT[,takeover]"; "" opens a pty. */
int pty_open_tcp(const char *path_file, const char *link, const char *label, const char *tcp);
void pty_poll_read_on(int chan, char *byte, unsigned char *valid);
void pty_poll_read_paced_on(int chan, char *byte, unsigned char *valid);
void pty_send_byte_on(int chan, char value);
void pty_wait_host_on(int chan, int seconds);
void pty_wait_host_since_open_on(int chan, int seconds);
int pty_can_send_on(int chan);
int pty_transcript_on(int chan, const char *path);

/* The next byte the host sent (0 to 255), the start (256) or end (257)
 * of a BREAK, or a DTR/RTS change (258 to 261), in the order sent; -1 for
 * none. Never waits. The paced form
 * is pty_poll_read_paced_on's. */
int pty_poll_event_on(int chan);
int pty_poll_event_paced_on(int chan);
/* The bridge's frame (parity 0 none, 1 even, 2 odd, 3 mark, 4 space) and
 * whether the design takes bytes (its RTS_N low), for a TCP client that
 * asks: RFC 2217 clients see them as the port's settings and CTS. */
void pty_line_format_on(int chan, int data_bits, int parity, int stop_bits);
void pty_design_ready_on(int chan, int ready);
/* The host's DTR (bit 0) and RTS (bit 1) as the run starts, 1 for
 * asserted; the event polls give their changes (258 DTR asserted, 259
 * released, 260 and 261 RTS). */
int pty_modem_lines_at_start(void);

/* Transcript options: stamp each line with the simulation time of its
 * first byte, and log what the host sent too (see docs/bridge.md); returns 1
 * when stamps are on (VPI_PTY_LOG_TIME=1 turns them on too). The time for
 * the stamps comes from the caller, before each byte sent and after each
 * poll that took something:
 * `time` in units of 10^unit_exponent s (Verilog's $realtime with
 * $timeunit), and a clock count, stamped instead while time stays 0. */
int pty_transcript_options_on(int chan, int log_time, int log_input);
void pty_log_time_on(int chan, double time, int unit_exponent, int clocks);

/* Makes the process exit with `status` once the run has ended and every
 * channel's last bytes are delivered. */
void pty_exit_status(int status);
/* For a bridge that gives a verdict: a run that ends without
 * pty_exit_status() having been called exits with status 1, saying so. */
void pty_await_verdict_on(int chan);

/* 1 when a script plays the channel's host: the caller gives the time
 * before each poll (pty_log_time_on) and ends the run at the event 262. */
int pty_scripted_on(int chan);

#ifdef __cplusplus
}
#endif

#endif
