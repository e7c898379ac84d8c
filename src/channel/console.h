// What the channel and its host sides share: console lines and the clock.
#pragma once

namespace vpi_pty {

// Prints one console line (newline included) and flushes it.
using print_fn = void (*)(const char *line);

// Formats one console line and hands it to `print`.
__attribute__((format(printf, 2, 3))) void say(print_fn print, const char *format, ...);

// CLOCK_MONOTONIC, in milliseconds.
long now_ms();

}  // namespace vpi_pty
