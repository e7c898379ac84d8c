/*
 * Builds testbenches, runs simulators as child processes and talks to them from the host side.
 * Child processes start through spawn, which hands back a pid and the read end of one pipe for
 * output and errors; run uses it for commands that end by themselves, Sim for simulations that are
 * watched while they run. A Sim gathers output in console_ when one of its wait functions reads
 * the pipe, so a test has to keep calling them for a talkative simulation to make progress. The
 * start functions turn a model name and plusargs into a command line and return a Sim, or null
 * when there is nothing to start. The usual order is to start a Sim, take the slave path from its
 * console or its file, open a Host on that path, exchange bytes, then call wait_exit.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace pty_test {
namespace {

// Monotonic milliseconds, so a change of the wall clock cannot stretch or cut short a deadline.
// Useful for differences, not as a time of day.
long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Runs argv to completion with its output captured; returns the exit code.
int run(const std::vector<std::string> &argv, std::string *output) {
  int out_fd;
  pid_t pid = spawn(argv, &out_fd);
  if (pid < 0) return -1;
  char buf[4096];
  ssize_t n;
  // Drains the pipe even when `output` is null: a child that filled it would block in write and
  // never exit, and waitpid would hang.
  while ((n = ::read(out_fd, buf, sizeof buf)) > 0)
    if (output) output->append(buf, n);
  ::close(out_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

pid_t spawn(const std::vector<std::string> &argv, int *out_fd, const std::string &dir) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads a new group whose id is its pid, which lets Sim::kill_now reach a wrapper
    // and its children through -pid.
    setpgid(0, 0);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    int devnull = ::open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // The pointers refer to strings inside argv, which stays alive in the child until execvp
    // replaces the process; execvp needs the closing null.
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit keeps the forked copy from running the test program's exit handlers or flushing its
    // buffers a second time. A missing program therefore shows up as exit code 127, not as -1 from
    // spawn.
    _exit(127);
  }
  ::close(pipe_fds[1]);
  *out_fd = pipe_fds[0];
  return pid;
}

std::string build_dir() { return VPI_PTY_BUILD_DIR; }
std::string source_dir() { return VPI_PTY_SOURCE_DIR; }

TempDir::TempDir() {
  char tmpl[] = "/tmp/vpi_pty_test.XXXXXX";
  // mkdtemp fills in the X's of tmpl in place. If it fails, path_ stays empty and the destructor
  // removes nothing.
  if (mkdtemp(tmpl)) path_ = tmpl;
}

TempDir::~TempDir() {
  if (!path_.empty()) run({"rm", "-rf", path_}, nullptr);
}

bool compile(const std::vector<std::string> &sources, const std::string &vvp_file,
             std::string *log, const std::vector<std::string> &flags) {
  std::vector<std::string> argv = {"iverilog", "-g2012", "-o", vvp_file};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), sources.begin(), sources.end());
  // A compiler that cannot be started gives 127, so it counts as a failed compilation too. The log
  // is appended to, not replaced.
  return run(argv, log) == 0;
}

// `body` is pasted in as statements of the initial block, after path has been set. The #1 in
// get_byte moves simulated time on between polls, so other processes of the design can run while
// it waits.
std::string wrap_testbench(const std::string &body) {
  return R"(
module t;
  reg [7:0] b, c;
  reg v;
  integer i, tries;
  reg [8*512:1] path;
  task get_byte;
    begin
      v = 0;
      tries = 0;
      while (!v && tries < 200000000) begin
        #1 $pty_poll_read(b, v);
        tries = tries + 1;
      end
    end
  endtask
  initial begin
    if (!$value$plusargs("path=%s", path)) path = "";
)" + body + R"(
    $finish;
  end
endmodule
)";
}

std::string compile_source(const TempDir &dir, const std::string &name,
                           const std::string &verilog, std::string *log) {
  std::string source = dir.file(name + ".v");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the compiler reads it.
  std::ofstream(source) << verilog;
  std::string vvp_file = dir.file(name + ".vvp");
  return compile({source}, vvp_file, log) ? vvp_file : "";
}

Sim::Sim(const std::string &vvp_file, const std::vector<std::string> &plusargs,
         const std::vector<std::string> &wrapper, const std::string &dir,
         const std::string &module_dir) {
  // The order matters: the wrapper with its own options, then vvp and its options, then the
  // compiled file, then the plusargs, which vvp hands to the simulation because they follow the
  // file.
  std::vector<std::string> argv = wrapper;
  for (const char *a : {"vvp", "-n", "-M"}) argv.push_back(a);
  argv.push_back(module_dir.empty() ? build_dir() : module_dir);
  argv.push_back("-m");
  argv.push_back("vpi_pty");
  argv.push_back(vvp_file);
  argv.insert(argv.end(), plusargs.begin(), plusargs.end());

  pid_ = spawn(argv, &out_fd_, dir);
}

Sim::Sim(Native, const std::string &executable, const std::vector<std::string> &plusargs,
         const std::string &dir) {
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), plusargs.begin(), plusargs.end());
  pid_ = spawn(argv, &out_fd_, dir);
}

std::vector<std::string> model_command(const std::string &name,
                                       const std::vector<std::string> &plusargs) {
  std::vector<std::string> argv;
  if (!is_ghdl(name.c_str())) {
    std::string executable = build_dir() + "/" + name;
    if (access(executable.c_str(), X_OK) != 0) return {};
    argv = {executable};
    argv.insert(argv.end(), plusargs.begin(), plusargs.end());
    return argv;
  }
  // "ghdl:" under --std=08 from build/ghdl_tests; "ghdl-93c:" and
  // "ghdl-02:" under their standard from build/ghdl_tests_93c and _02.
  size_t colon = name.find(':');
  // For "ghdl:TOP" the colon is at 4, giving "08" and the plain directory. For "ghdl-93c:TOP" it
  // is at 8, so substr(5, 3) gives "93c" and the directory ends in "_93c".
  std::string standard = colon > 5 ? name.substr(5, colon - 5) : "08";
  std::string workdir = build_dir() + "/ghdl_tests" + (colon > 5 ? "_" + standard : "");
  // GHDL's library file: work-obj93.cf for 93c and 02 alike.
  std::string library = workdir + (standard == "08" ? "/work-obj08.cf" : "/work-obj93.cf");
  if (access(library.c_str(), R_OK) != 0) return {};
  // The first word after the colon is the top unit; the words left in the stream become generics
  // further down. Splitting at white space means that a generic's value cannot contain a space.
  std::istringstream words(name.substr(colon + 1));
  std::string top, generic;
  words >> top;
  // Under LLVM or gcc the build elaborated TOP into an executable of its
  // own; under mcode, GHDL runs it from the library.
  std::string executable = workdir + "/" + top;
  // --time-resolution=UNIT is an option of mcode's ghdl -r, before TOP.
  std::string resolution;
  // 18 is the length of "--time-resolution=". If several are given, the last one wins.
  for (const auto &plusarg : plusargs)
    if (plusarg.compare(0, 18, "--time-resolution=") == 0) resolution = plusarg;
  if (access(executable.c_str(), X_OK) == 0) {
    if (!resolution.empty()) return {};  // an executable has its resolution built in
    // Going through env sets the library path for the simulation alone, leaving the test program's
    // environment as it is.
    argv = {"env", "LD_LIBRARY_PATH=" + build_dir(), executable};
  } else {
    argv = {"env", "LD_LIBRARY_PATH=" + build_dir(), "GHDL_BACKEND=mcode", "ghdl", "-r",
            "--std=" + standard, "--workdir=" + workdir};
    if (!resolution.empty()) argv.push_back(resolution);
    argv.push_back(top);
  }
  while (words >> generic) argv.push_back("-g" + generic);
  for (const auto &plusarg : plusargs) {
    // The resolution was already placed before TOP, so it must not appear again among the run
    // options.
    if (plusarg == resolution) continue;
    // A run option such as --vcd=FILE goes as it is.
    if (plusarg.compare(0, 2, "--") == 0) {
      argv.push_back(plusarg);
      continue;
    }
    // Drops the leading '+': "+LOG_FILE=a.log" becomes "-gLOG_FILE=a.log", and "+ECHO" becomes
    // "-gECHO=true".
    std::string g = plusarg.substr(1);
    argv.push_back("-g" + (g.find('=') == std::string::npos ? g + "=true" : g));
  }
  return argv;
}

std::unique_ptr<Sim> start_model(const std::string &name,
                                 const std::vector<std::string> &plusargs,
                                 const std::string &dir) {
  std::vector<std::string> argv = model_command(name, plusargs);
  // An empty command means the model was not built; the null result lets a caller tell this from a
  // simulation that fails.
  if (argv.empty()) return nullptr;
  return std::make_unique<Sim>(Sim::Native(), argv[0],
                               std::vector<std::string>(argv.begin() + 1, argv.end()), dir);
}

// GoogleTest finds this by argument-dependent lookup and prints the model's name in place of the
// struct's raw bytes.
void PrintTo(const EchoModel &e, std::ostream *os) { *os << e.name; }

std::unique_ptr<Sim> start_echo(const EchoModel &e, const std::string &path_file,
                                const std::string &dir) {
  std::vector<std::string> args = {e.path_arg + path_file};
  if (e.model) return start_model(e.model, args, dir);
  return std::make_unique<Sim>(build_dir() + "/echo_tb.vvp", args, std::vector<std::string>{},
                               dir);
}

// Written in the form model_command parses. start_banner swaps the two texts by searching for a
// name and the space that ends its value, so PASS_TEXT and FAIL_TEXT must each be followed by
// another generic.
const char ghdl_banner[] =
    "ghdl:banner_tb PASS_TEXT=PASSED FAIL_TEXT=FAILED LOG_FILE=banner.log PATH_FILE=banner.pty "
    "LOG_TO_CONSOLE=true WAIT_FOR_HOST=3";

std::unique_ptr<Sim> start_vvp(const TempDir &dir, const std::string &top,
                               const std::vector<std::string> &sources,
                               const std::vector<std::string> &params,
                               const std::vector<std::string> &plusargs) {
  std::vector<std::string> flags = {"-Wno-timescale"}, files;
  // Each NAME=VALUE becomes an override of a top-level parameter, e.g.
  // "-Pbanner_tb.WAIT_FOR_HOST=3".
  for (const auto &p : params) flags.push_back("-P" + top + "." + p);
  for (const auto &f : sources) files.push_back(source_dir() + "/" + f);
  std::string log, vvp_file = dir.file(top + ".vvp");
  if (!compile(files, vvp_file, &log, flags)) {
    ADD_FAILURE() << log;
    return nullptr;
  }
  return std::make_unique<Sim>(vvp_file, plusargs, std::vector<std::string>{}, dir.path());
}

std::unique_ptr<Sim> start_banner(const TempDir &dir, const char *model,
                                  const std::string &pass_text, const std::string &fail_text,
                                  const std::vector<std::string> &plusargs) {
  bool own_texts = pass_text != "PASSED" || fail_text != "FAILED";
  if (model && is_ghdl(model) && own_texts) {
    std::string generics = ghdl_banner;
    for (const auto &[name, value] : {std::make_pair(std::string("PASS_TEXT="), pass_text),
                                      std::make_pair(std::string("FAIL_TEXT="), fail_text)}) {
      // `at` is the first character of the value and the next space ends it. With pass_text "OK",
      // the six characters of "PASSED" are replaced and the rest of the string moves up.
      size_t at = generics.find(name) + name.size();
      generics.replace(at, generics.find(' ', at) - at, value);
    }
    return start_model(generics, plusargs, dir.path());
  }
  if (model) {
    // Records the failure without returning, so the model still starts, with its built-in texts.
    if (own_texts) ADD_FAILURE() << model << " is built with the texts PASSED and FAILED";
    return start_model(model, plusargs, dir.path());
  }
  // The text parameters carry their own double quotes so that iverilog reads them as string
  // literals, not as names or numbers.
  return start_vvp(dir, "banner_tb",
                   {"tests/tb/banner_tb.v", "examples/uart/upcase.v", "examples/uart/uart_rx.v",
                    "examples/uart/uart_tx.v", "hdl/pty_uart.v"},
                   {"PASS_TEXT=\"" + pass_text + "\"", "FAIL_TEXT=\"" + fail_text + "\"",
                    "LOG_FILE=\"banner.log\"", "PATH_FILE=\"banner.pty\"", "LOG_TO_CONSOLE=1",
                    "WAIT_FOR_HOST=3"},
                   plusargs);
}

bool is_ghdl(const char *model) {
  return model && (strncmp(model, "ghdl:", 5) == 0 || strncmp(model, "ghdl-", 5) == 0);
}

std::string instance_name(const char *model, const std::string &path) {
  if (!model) return path;
  if (!is_ghdl(model)) return "TOP." + path;
  std::string name = ":";
  for (char c : path) name += c == '.' ? ':' : c == '[' ? '(' : c == ']' ? ')' : c;
  return name;
}

std::string byte_text(const char *model, unsigned char value) {
  // Both forms take five characters and a terminator, so eight bytes are enough for any value.
  char text[8];
  snprintf(text, sizeof text, is_ghdl(model) ? "x\"%02X\"" : "8'h%02x", value);
  return text;
}

int count_of(const std::string &text, const std::string &what) {
  int count = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

std::string simulator_name(const char *model) {
  if (!model) return "Vvp";
  if (is_ghdl(model)) {
    // "Ghdl", or "Ghdl93c" for "ghdl-93c:...".
    std::string name = model;
    // For "ghdl-93c:TOP" the colon is at 8, and 8 - 5 = 3 characters give "93c". The results hold
    // letters and digits only, as GoogleTest requires of parameterised test names.
    return "Ghdl" + (name[4] == '-' ? name.substr(5, name.find(':') - 5) : "");
  }
  std::string name = model;
  const std::string classic = "_classic";
  // The length check comes first because the subtraction on the next line is unsigned and would
  // wrap for a shorter name.
  bool is_classic = name.size() > classic.size() &&
                    name.compare(name.size() - classic.size(), classic.size(), classic) == 0;
  return is_classic ? "VerilatorClassic" : "Verilator";
}

Sim::~Sim() {
  // Once the process has been reaped its pid may belong to another process, so exited_ has to
  // guard the kill.
  if (pid_ > 0 && !exited_) kill_now();
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Kills the process and everything it started (a wrapper's child too).
void Sim::kill_now() {
  // The negative pid signals the whole group. The second call covers a child that has not yet
  // reached setpgid in spawn and so has no group of its own.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  exited_ = true;
  status_ = -1;
}

bool Sim::read_some(int timeout_ms) {
  if (out_fd_ < 0) return false;
  pollfd pfd = {out_fd_, POLLIN, 0};
  // A negative timeout would make poll wait forever, so it becomes 0, a check without waiting.
  if (poll(&pfd, 1, timeout_ms < 0 ? 0 : timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(out_fd_, buf, sizeof buf);
  if (n <= 0) {
    ::close(out_fd_);
    // -1 marks the end of the output, and the wait functions test it to stop early. A plain
    // timeout also returns false but leaves the descriptor open.
    out_fd_ = -1;
    return false;
  }
  console_.append(buf, n);
  return true;
}

std::string Sim::wait_line(const std::string &prefix, int timeout_ms, int skip) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    // Rescans the whole console each time round, so a line that an earlier wait already read is
    // still found. The scan precedes the deadline check, so output that came with the last read is
    // looked at too.
    std::istringstream lines(console_);
    std::string line;
    int seen = 0;
    // getline reaches the end of the stream on a last line without its newline. Such a line may be
    // half written, for instance a slave path cut short, so it is left for the next pass.
    while (std::getline(lines, line) && !lines.eof()) {
      if (line.compare(0, prefix.size(), prefix) == 0 && seen++ == skip) return line;
    }
    long left = deadline - now_ms();
    if (left <= 0 || out_fd_ < 0) return "";
    read_some(static_cast<int>(left));
  }
}

int Sim::wait_exit(int timeout_ms) {
  // The pipe is drained before the process is reaped, because a simulation blocked on a full pipe
  // could not exit.
  long deadline = now_ms() + timeout_ms;
  while (out_fd_ >= 0 && now_ms() < deadline) read_some(static_cast<int>(deadline - now_ms()));
  // The output can end before the process does, hence the polling with WNOHANG up to the same
  // deadline. A later call skips this loop and returns the stored status.
  while (!exited_) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // As a shell gives it: 128 + the signal for a process it killed.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                  : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
      break;
    }
    if (now_ms() >= deadline) {
      kill_now();
      break;
    }
    usleep(2000);
  }
  // Collects what is still in the pipe, such as output left when the deadline cut the first loop
  // short.
  while (read_some(0)) {
  }
  return status_;
}

std::string Sim::wait_file_line(const std::string &path, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  std::string contents = read_file(path);
  while ((contents.empty() || contents.back() != '\n') && now_ms() < deadline) {
    // A simulator that has ended will write no file: no use waiting on.
    if (out_fd_ < 0) break;
    // Serves as the pause between looks at the file and keeps the console pipe from filling. The
    // file is read again afterwards, so the look that follows the end of the output sees its final
    // contents.
    read_some(2);
    contents = read_file(path);
  }
  return contents;
}

std::string Sim::wait_slave(int timeout_ms, int nth) {
  return slave_of(wait_line("[VPI_PTY] Opened PTY: slave=", timeout_ms, nth));
}

std::string slave_of(const std::string &console_line) {
  const std::string prefix = "[VPI_PTY] Opened PTY: slave=";
  if (console_line.compare(0, prefix.size(), prefix) != 0) return "";
  // A bridge's line goes on with " for <instance>".
  std::string rest = console_line.substr(prefix.size());
  // "/dev/pts/3 for tb.u" gives "/dev/pts/3"; without a space, find returns npos and substr keeps
  // the whole rest.
  return rest.substr(0, rest.find(' '));
}

int count_empty_polls(const std::string &strace_log) {
  std::istringstream lines(read_file(strace_log));
  std::string line;
  int polls = 0;
  while (std::getline(lines, line))
    if (line.find(", 1)") != std::string::npos && line.find("EAGAIN") != std::string::npos) ++polls;
  return polls;
}

std::string read_file(const std::string &path, bool *exists) {
  std::ifstream in(path, std::ios::binary);
  // Taken right after opening, so an empty file still counts as existing. A file that cannot be
  // opened gives "" and false.
  if (exists) *exists = in.good();
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool Host::open(const std::string &slave_path) {
  close();
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. With O_NONBLOCK the
  // waiting is done in poll, where it has a time limit.
  fd_ = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  return fd_ >= 0;
}

bool Host::connect_tcp(const std::string &address, int receive_buffer) {
  close();
  // Searches from the right because an IPv6 host has colons of its own: "[::1]:5000" splits into
  // "[::1]" and "5000", and the brackets are then removed for getaddrinfo.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() > 1 && host[0] == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  fd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, since TCP settles its window scaling during the handshake.
  if (fd_ >= 0 && receive_buffer > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (fd_ >= 0 && ::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  freeaddrinfo(found);
  if (fd_ < 0) return false;
  // Switched on only now, so that connect itself blocks until it succeeds or fails.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  socket_ = true;
  return true;
}

void Host::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  socket_ = false;
}

bool Host::write_all(const std::string &bytes) {
  size_t done = 0;
  // Ten seconds for the whole transfer, however many partial writes it takes.
  long deadline = now_ms() + 10000;
  while (done < bytes.size()) {
    // A socket whose server has gone must not end the test with SIGPIPE.
    ssize_t n = socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                        : ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno != EAGAIN) return false;
    if (now_ms() > deadline) return false;
    // The other side's buffer is full: waits up to 100 ms for room, then tries again, so the
    // deadline is checked regularly.
    pollfd pfd = {fd_, POLLOUT, 0};
    poll(&pfd, 1, 100);
  }
  return true;
}

std::string Host::read_exact(size_t count, int timeout_ms) {
  std::string got;
  char buf[4096];
  while (got.size() < count) {
    pollfd pfd = {fd_, POLLIN, 0};
    // The timeout starts afresh for each round, so it limits the gap between bytes, not the whole
    // call.
    if (poll(&pfd, 1, timeout_ms) <= 0) break;
    // Never asks for more than is missing, which leaves later bytes for the next read.
    ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
    if (n > 0)
      got.append(buf, n);
    else if (n == 0 || errno != EAGAIN)
      break;
  }
  return got;
}

std::string Host::read_until(char terminator, int timeout_ms) {
  std::string got;
  char c;
  for (;;) {
    pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) break;
    // Reads one byte at a time so that nothing after the terminator is consumed; the next read
    // starts right behind it.
    ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) {
      got += c;
      if (c == terminator) break;
    } else if (n == 0 || errno != EAGAIN) {
      break;
    }
  }
  return got;
}

int listen_on_loopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and bind lets the kernel choose a free one; getsockname then reports
  // which.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

int run_command(const std::vector<std::string> &argv, std::string *output) {
  return run(argv, output);
}

bool have_pyserial() {
  // A missing interpreter gives 127 and a failed import a non-zero code, so both count as not
  // available.
  return run({"/usr/bin/python3", "-c", "import serial"}, nullptr) == 0;
}

int run_pyserial_upcase(const std::string &path_file, std::string *output) {
  return run({"/usr/bin/python3", source_dir() + "/tests/python/clients/pyserial_upcase.py", path_file},
             output);
}

std::string all_byte_values() {
  std::string bytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

std::string as_decimal(const std::string &bytes) {
  std::string text;
  // Read as unsigned char so that bytes from 128 up stay positive: 0x41 0xff gives "65 255", not
  // "65 -1".
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += std::to_string(c);
  }
  return text;
}

}  // namespace pty_test
