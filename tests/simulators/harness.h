// Test harness: compiles testbenches with iverilog, runs them in vvp with
// the module loaded, and plays the host program on the pty's slave.
#pragma once

#include <stdlib.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace pty_test {

// Directories fixed at build time.
std::string build_dir();   // holds vpi_pty.vpi
std::string source_dir();  // the repository

// Sets an environment variable for the simulations started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  const char *name_;
};

// Starts argv in a process group of its own, in directory `dir` when one
// is given, standard input from /dev/null, standard output and error into a
// pipe whose read end goes to *out_fd. Returns the pid, or -1.
pid_t spawn(const std::vector<std::string> &argv, int *out_fd, const std::string &dir = "");

// A directory under /tmp, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A testbench module `t` whose initial block runs `body`, then $finish.
// In scope: reg [7:0] b, c; reg v; integer i; reg [8*512:1] path, set from
// +path=FILE; and the task get_byte, which polls into b and v until a byte
// comes (or a very long while has passed).
std::string wrap_testbench(const std::string &body);

// Compiles Verilog files into `vvp_file`. On failure returns false and puts
// the compiler's output into `log`.
bool compile(const std::vector<std::string> &sources, const std::string &vvp_file,
             std::string *log, const std::vector<std::string> &flags = {});

// Writes `verilog` into dir/name.v and compiles it into dir/name.vvp, which
// it returns; returns "" (and fills `log`) on failure.
std::string compile_source(const TempDir &dir, const std::string &name,
                           const std::string &verilog, std::string *log);

// One simulation process: vvp with the module loaded, or a native model.
// Its console (stdout and stderr) is captured. The process group is killed
// on destruction if still running.
class Sim {
 public:
  // `wrapper` runs before vvp, e.g. {"valgrind", "-q"}; the vvp command is
  // appended to it as separate arguments. vvp runs in `dir` when one is
  // given, and loads vpi_pty.vpi from `module_dir` (default: the build
  // directory).
  Sim(const std::string &vvp_file, const std::vector<std::string> &plusargs,
      const std::vector<std::string> &wrapper = {}, const std::string &dir = "",
      const std::string &module_dir = "");
  // A simulation that is an executable of its own (a Verilator model),
  // started in directory `dir` when one is given.
  struct Native {};
  Sim(Native, const std::string &executable, const std::vector<std::string> &plusargs,
      const std::string &dir = "");
  ~Sim();
  Sim(const Sim &) = delete;
  Sim &operator=(const Sim &) = delete;

  // Waits until a console line starts with `prefix`, after `skip` earlier
  // such lines; returns it without the newline, or "" on timeout or exit.
  std::string wait_line(const std::string &prefix, int timeout_ms, int skip = 0);
  // Waits for the console line of the nth $pty_init ("[VPI_PTY] Opened
  // PTY: slave=PATH", counting from 0) and returns PATH, or "".
  std::string wait_slave(int timeout_ms, int nth = 0);
  // Waits for the process to end; returns its exit code (128 + the signal
  // for one that a signal killed, as a shell gives it), or -1 after a
  // timeout (the process is then killed).
  int wait_exit(int timeout_ms);
  // Contents of a file this simulation writes once it holds a whole line
  // (the slave-path file is written just after the console line), or what
  // it holds at the timeout or as soon as the simulation has ended.
  std::string wait_file_line(const std::string &path, int timeout_ms);
  const std::string &console() const { return console_; }
  pid_t pid() const { return pid_; }

 private:
  bool read_some(int timeout_ms);
  void kill_now();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::string console_;
};

// A simulation model of the build directory, started in `dir`: null when
// it was not built (no Verilator, no GHDL).
// - "NAME": a Verilator model (tests/CMakeLists.txt). Models named
//   *_verilator are built with --binary --timing, *_classic without
//   --timing around tests/classic_main.cpp.
// - "ghdl:TOP [GENERIC=VALUE ...]": the VHDL testbench TOP, analysed into
//   build/ghdl_tests under --std=08, run by GHDL with those generics;
//   "ghdl-93c:TOP ..." and "ghdl-02:TOP ..." under those standards, from
//   build/ghdl_tests_93c and build/ghdl_tests_02. A plusarg +NAME=VALUE
//   becomes the generic NAME=VALUE, and +NAME the boolean NAME=true, so one
//   table of plusargs drives both languages.
std::unique_ptr<Sim> start_model(const std::string &name,
                                 const std::vector<std::string> &plusargs,
                                 const std::string &dir = "");

// A testbench under vvp: `top` from `sources` (under the project root)
// with `params` (NAME=VALUE), compiled and started in `dir`; null, after a
// failure that shows the compiler's output, when it does not compile.
std::unique_ptr<Sim> start_vvp(const TempDir &dir, const std::string &top,
                               const std::vector<std::string> &sources,
                               const std::vector<std::string> &params,
                               const std::vector<std::string> &plusargs);

// The banner testbench (tests/tb/banner_tb.v and its VHDL twin): PASS_TEXT
// "PASSED", FAIL_TEXT "FAILED", its transcript in banner.log, its
// slave-path file banner.pty, the console mirror on and WAIT_FOR_HOST 3,
// under vvp (`model` null) or a model built with the same settings
// (banner_verilator, banner_classic, ghdl_banner), started in `dir`.
// Other verdict texts are for vvp and GHDL, whose testbenches take them at
// run time.
extern const char ghdl_banner[];
std::unique_ptr<Sim> start_banner(const TempDir &dir, const char *model,
                                  const std::string &pass_text = "PASSED",
                                  const std::string &fail_text = "FAILED",
                                  const std::vector<std::string> &plusargs = {});

// The echo example (examples/echo/echo_tb.v and .vhd: every byte back,
// Ctrl-D ends the run with the count) under vvp (`model` null) or a model
// (see start_model), which takes its slave-path file as `path_arg` FILE.
struct EchoModel {
  const char *name;
  const char *model;
  const char *path_arg;  // "+path=" in Verilog, "+PATH_FILE=" under GHDL
};
void PrintTo(const EchoModel &e, std::ostream *os);
// Starts it in `dir`, its slave-path file `path_file`; null when the model
// was not built.
std::unique_ptr<Sim> start_echo(const EchoModel &e, const std::string &path_file,
                                const std::string &dir);

// The command start_model runs, or nothing when the model was not built.
std::vector<std::string> model_command(const std::string &name,
                                       const std::vector<std::string> &plusargs);

// Whether `model` is a GHDL testbench ("ghdl:...").
bool is_ghdl(const char *model);

// How the bridge instance at Verilog path `path` ("tb.uart[1].bridge") is
// named on the console: as it is under vvp (`model` null), "TOP.tb..." in a
// Verilator model, ":tb:uart(1):bridge" under GHDL.
std::string instance_name(const char *model, const std::string &path);

// A byte as the bridge's warnings show it: 8'h15 in Verilog, x"15" in VHDL.
std::string byte_text(const char *model, unsigned char value);

// A test name for a simulator: "Vvp" for null, "Ghdl" for a GHDL
// testbench, else "Verilator", or "VerilatorClassic" for a *_classic model.
std::string simulator_name(const char *model);

// The slave path in a console line "[VPI_PTY] Opened PTY: slave=PATH[ for LABEL]".
std::string slave_of(const std::string &console_line);

// How many times a pty was polled and found empty, from an strace log
// (strace -e trace=read): the module's one-byte reads that failed with
// EAGAIN.
int count_empty_polls(const std::string &strace_log);

// Whole contents of a file; `exists` tells whether it could be read.
std::string read_file(const std::string &path, bool *exists = nullptr);

// A host program on the slave, opened as a plain serial client would
// (O_RDWR | O_NOCTTY), its terminal settings left as it finds them.
class Host {
 public:
  Host() = default;
  explicit Host(const std::string &slave_path) { open(slave_path); }
  ~Host() { close(); }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  bool open(const std::string &slave_path);
  // A client of a channel that serves TCP: connects to "HOST:PORT" (an
  // IPv6 HOST in brackets), as the slave-path file names it; with
  // `receive_buffer`, its kernel takes no more than that much unread.
  bool connect_tcp(const std::string &address, int receive_buffer = 0);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool write_all(const std::string &bytes);
  // Reads until `count` bytes have come or `timeout_ms` has passed since the
  // last byte; returns what came.
  std::string read_exact(size_t count, int timeout_ms);
  // Reads until `terminator` has come (included) or the timeout.
  std::string read_until(char terminator, int timeout_ms);

 private:
  int fd_ = -1;
  bool socket_ = false;
};

// A socket listening on 127.0.0.1 at a port the kernel chose, which goes
// into *port; -1 on failure. Closed at once, it leaves a port that was free
// a moment ago.
int listen_on_loopback(int *port);

// Runs argv to completion, standard input from /dev/null, its output into
// `output`; returns its exit code, or -1.
int run_command(const std::vector<std::string> &argv, std::string *output);

// Whether Debian's pyserial can be imported by /usr/bin/python3.
bool have_pyserial();

// Runs the pyserial client (tests/python/clients/pyserial_upcase.py) against a
// UART example whose slave-path file is `path_file`; returns its exit code
// and puts what it printed into `output`.
int run_pyserial_upcase(const std::string &path_file, std::string *output);

// How many times `what` stands in `text`.
int count_of(const std::string &text, const std::string &what);

// Every byte value from 0 to 255 in order.
std::string all_byte_values();
// Bytes as space-separated decimal numbers, as a testbench prints them.
std::string as_decimal(const std::string &bytes);

}  // namespace pty_test
