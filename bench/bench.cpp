// pty_bench: runs every benchmark of vpi_pty side by side and prints one
// Markdown table. Run through `make bench`.
//
// Each measurement is a real vvp run with the module (and the bench-only
// $empty_task module) loaded; host programs are threads of this process
// that open the pty's slave.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

const std::string kBuild = pty_test::build_dir();
const std::string kSource = pty_test::source_dir();
std::string work_dir;

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the process and its children
  double done_at = 0;
  long max_rss_kib = 0;
  int status = -1;
  std::string output;
};

// Set while a run's console has shown "done:", for hosts that must wait
// until the testbench has finished sending.
std::atomic<bool> console_done{false};

// Runs argv in the work directory, `host` on a thread meanwhile. Wall time
// covers the whole process; done_at is when its console first showed
// "done:". With `stop_after_host`, a simulation that would run on is ended
// when the host is done.
Run run_process(const std::vector<std::string> &argv, const std::function<void()> &host,
                bool stop_after_host = false) {
  console_done = false;
  Run run;
  double start = now_s();
  int out_fd;
  pid_t pid = pty_test::spawn(argv, &out_fd, work_dir);
  if (pid < 0) return run;
  std::thread host_thread;
  if (host)
    host_thread = std::thread([&] {
      host();
      if (stop_after_host) kill(-pid, SIGTERM);
    });
  char buf[4096];
  ssize_t n;
  while ((n = read(out_fd, buf, sizeof buf)) > 0) {
    run.output.append(buf, n);
    if (!console_done && run.output.find("done:") != std::string::npos) {
      run.done_at = now_s() - start;
      console_done = true;
    }
  }
  close(out_fd);
  int status = 0;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  run.seconds = now_s() - start;
  run.max_rss_kib = usage.ru_maxrss;
  run.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                    usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (host_thread.joinable()) host_thread.join();
  if (run.status != 0 && !stop_after_host)
    fprintf(stderr, "pty_bench: %s failed:\n%s\n", argv[0].c_str(), run.output.c_str());
  return run;
}

// The command that runs build/NAME.vvp with the module (and $empty_task)
// loaded, after `wrapper`.
std::vector<std::string> vvp_command(const std::string &name,
                                     const std::vector<std::string> &plusargs = {},
                                     const std::vector<std::string> &wrapper = {}) {
  std::vector<std::string> argv = wrapper;
  for (const char *a : {"vvp", "-n", "-M"}) argv.push_back(a);
  argv.push_back(kBuild);
  for (const char *a : {"-m", "vpi_pty", "-m", "bench_empty"}) argv.push_back(a);
  argv.push_back(kBuild + "/" + name + ".vvp");
  argv.insert(argv.end(), plusargs.begin(), plusargs.end());
  return argv;
}

Run run_vvp(const std::string &name, const std::vector<std::string> &plusargs,
            const std::function<void()> &host = nullptr,
            const std::vector<std::string> &wrapper = {}) {
  return run_process(vvp_command(name, plusargs, wrapper), host);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The CPU time of `first` against `second`, run as `pairs` interleaved
// pairs (which of the two goes first alternates), so that a machine whose
// speed drifts weighs on both alike: the medians of each and of the
// per-pair ratios.
struct Comparison {
  double first = 0, second = 0, ratio = 0;
};

Comparison compare_cpu_time(const std::vector<std::string> &first,
                            const std::vector<std::string> &second, int pairs) {
  std::vector<double> a, b, ratios;
  for (int i = 0; i < pairs; ++i) {
    double x, y;
    if (i % 2 == 0) {
      x = run_process(first, nullptr).cpu_seconds;
      y = run_process(second, nullptr).cpu_seconds;
    } else {
      y = run_process(second, nullptr).cpu_seconds;
      x = run_process(first, nullptr).cpu_seconds;
    }
    a.push_back(x);
    b.push_back(y);
    if (y > 0) ratios.push_back(x / y);
  }
  return {median(a), median(b), median(ratios)};
}

// The fastest of `repeats` runs.
Run best_of(int repeats, const std::function<Run()> &one_run) {
  Run best = one_run();
  for (int i = 1; i < repeats; ++i) {
    Run r = one_run();
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

std::string path_in_work(const std::string &name) {
  std::string path = work_dir + "/" + name;
  unlink(path.c_str());
  return path;
}

// A connected socket to "HOST:PORT", or -1.
int connect_to(const std::string &address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints,
                  &found) != 0)
    return -1;
  int fd = socket(found->ai_family, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// Opens the slave named in `path_file` once the simulation has written it,
// or connects to the TCP address written there instead.
int open_slave(const std::string &path_file) {
  double deadline = now_s() + 60;
  while (now_s() < deadline) {
    std::ifstream in(path_file);
    std::string slave;
    if (std::getline(in, slave) && !in.eof()) {
      int fd = slave[0] == '/' ? open(slave.c_str(), O_RDWR | O_NOCTTY) : connect_to(slave);
      if (fd >= 0) return fd;
    }
    usleep(5000);
  }
  fprintf(stderr, "pty_bench: no slave in %s\n", path_file.c_str());
  return -1;
}

// Hosts -------------------------------------------------------------------

// Keeps the pty full of bytes until the simulation ends.
void host_fill(const std::string &path_file) {
  int fd = open_slave(path_file);
  if (fd < 0) return;
  std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0 || errno == EINTR) {
  }
  close(fd);
}

// Reads and discards everything until the pty goes away with the
// simulation, then closes `fd`; returns how many bytes came.
size_t read_until_gone(int fd) {
  size_t received = 0;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) received += n;
  close(fd);
  return received;
}

// Reads and discards everything until the simulation ends.
void host_drain(const std::string &path_file) {
  int fd = open_slave(path_file);
  if (fd >= 0) read_until_gone(fd);
}

struct EchoResult {
  size_t received = 0, changed = 0;
  double seconds = 0;
};

// Sends `data` through an echo testbench and checks what comes back. At
// most `window` bytes are in flight, so the pty never has to drop one.
void host_echo(const std::string &path_file, const std::string &data, EchoResult *result) {
  const size_t window = 1024;
  int fd = open_slave(path_file);
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  char buf[4096];
  double start = now_s();
  while (result->received < data.size()) {
    size_t room = window - (sent - result->received);
    if (sent < data.size() && room > 0) {
      ssize_t n = write(fd, data.data() + sent, std::min(room, data.size() - sent));
      if (n > 0) sent += n;
    }
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) break;  // nothing for 5 s: the rest is lost
    ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] != data[result->received++]) ++result->changed;
  }
  result->seconds = now_s() - start;
  char end = 0;
  while (write(fd, &end, 1) < 0 && errno == EAGAIN) usleep(1000);
  usleep(100 * 1000);
  close(fd);
}

// After the testbench has sent bytes to nobody, opens the slave and counts
// what the pty kept; checks they are the first bytes sent, in order.
void host_collect(const std::string &path_file, size_t *kept, bool *in_order) {
  int fd = open_slave(path_file);
  if (fd < 0) return;
  while (!console_done) usleep(1000);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  unsigned char buf[4096];
  *in_order = true;
  for (;;) {
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, 300) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] != static_cast<unsigned char>((*kept)++ & 0xFF)) *in_order = false;
  }
  char end = 1;
  if (write(fd, &end, 1) != 1) perror("pty_bench: write");
  usleep(100 * 1000);
  close(fd);
}

// Wakes a testbench that waits for a byte, lets it send and finish, then
// reads everything until the pty goes away.
void host_read_after_done(const std::string &path_file, size_t *received) {
  int fd = open_slave(path_file);
  if (fd < 0) return;
  char go = 1;
  if (write(fd, &go, 1) != 1) perror("pty_bench: write");
  while (!console_done) usleep(1000);
  *received = read_until_gone(fd);
}

std::string machine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(cpuinfo, line))
    if (line.compare(0, 10, "model name") == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  utsname u;
  uname(&u);
  char text[512];
  snprintf(text, sizeof text, "%s, %ld cores, Linux %s", model.c_str(),
           sysconf(_SC_NPROCESSORS_ONLN), u.release);
  return text;
}

std::string fmt(const char *format, double a, double b = 0, double c = 0) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

int main() {
  // A TCP client whose simulation has ended must not end the bench.
  signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/vpi_pty_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  work_dir = tmpl;
  constexpr long calls = 1000000;
  const int repeats = 3;
  std::vector<std::vector<std::string>> rows;
  auto row = [&](const std::string &what, const std::string &result, const std::string &a = "",
                 const std::string &b = "") { rows.push_back({what, result, a, b}); };

  fprintf(stderr, "pty_bench: per-call cost (best of %d)...\n", repeats);
  auto call_cost = [&](int which, long n, const std::function<void()> &host = nullptr) {
    std::string path = path_in_work("call_cost.pty");
    return best_of(repeats, [&] {
      return run_vvp("bench_call_cost",
                     {"+which=" + std::to_string(which), "+n=" + std::to_string(n), "+path=" + path},
                     host);
    });
  };
  const std::string cost_file = work_dir + "/call_cost.pty";
  double startup = call_cost(0, 0).seconds;
  auto per_call_ns = [&](const Run &r, long n) { return (r.seconds - startup) / n * 1e9; };
  // The cheap loops run longer, so that their few hundred ns stand clear
  // of the noise in start-up time.
  const long cheap_calls = 5 * calls;
  double bare = per_call_ns(call_cost(0, cheap_calls), cheap_calls);
  double empty = per_call_ns(call_cost(1, cheap_calls), cheap_calls);
  double poll_empty = per_call_ns(call_cost(2, calls), calls);
  Run poll_full_run = call_cost(2, calls, [&] { host_fill(cost_file); });
  double poll_full = per_call_ns(poll_full_run, calls);
  long hits = 0;
  sscanf(poll_full_run.output.c_str() + std::min(poll_full_run.output.find("done: "),
                                                 poll_full_run.output.size()),
         "done: %ld", &hits);
  double send = per_call_ns(call_cost(3, calls, [&] { host_drain(cost_file); }), calls);
  double poll_on_empty = per_call_ns(call_cost(6, calls), calls);
  double poll_on_full = per_call_ns(call_cost(6, calls, [&] { host_fill(cost_file); }), calls);
  double send_on = per_call_ns(call_cost(7, calls, [&] { host_drain(cost_file); }), calls);

  auto cost_row = [&](const std::string &what, double ns) {
    row(what, fmt("%.0f ns/call", ns), fmt("%.2f", ns / empty), fmt("%.2f", ns / bare));
  };
  cost_row("bare loop iteration", bare);
  cost_row("empty VPI task ($empty_task)", empty);
  cost_row("$pty_poll_read, nothing waiting", poll_empty);
  cost_row("$pty_poll_read, byte waiting (" + fmt("%.1f", 100.0 * hits / calls) + "% of polls got one)",
           poll_full);
  cost_row("$pty_send_byte, host reading", send);
  cost_row("$pty_poll_read_on, nothing waiting", poll_on_empty);
  cost_row("$pty_poll_read_on, byte waiting", poll_on_full);
  cost_row("$pty_send_byte_on, host reading", send_on);

  fprintf(stderr, "pty_bench: 1 MiB echo round trip...\n");
  {
    std::string data(1 << 20, '\0');
    std::mt19937 random(42);
    for (auto &c : data) c = static_cast<char>(random() & 0xFF);
    std::string path = path_in_work("echo.pty");
    for (const char *host_side : {"pty", "TCP"}) {
      if (strcmp(host_side, "TCP") == 0) setenv("VPI_PTY_TCP", "0", 1);
      EchoResult echo;
      run_vvp("echo_tb", {"+path=" + path, "+bytes=" + std::to_string(data.size())},
              [&] { host_echo(path, data, &echo); });
      unsetenv("VPI_PTY_TCP");
      row(std::string("echo round trip of 1 MiB random bytes through ") + (strcmp(host_side, "TCP") == 0 ? "TCP" : "the pty"),
          fmt("%.0f KiB/s", data.size() / 1024.0 / echo.seconds),
          fmt("%.0f lost", static_cast<double>(data.size() - echo.received)),
          fmt("%.0f changed", static_cast<double>(echo.changed)));
    }
  }

  // The same echo from pyserial, as a user's script: over RFC 2217 on a
  // telnet port, and over socket:// on a raw one; and how long
  // rfc2217:// takes to open.
  fprintf(stderr, "pty_bench: 1 MiB echo through pyserial...\n");
  for (const char *kind : {"rfc2217", "socket"}) {
    std::string path = path_in_work("echo.addr");
    setenv("VPI_PTY_TCP", strcmp(kind, "rfc2217") == 0 ? "telnet:0" : "0", 1);
    const int size = 1 << 20;
    std::string result;
    run_vvp("echo_tb", {"+path=" + path, "+bytes=" + std::to_string(size)}, [&] {
      std::string address;
      for (double deadline = now_s() + 60; address.empty() && now_s() < deadline;
           usleep(5000)) {
        std::ifstream in(path);
        if (!std::getline(in, address) || in.eof()) address.clear();
      }
      result = run_process({"/usr/bin/python3", kSource + "/bench/remote_serial_echo.py", kind,
                            address, std::to_string(size)},
                           nullptr)
                   .output;
    });
    unsetenv("VPI_PTY_TCP");
    double opened = 0, rate = 0, lost = 0, changed = 0;
    if (sscanf(result.c_str(), "%lf %lf %lf %lf", &opened, &rate, &lost, &changed) != 4) {
      row(std::string("echo of 1 MiB through pyserial ") + kind + "://", "failed: " + result);
      continue;
    }
    row(std::string("echo of 1 MiB through pyserial ") + kind + "://",
        fmt("%.0f KiB/s", rate), fmt("%.0f lost, %.0f changed", lost, changed),
        fmt("opened in %.3f s", opened));
  }

  // Two idle testbenches run for 10^6 clocks, the best of `repeats` each,
  // and the first one's pty reads per 1000 clocks (strace).
  struct IdlePair {
    double first, second, reads_per_1000;
  };
  auto idle_pair = [&](const char *first, const char *second) {
    const long clocks = 1000000, traced_clocks = 200000;
    auto idle_run = [&](const char *name) {
      path_in_work("uart_idle.pty");
      return best_of(repeats, [&] { return run_vvp(name, {"+clocks=" + std::to_string(clocks)}); });
    };
    IdlePair pair;
    pair.first = idle_run(first).seconds;
    pair.second = idle_run(second).seconds;
    std::string trace = work_dir + "/trace";
    run_vvp(first, {"+clocks=" + std::to_string(traced_clocks)}, nullptr,
            {"strace", "-f", "-o", trace, "-e", "trace=read"});
    pair.reads_per_1000 = pty_test::count_empty_polls(trace) * 1000.0 / traced_clocks;
    return pair;
  };

  fprintf(stderr, "pty_bench: UART bridge idle...\n");
  {
    IdlePair idle = idle_pair("bench_uart_bridged", "bench_uart_tied");
    row("design idle with UART bridge vs RX tied high, 10^6 clocks",
        fmt("%.3f s vs %.3f s", idle.first, idle.second),
        fmt("%.3fx time", idle.first / idle.second),
        fmt("%.2f read() per 1000 clocks", idle.reads_per_1000));
  }

  fprintf(stderr, "pty_bench: idle bridge against RX tied high, four simulators...\n");
  {
    // The bridge against RX tied high: under vvp and Verilator on
    // bench/cpu_tb.v, under GHDL on the VHDL loop testbench's UART design.
    // CPU time, the median of interleaved pairs, and, since this machine's
    // speed drifts by tens of percent, the instructions each clock costs
    // (cachegrind, the difference between two run lengths, which leaves out
    // start-up).
    const int pairs = 11;
    struct Simulator {
      const char *name;
      const char *design;
      std::string built;  // a file that is there once the simulation is built
      long clocks, counted_clocks;
      std::function<std::vector<std::string>(const std::string &variant, long clocks)> command;
    };
    // GHDL's own program, not Debian's /usr/bin/ghdl script, for cachegrind
    // to count; GHDL finds libpty_ghdl.so through LD_LIBRARY_PATH.
    const std::string ghdl = access("/usr/bin/ghdl-mcode", X_OK) == 0 ? "ghdl-mcode" : "ghdl";
    setenv("LD_LIBRARY_PATH", kBuild.c_str(), 1);
    const Simulator simulators[] = {
        {"vvp", "a CPU-like design", kBuild + "/bench_cpu_bridged.vvp", 100000, 10000,
         [](const std::string &variant, long clocks) {
           return vvp_command("bench_cpu_" + variant, {"+clocks=" + std::to_string(clocks)});
         }},
        {"Verilator --timing", "a CPU-like design", kBuild + "/bench_cpu_bridged_timing", 5000000,
         500000,
         [](const std::string &variant, long clocks) {
           return std::vector<std::string>{kBuild + "/bench_cpu_" + variant + "_timing",
                                           "+clocks=" + std::to_string(clocks)};
         }},
        {"Verilator, own C++ main", "a CPU-like design", kBuild + "/bench_cpu_bridged_classic",
         10000000, 500000,
         [](const std::string &variant, long clocks) {
           return std::vector<std::string>{kBuild + "/bench_cpu_" + variant + "_classic",
                                           "+clocks=" + std::to_string(clocks)};
         }},
        {"Verilator --timing", "a design decoding ALU flags at every clock",
         kBuild + "/bench_flags_bridged_timing", 5000000, 300000,
         [](const std::string &variant, long clocks) {
           return std::vector<std::string>{kBuild + "/bench_flags_" + variant + "_timing",
                                           "+clocks=" + std::to_string(clocks)};
         }},
        {"Verilator, own C++ main", "a design decoding ALU flags at every clock",
         kBuild + "/bench_flags_bridged_classic", 10000000, 300000,
         [](const std::string &variant, long clocks) {
           return std::vector<std::string>{kBuild + "/bench_flags_" + variant + "_classic",
                                           "+clocks=" + std::to_string(clocks)};
         }},
        {"GHDL (LLVM)", "the UART example's design in VHDL",
         kBuild + "/bench_ghdl_llvm/uart_loop_tb", 2000000, 100000,
         [](const std::string &variant, long clocks) {
           return std::vector<std::string>{
               kBuild + "/bench_ghdl_llvm/uart_loop_tb",
               "-gWITH_BRIDGE=" + std::string(variant == "bridged" ? "true" : "false"),
               "-gPATH_FILE=cpu_idle.pty", "-gCLOCKS=" + std::to_string(clocks)};
         }},
        {"GHDL (mcode)", "the UART example's design in VHDL",
         kBuild + "/ghdl_tests/work-obj08.cf", 2000000, 100000,
         [&ghdl](const std::string &variant, long clocks) {
           return std::vector<std::string>{
               ghdl, "-r", "--std=08", "--workdir=" + kBuild + "/ghdl_tests", "uart_loop_tb",
               "-gWITH_BRIDGE=" + std::string(variant == "bridged" ? "true" : "false"),
               "-gPATH_FILE=cpu_idle.pty", "-gCLOCKS=" + std::to_string(clocks)};
         }},
    };
    bool have_valgrind = system("valgrind --version >/dev/null 2>&1") == 0;
    // Instructions per clock of a variant, or 0 without valgrind.
    auto per_clock = [&](const Simulator &sim, const std::string &variant) {
      if (!have_valgrind) return 0.0;
      auto instructions = [&](long clocks) {
        std::vector<std::string> argv = {"valgrind", "--tool=cachegrind", "--cache-sim=no",
                                         "--cachegrind-out-file=/dev/null"};
        for (const auto &a : sim.command(variant, clocks)) argv.push_back(a);
        std::string out = run_process(argv, nullptr).output;
        size_t at = out.find("I   refs:");
        if (at == std::string::npos) return 0.0;
        std::string digits;
        for (size_t i = at + 9; i < out.size() && out[i] != '\n'; ++i)
          if (isdigit(static_cast<unsigned char>(out[i]))) digits += out[i];
        return digits.empty() ? 0.0 : atof(digits.c_str());
      };
      return (instructions(2 * sim.counted_clocks) - instructions(sim.counted_clocks)) /
             sim.counted_clocks;
    };
    for (const Simulator &sim : simulators) {
      std::vector<std::string> bridged = sim.command("bridged", sim.clocks);
      std::string what = std::string("idle bridge on ") + sim.design + " vs RX tied high, " +
                         sim.name + ", " + std::to_string(sim.clocks) + " clocks";
      if (access(sim.built.c_str(), R_OK) != 0) {
        row(what, "model not built");
        continue;
      }
      path_in_work("cpu_idle.pty");
      Comparison c = compare_cpu_time(bridged, sim.command("tied", sim.clocks), pairs);
      double with = per_clock(sim, "bridged"), without = per_clock(sim, "tied");
      row(what, fmt("%.3f s vs %.3f s CPU", c.first, c.second),
          fmt("%.3fx CPU time (median of %.0f interleaved pairs)", c.ratio, pairs),
          without > 0 ? fmt("%.3fx instructions: %.0f vs %.0f per clock", with / without, with,
                            without)
                      : "valgrind missing");
      // The same idle bridge with its channel on a TCP port, raw and in
      // telnet mode (RFC 2217 served).
      setenv("VPI_PTY_TCP", "0", 1);
      double over_tcp = per_clock(sim, "bridged");
      setenv("VPI_PTY_TCP", "telnet:0", 1);
      double over_telnet = per_clock(sim, "bridged");
      unsetenv("VPI_PTY_TCP");
      // With stamps on for every bridge: nothing to stamp while idle.
      setenv("VPI_PTY_LOG_TIME", "1", 1);
      double stamped = per_clock(sim, "bridged");
      unsetenv("VPI_PTY_LOG_TIME");
      // A script as the host, waiting for a text the design never prints:
      // asked at each idle look, in simulation time.
      std::string script = path_in_work("idle.script");
      if (FILE *f = fopen(script.c_str(), "w")) {
        fputs("timeout 1000 s\nexpect never printed\n", f);
        fclose(f);
      }
      setenv("VPI_PTY_SCRIPT", script.c_str(), 1);
      double scripted = per_clock(sim, "bridged");
      unsetenv("VPI_PTY_SCRIPT");
      if (with > 0)
        row(std::string("idle bridge with a script as its host vs a pty, ") + sim.name,
            fmt("%.0f vs %.0f instructions per clock", scripted, with),
            fmt("%.3fx", scripted / with));
      if (with > 0)
        row(std::string("idle bridge with VPI_PTY_LOG_TIME=1 vs without, ") + sim.name,
            fmt("%.0f vs %.0f instructions per clock", stamped, with),
            fmt("%.3fx", stamped / with));
      if (with > 0)
        row(std::string("idle bridge over TCP, raw and telnet, vs over the pty, ") + sim.name,
            fmt("%.0f and %.0f vs %.0f instructions per clock", over_tcp, over_telnet, with),
            fmt("%.3fx and %.3fx", over_tcp / with, over_telnet / with));
    }
  }

  fprintf(stderr, "pty_bench: four idle bridges against one...\n");
  {
    IdlePair idle = idle_pair("bench_multi_uart_4", "bench_multi_uart_1");
    row("4 idle designs and bridges vs 1, 10^6 clocks",
        fmt("%.3f s vs %.3f s", idle.first, idle.second),
        fmt("%.2fx time", idle.first / idle.second),
        fmt("%.2f read() per 1000 clocks", idle.reads_per_1000));
  }

  fprintf(stderr, "pty_bench: memory...\n");
  {
    std::string path = path_in_work("call_cost.pty");
    // Peak RSS varies by a few hundred KiB from run to run; the larger of
    // two runs of each is compared. A leak of even one byte per poll would
    // show as 9 MB more.
    auto peak = [&](const char *polls) {
      long kib = 0;
      for (int i = 0; i < 2; ++i)
        kib = std::max(kib, run_vvp("bench_call_cost", {"+which=2", polls, "+path=" + path}).max_rss_kib);
      return kib;
    };
    long small = peak("+n=1000000"), large = peak("+n=10000000");
    row("vvp peak RSS after 10^6 vs 10^7 polls",
        fmt("%.0f KiB vs %.0f KiB", small, large), fmt("%+.0f KiB", static_cast<double>(large - small)),
        fmt("%.3f bytes per extra poll", (large - small) * 1024.0 / 9e6));
  }

  fprintf(stderr, "pty_bench: what the pty holds for a host that does not read...\n");
  {
    const long sent = 100000;
    std::string path = path_in_work("holds.pty");
    size_t kept = 0;
    bool in_order = false;
    run_vvp("bench_call_cost", {"+which=4", "+n=" + std::to_string(sent), "+path=" + path},
            [&] { host_collect(path, &kept, &in_order); });
    row("bytes the pty holds unread before sends are dropped",
        fmt("%.0f of %.0f sent", static_cast<double>(kept), static_cast<double>(sent)),
        in_order ? "the first ones, in order" : "NOT the first ones in order");
  }

  fprintf(stderr, "pty_bench: exit...\n");
  {
    // From the "done:" line to the end of the process, the best of three:
    // with nothing queued, and with a full pty that no host holds.
    std::string path = path_in_work("exit.pty");
    auto exit_delay = [&](long sends) {
      double best = 1e9;
      for (int i = 0; i < repeats; ++i) {
        Run r = run_vvp("bench_call_cost",
                        {"+which=3", "+n=" + std::to_string(sends), "+path=" + path});
        best = std::min(best, r.seconds - r.done_at);
      }
      return best;
    };
    double empty = exit_delay(0), queued = exit_delay(100000);
    row("exit with no host: nothing queued vs a full pty", fmt("%.1f ms vs %.1f ms", empty * 1e3, queued * 1e3),
        fmt("%+.1f ms", (queued - empty) * 1e3));
    double drain = 1e9;
    size_t received = 0;
    for (int i = 0; i < repeats; ++i) {
      size_t got = 0;
      Run r = run_vvp("bench_call_cost", {"+which=5", "+n=100000", "+path=" + path},
                      [&] { host_read_after_done(path, &got); });
      drain = std::min(drain, r.seconds - r.done_at);
      received = got;
    }
    row("exit with a host reading a full pty", fmt("%.1f ms", drain * 1e3),
        fmt("%.0f bytes delivered", static_cast<double>(received)));
  }

  fprintf(stderr, "pty_bench: UART echo through vvp and Verilator...\n");
  {
    // The same testbench, design and bridge in both simulators; the host
    // keeps at most 1 KiB in flight and checks every byte.
    std::string data(20000, '\0');
    std::mt19937 random(7);
    for (auto &c : data) c = static_cast<char>(random() & 0xFF);
    auto uart_echo = [&](const std::vector<std::string> &argv, const std::string &path_file) {
      path_in_work(path_file);
      EchoResult echo;
      run_process(argv, [&] { host_echo(work_dir + "/" + path_file, data, &echo); }, true);
      if (echo.received != data.size() || echo.changed)
        fprintf(stderr, "pty_bench: UART echo lost or changed bytes\n");
      return echo.received / echo.seconds;
    };
    double vvp_rate = uart_echo(vvp_command("bench_uart_bridged"), "uart_idle.pty");
    std::string model = kBuild + "/uart_loop_verilator";
    if (access(model.c_str(), X_OK) == 0) {
      double verilator_rate = uart_echo({model}, "slave.pty");
      row("UART echo, 20000 bytes at CLKS_PER_BIT 16: vvp vs Verilator",
          fmt("%.0f vs %.0f bytes/s", vvp_rate, verilator_rate),
          fmt("%.1fx with Verilator", verilator_rate / vvp_rate));
    } else {
      row("UART echo, 20000 bytes at CLKS_PER_BIT 16: vvp", fmt("%.0f bytes/s", vvp_rate),
          "Verilator model not built");
    }
  }

  time_t t = time(nullptr);
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&t));
  printf("vpi_pty benchmarks, %s\nMachine: %s\n\n", date, machine().c_str());
  printf("| Measurement | Result | | |\n|---|---|---|---|\n");
  printf("| *per-call cost* | *ns per call* | *vs empty task* | *vs bare loop* |\n");
  for (const auto &r : rows)
    printf("| %s | %s | %s | %s |\n", r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str());

  std::string cleanup = "rm -rf " + work_dir;
  if (system(cleanup.c_str()) != 0) return 1;
  return 0;
}
