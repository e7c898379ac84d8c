"""Python helpers for test benches that use vpi_pty's bridges."""
