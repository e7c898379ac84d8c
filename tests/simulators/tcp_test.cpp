// Channels that serve a TCP port instead of a pty, chosen by the bridge's
// TCP parameter or at run time by VPI_PTY_TCP: one scenario table run
// under vvp, Verilator (--timing and from a C++ main) and GHDL, against
// the testbenches the pty tests use. The models are the pty tests' own:
// VPI_PTY_TCP turns them to TCP without a rebuild.
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 30000;
const char kRefusal[] = "vpi_pty: another client is connected; one at a time\r\n";

// Telnet's bytes.
const char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa',
           SE = '\xf0', NOP = '\xf1';

struct Simulator {
  const char *name;
  // Models (see start_model); null: vvp.
  const char *loop;    // tests/tb/uart_loop_tb: every byte answered unchanged
  const char *multi;   // tests/tb/multi_uart_tb with two bridges
  const char *banner;  // see start_banner
};

void PrintTo(const Simulator &s, std::ostream *os) { *os << s.name; }

// A port below the kernel's range for outgoing connections (32768 up), so
// that no test's client takes it, that is free here together with the
// next one.
int free_port_pair() {
  static std::mt19937 random(getpid());
  for (;;) {
    int port = 20000 + static_cast<int>(random() % 12000);
    bool free = true;
    int fds[2];
    for (int k = 0; k < 2; ++k) {
      fds[k] = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port + k));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      free = free && bind(fds[k], reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    close(fds[0]);
    close(fds[1]);
    if (free) return port;
  }
}

class Tcp : public ::testing::TestWithParam<Simulator> {
 protected:
  // The loop testbench, its slave-path file slave.pty. `bridge_tcp`, where
  // the testbench is compiled here or is VHDL, is the bridge's own TCP.
  std::unique_ptr<Sim> start_loop(const TempDir &dir, const std::vector<std::string> &plusargs,
                                  const std::string &bridge_tcp = "") {
    const Simulator &s = GetParam();
    std::vector<std::string> args = plusargs;
    if (!bridge_tcp.empty()) args.push_back("+TCP=" + bridge_tcp);
    if (s.loop) return start_model(s.loop, is_ghdl(s.loop) ? args : plusargs, dir.path());
    std::vector<std::string> params = {"PATH_FILE=\"slave.pty\""};
    if (!bridge_tcp.empty()) params.push_back("TCP=\"" + bridge_tcp + "\"");
    return start_vvp(dir, "uart_loop_tb",
                     {"tests/tb/uart_loop_tb.v", "tests/tb/break_echo.v",
                      "examples/uart/uart_tx.v", "hdl/pty_uart.v"},
                     params, plusargs);
  }

  std::unique_ptr<Sim> start_multi(const TempDir &dir) {
    const Simulator &s = GetParam();
    if (s.multi) return start_model(s.multi, {}, dir.path());
    return start_vvp(dir, "multi_uart_tb",
                     {"tests/tb/multi_uart_tb.v", "tests/tb/xor_echo.v", "examples/uart/uart_rx.v",
                      "examples/uart/uart_tx.v", "hdl/pty_uart.v"},
                     {"COUNT=2"}, {});
  }

  // The two-bridge testbench with VPI_PTY_TCP the fixed port `pick()`
  // gives: *port is the one it ran with, in *dir. Another test may take the
  // port at the same moment (each simulator's row runs on its own, and may
  // want the same port): that run is tried again, a little later, at most
  // five times.
  std::unique_ptr<Sim> start_multi_on_fixed_ports(int (*pick)(), int *port,
                                                  std::unique_ptr<TempDir> *dir) {
    std::unique_ptr<Sim> sim;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (attempt > 0) usleep(200 * 1000);
      *port = pick();
      ScopedEnv tcp("VPI_PTY_TCP", std::to_string(*port));
      *dir = std::make_unique<TempDir>();
      sim = start_multi(**dir);
      if (!sim) return sim;
      // Both bridges publish, or one fails and ends the run.
      sim->wait_file_line((*dir)->file("uart0.pty"), kTimeoutMs);
      sim->wait_file_line((*dir)->file("uart1.pty"), kTimeoutMs);
      if (sim->console().find("Address already in use") == std::string::npos) break;
      sim->wait_exit(kTimeoutMs);
    }
    return sim;
  }

  // Whether the bridge's own TCP can be set at run time (vvp compiles here,
  // GHDL takes generics); Verilator models are built with TCP "".
  bool bridge_tcp_settable() const { return !GetParam().loop || is_ghdl(GetParam().loop); }
};

#define SKIP_UNLESS_STARTED(sim) \
  if (!sim) GTEST_SKIP() << GetParam().name << " model not built"

// The address a channel of `sim` published in its slave-path file,
// without the newline.
std::string published(Sim &sim, const std::string &path_file) {
  std::string line = sim.wait_file_line(path_file, kTimeoutMs);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// A telnet client's view of what a telnet port sends: data apart from
// commands, each command (IAC ... or IAC SB ... IAC SE) as it came, with
// 0xFF undoubled inside data.
class TelnetClient {
 public:
  bool connect(const std::string &address, int receive_buffer = 0) {
    return host_.connect_tcp(address, receive_buffer);
  }
  bool write_all(const std::string &bytes) { return host_.write_all(bytes); }
  Host &host() { return host_; }
  void close() {
    host_.close();
    pending_.clear();
    data_.clear();
    commands_.clear();
  }
  // Reads until `count` data bytes have come; returns them.
  std::string read_data(size_t count, int timeout_ms) {
    while (data_.size() < count && read_more(timeout_ms)) {
    }
    std::string taken = data_.substr(0, count);
    data_.erase(0, taken.size());
    return taken;
  }
  // As read_commands(), taking what has come in bulk: for floods.
  std::vector<std::string> read_many_commands(size_t count, int timeout_ms) {
    while (commands_.size() < count) {
      std::string got = host_.read_exact(1, timeout_ms);
      if (got.empty()) break;
      pending_ += got + host_.read_exact(1 << 16, 0);
      size_t at = 0;
      for (size_t used; (used = parse(at)) != 0;) at += used;
      pending_.erase(0, at);
    }
    std::vector<std::string> taken;
    taken.swap(commands_);
    return taken;
  }
  // Reads until `count` commands have come; returns them and forgets them.
  std::vector<std::string> read_commands(size_t count, int timeout_ms) {
    while (commands_.size() < count && read_more(timeout_ms)) {
    }
    std::vector<std::string> taken = commands_;
    commands_.clear();
    return taken;
  }

 private:
  bool read_more(int timeout_ms) {
    std::string got = host_.read_exact(1, timeout_ms);
    if (got.empty()) return false;
    pending_ += got;
    for (;;) {
      size_t used = parse();
      if (used == 0) break;
      pending_.erase(0, used);
    }
    return true;
  }
  // Takes one data byte or command from pending_ at `at`; how many bytes
  // it used.
  size_t parse(size_t at = 0) {
    const size_t left = pending_.size() - at;
    const char *p = pending_.data() + at;
    if (left == 0) return 0;
    if (p[0] != IAC) {
      data_ += p[0];
      return 1;
    }
    if (left < 2) return 0;
    if (p[1] == IAC) {
      data_ += IAC;
      return 2;
    }
    if (p[1] == SB) {
      for (size_t i = 2; i + 1 < left; ++i) {
        if (p[i] != IAC) continue;
        if (p[i + 1] == SE) {
          commands_.emplace_back(p, i + 2);
          return i + 2;
        }
        ++i;  // a doubled 0xFF
      }
      return 0;
    }
    size_t length = static_cast<unsigned char>(p[1]) >= 0xFB ? 3 : 2;
    if (left < length) return 0;
    commands_.emplace_back(p, length);
    return length;
  }

  Host host_;
  std::string pending_, data_;
  std::vector<std::string> commands_;
};

// RFC 2217 (telnet option 44): a client's subnegotiation, code and value,
// framed and with 0xFF doubled; a server's answer is the same with 100
// added to the code.
const char COM_PORT = 44;
std::string com_port(const std::string &code_and_value) {
  std::string framed = {IAC, SB, COM_PORT};
  for (char c : code_and_value) {
    framed += c;
    if (c == IAC) framed += IAC;
  }
  return framed + std::string{IAC, SE};
}
std::string answer(const std::string &code_and_value) {
  std::string server = code_and_value;
  server[0] = static_cast<char>(server[0] + 100);
  return com_port(server);
}
// What a telnet port offers at accept: echo, no go-aheads, binary both
// ways, and the COM port option asked of the client.
const std::string kOffer = {IAC, WILL, '\x01', IAC, WILL, '\x03', IAC, WILL, '\x00',
                            IAC, DO,   '\x00', IAC, DO,   COM_PORT};
// CTS (the design takes bytes), DSR and CD.
const std::string kModemReady = answer("\x07\xb0");

// Runs tests/python/clients/remote_serial.py CASE ADDRESS; its output in *output.
int run_remote_serial(const std::string &client_case, const std::string &address,
                      std::string *output) {
  return run_command({"/usr/bin/python3", source_dir() + "/tests/python/clients/remote_serial.py",
                      client_case, address},
                     output);
}

// Agrees to the COM port option on a telnet port that `client` has just
// connected to: the offer (its DO of the option included) and the modem
// lines come back, nothing else.
void agree_to_com_port(TelnetClient &client, const Sim &sim) {
  ASSERT_TRUE(client.write_all({IAC, WILL, COM_PORT}));
  std::vector<std::string> expected;
  for (size_t at = 0; at < kOffer.size(); at += 3) expected.push_back(kOffer.substr(at, 3));
  expected.push_back(kModemReady);
  EXPECT_EQ(client.read_commands(expected.size(), kTimeoutMs), expected) << sim.console();
}

// The address is published in the slave-path file and on the console;
// every byte value goes both ways untouched; a second client is told and
// closed while the first is served; a client that leaves can come back at
// once.
TEST_P(Tcp, PublishesEchoesRefusesASecondClientAndTakesAReconnect) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_loop(dir, {});
  SKIP_UNLESS_STARTED(sim);
  std::string address = published(*sim, dir.file("slave.pty"));
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address << sim->console();
  EXPECT_NE(address, "127.0.0.1:0");
  std::string said = sim->wait_line("[VPI_PTY] Listening: ", kTimeoutMs);
  EXPECT_EQ(said.rfind("[VPI_PTY] Listening: " + address + " for ", 0), 0u) << said;
  EXPECT_EQ(sim->console().find("Opened PTY"), std::string::npos) << sim->console();

  Host first;
  ASSERT_TRUE(first.connect_tcp(address));
  ASSERT_TRUE(first.write_all(all_byte_values()));
  EXPECT_EQ(as_decimal(first.read_exact(256, kTimeoutMs)), as_decimal(all_byte_values()));

  Host second;
  ASSERT_TRUE(second.connect_tcp(address));
  EXPECT_EQ(second.read_until('\n', kTimeoutMs), kRefusal);
  EXPECT_EQ(second.read_exact(1, kTimeoutMs), "") << "the second client is closed";
  EXPECT_NE(sim->wait_line("[VPI_PTY] refused a second client from ", kTimeoutMs), "")
      << sim->console();
  ASSERT_TRUE(first.write_all("still served"));
  EXPECT_EQ(first.read_exact(12, kTimeoutMs), "still served");

  // Gone and back at once: not taken for a second client.
  first.close();
  Host again;
  ASSERT_TRUE(again.connect_tcp(address));
  ASSERT_TRUE(again.write_all("back again"));
  EXPECT_EQ(again.read_exact(10, kTimeoutMs), "back again") << sim->console();
  EXPECT_EQ(count_of(sim->console(), "refused a second client"), 1) << sim->console();
}

// What the design printed while no client was there waits for the first
// one; the last line before the verdict ends the run reaches a client that
// reads only after the run has ended.
TEST_P(Tcp, KeepsWhatCameBeforeTheClientAndDeliversTheTail) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_banner(dir, GetParam().banner);
  SKIP_UNLESS_STARTED(sim);
  std::string address = published(*sim, dir.file("banner.pty"));
  // WAIT_FOR_HOST 3 waits for a client, and goes on without one.
  EXPECT_NE(sim->wait_line("[VPI_PTY] no client connected to " + address + " within 3 s",
                           kTimeoutMs),
            "")
      << sim->console();
  std::string instance = instance_name(GetParam().banner, "banner_tb.bridge");
  ASSERT_NE(sim->wait_line("[" + instance + "] Hello from the design", kTimeoutMs), "")
      << sim->console();

  Host client;
  ASSERT_TRUE(client.connect_tcp(address));
  ASSERT_TRUE(client.write_all("all tests passed\r\n"));
  ASSERT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_EQ(client.read_exact(100, 2000), "Hello from the design\r\nALL TESTS PASSED\r\n");
  EXPECT_EQ(read_file(dir.file("banner.log")), "Hello from the design\r\nALL TESTS PASSED\r\n");
}

// A client that has shut down its sending side (nc -N) still gets every
// answer of a design slower than the network, and a newcomer takes over
// from it at once, not refused, with nothing of the first client's.
TEST_P(Tcp, AHalfClosedClientGetsEveryAnswerAndANewcomerTakesOver) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_loop(dir, {});
  SKIP_UNLESS_STARTED(sim);
  std::string address = published(*sim, dir.file("slave.pty"));
  const std::string line = "hello, half-closed world\r";
  Host first, second;
  ASSERT_TRUE(first.connect_tcp(address));
  ASSERT_TRUE(first.write_all(line));
  ASSERT_EQ(shutdown(first.fd(), SHUT_WR), 0);
  EXPECT_EQ(first.read_exact(line.size(), kTimeoutMs), line);
  ASSERT_TRUE(second.connect_tcp(address));
  ASSERT_TRUE(second.write_all("next"));
  EXPECT_EQ(second.read_exact(4, kTimeoutMs), "next");
  EXPECT_EQ(first.read_exact(1, 100), "") << "nothing of the newcomer's";
  EXPECT_NE(sim->wait_line("[VPI_PTY] a client from ", kTimeoutMs, 1), "") << sim->console();
  EXPECT_EQ(sim->console().find("refused"), std::string::npos) << sim->console();
}

// A client that sends a burst, reads the first answers and leaves with the
// rest unread (a reset), while the design is still taking the burst: the
// design's answers to the rest are kept, and a newcomer gets them, then
// its own. They are the burst's last bytes, each unchanged and in order:
// what the design had not taken survives the client's going.
TEST_P(Tcp, ABurstFromAClientThatLeftReachesTheDesignWhole) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_loop(dir, {});
  SKIP_UNLESS_STARTED(sim);
  std::string address = published(*sim, dir.file("slave.pty"));
  std::string burst;
  for (int i = 0; i < 300; ++i) burst += static_cast<char>('0' + i % 10);
  {
    Host first;
    ASSERT_TRUE(first.connect_tcp(address));
    ASSERT_TRUE(first.write_all(burst));
    EXPECT_EQ(first.read_exact(40, kTimeoutMs), burst.substr(0, 40));
  }
  Host second;
  ASSERT_TRUE(second.connect_tcp(address));
  ASSERT_TRUE(second.write_all("Z"));
  std::string got = second.read_until('Z', kTimeoutMs);
  ASSERT_FALSE(got.empty()) << sim->console();
  ASSERT_EQ(got.back(), 'Z') << got;
  got.pop_back();
  EXPECT_TRUE(got.size() <= burst.size() &&
              burst.compare(burst.size() - got.size(), got.size(), got) == 0)
      << "got " << got.size() << " bytes: " << got;
}

// A port probe (nc -z, a health check: connect and close at once) is no
// client: it neither takes what the design printed before any client nor
// ends WAIT_FOR_HOST's wait. The client after it gets telnet's offer
// first, then the banner.
TEST_P(Tcp, PortProbesTakeNothing) {
  ScopedEnv tcp("VPI_PTY_TCP", "telnet:0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_banner(dir, GetParam().banner);
  SKIP_UNLESS_STARTED(sim);
  std::string address = published(*sim, dir.file("banner.pty"));
  for (int probe = 0; probe < 3; ++probe) {
    Host prober;
    ASSERT_TRUE(prober.connect_tcp(address));
  }
  Host client;
  ASSERT_TRUE(client.connect_tcp(address));
  const std::string offer = kOffer;
  const std::string banner = "Hello from the design\r\n";
  EXPECT_EQ(as_decimal(client.read_exact(offer.size() + banner.size(), kTimeoutMs)),
            as_decimal(offer + banner));
  ASSERT_TRUE(client.write_all("all tests passed\r\n"));
  EXPECT_EQ(client.read_exact(18, kTimeoutMs), "ALL TESTS PASSED\r\n");
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_EQ(count_of(sim->console(), "[VPI_PTY] a client from "), 1) << sim->console();
  EXPECT_EQ(sim->console().find("refused"), std::string::npos) << sim->console();
}

// Without a client the run ends as soon as the design finishes.
TEST_P(Tcp, WithoutAClientTheRunEndsAtOnce) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_loop(dir, {"+clocks=3000"});
  SKIP_UNLESS_STARTED(sim);
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_NE(sim->console().find("[VPI_PTY] Listening: "), std::string::npos) << sim->console();
}

// Telnet mode: the server offers character mode, answers what it did not
// offer with WONT/DONT (once, a command split over two reads included),
// acknowledges a DONT for what it does and nothing for what it never did,
// strips every command and subnegotiation (a doubled 0xFF inside one
// included) from what the design gets, and doubles 0xFF toward the client,
// so every byte value goes both ways.
TEST_P(Tcp, TelnetEscapesBothWaysAndKeepsNegotiationFromTheDesign) {
  // The bridge's own TCP where it can be set; it wins over the variable.
  std::unique_ptr<ScopedEnv> tcp;
  TempDir dir;
  std::unique_ptr<Sim> sim;
  if (bridge_tcp_settable()) {
    tcp = std::make_unique<ScopedEnv>("VPI_PTY_TCP", "bogus");
    sim = start_loop(dir, {}, "telnet:0");
  } else {
    tcp = std::make_unique<ScopedEnv>("VPI_PTY_TCP", "telnet:0");
    sim = start_loop(dir, {});
  }
  SKIP_UNLESS_STARTED(sim);
  std::string address = published(*sim, dir.file("slave.pty"));
  EXPECT_NE(sim->wait_line("[VPI_PTY] Listening: " + address, kTimeoutMs), "") << sim->console();
  EXPECT_NE(sim->console().find(" (telnet)\n"), std::string::npos) << sim->console();

  Host client;
  ASSERT_TRUE(client.connect_tcp(address));
  const std::string offer = kOffer;
  EXPECT_EQ(as_decimal(client.read_exact(offer.size(), kTimeoutMs)), as_decimal(offer));
  std::string escaped;
  for (char c : all_byte_values()) {
    escaped += c;
    if (c == IAC) escaped += IAC;
  }
  // Agreement to what was offered, needing no answer; a window size
  // offered and a terminal type asked for, both refused; a subnegotiation
  // and a no-op among the data.
  // The window size is 255 by 24: its 0xFF is doubled inside the SB.
  std::string client_bytes = {IAC, DO, '\x01', IAC, DO, '\x03', IAC, WILL, '\x00',
                              IAC, WILL, '\x1f', IAC, SB, '\x1f', '\x00', IAC, IAC, '\x00', '\x18',
                              IAC, SE};
  client_bytes += escaped.substr(0, 100) + std::string{IAC, NOP} + escaped.substr(100) +
                  std::string{IAC};
  ASSERT_TRUE(client.write_all(client_bytes));
  usleep(50 * 1000);
  // The rest of a DO, then DONT for echo, which the server does, and for
  // two options never on.
  ASSERT_TRUE(client.write_all(std::string{DO, '\x18', IAC, DONT, '\x01', IAC, DONT, '\x18', IAC,
                                           WONT, '\x1f'}));
  const std::string refusals = {IAC, DONT, '\x1f', IAC, WONT, '\x18', IAC, WONT, '\x01'};
  std::string got = client.read_exact(refusals.size() + escaped.size(), kTimeoutMs);
  // The refusals come as the commands are read, among the echoes.
  std::string answers, data;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == IAC && i + 2 < got.size() && (got[i + 1] == DONT || got[i + 1] == WONT)) {
      answers += got.substr(i, 3);
      i += 2;
    } else {
      data += got[i];
    }
  }
  EXPECT_EQ(as_decimal(answers), as_decimal(refusals));
  EXPECT_EQ(as_decimal(data), as_decimal(escaped));
  EXPECT_EQ(client.read_exact(1, 300), "") << "nothing more";
}

struct BadValue {
  const char *value;  // "PORT_IN_USE": a port this test holds
  const char *reason;
};

// A value that cannot be served ends the run at its start with status 1,
// quoting the value and naming the variable, and publishes nothing.
TEST_P(Tcp, BadValuesEndTheRunAtTheStart) {
  int held_port = 0, held = listen_on_loopback(&held_port);
  ASSERT_GE(held, 0);
  const std::string in_use = "127.0.0.1:" + std::to_string(held_port);

  const BadValue cases[] = {
      {"bogus", "the port must be a number from 0 to 65535"},
      {"99999", "the port must be a number from 0 to 65535"},
      {"telnet:", "the port must be a number from 0 to 65535"},
      {"[::1:5555", "an IPv6 address goes in brackets"},
      {"no-such-host.invalid:5555", "host \"no-such-host.invalid\": "},
      {"PORT_IN_USE", "Address already in use"},
  };
  for (const BadValue &c : cases) {
    std::string value = strcmp(c.value, "PORT_IN_USE") == 0 ? in_use : c.value;
    ScopedEnv tcp("VPI_PTY_TCP", value);
    TempDir dir;
    std::unique_ptr<Sim> sim = start_loop(dir, {});
    SKIP_UNLESS_STARTED(sim);
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << value << "\n" << sim->console();
    std::string said = sim->wait_line("FATAL: VPI_PTY_TCP=\"" + value + "\" cannot serve ", 0);
    EXPECT_NE(said, "") << sim->console();
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    bool written = true;
    read_file(dir.file("slave.pty"), &written);
    EXPECT_FALSE(written) << value;
  }
  close(held);
  // The bridge's own TCP is blamed on the bridge, not on the variable.
  if (bridge_tcp_settable()) {
    TempDir dir;
    std::unique_ptr<Sim> sim = start_loop(dir, {}, "bogus");
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << sim->console();
    std::string instance = instance_name(GetParam().loop, "uart_loop_tb.bridged.bridge");
    EXPECT_NE(sim->console().find("FATAL: TCP \"bogus\" for " + instance + ": the port must be"),
              std::string::npos)
        << sim->console();
  }
}

// Whether this machine can listen on IPv6's loopback address.
bool have_ipv6_loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr = {};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Where the channel listens, as given: IPv6's loopback in brackets, as
// published and connected to; a warning for an address off loopback
// (anyone who can reach it can type into the design), none on loopback.
TEST_P(Tcp, ListensWhereAskedAndWarnsOffLoopbackOnly) {
  struct Where {
    const char *setting, *published_prefix;
    bool warns;
  };
  for (const Where &w : {Where{"[::1]:0", "[::1]:", false}, Where{"0.0.0.0:0", "0.0.0.0:", true},
                         Where{"127.0.0.1:0", "127.0.0.1:", false}}) {
    if (w.setting[0] == '[' && !have_ipv6_loopback()) continue;
    ScopedEnv tcp("VPI_PTY_TCP", w.setting);
    TempDir dir;
    std::unique_ptr<Sim> sim = start_loop(dir, {});
    SKIP_UNLESS_STARTED(sim);
    std::string address = published(*sim, dir.file("slave.pty"));
    ASSERT_EQ(address.rfind(w.published_prefix, 0), 0u) << address << "\n" << sim->console();
    if (w.setting[0] == '[') {
      Host client;
      ASSERT_TRUE(client.connect_tcp(address)) << address;
      ASSERT_TRUE(client.write_all("v6"));
      EXPECT_EQ(client.read_exact(2, kTimeoutMs), "v6");
    }
    sim->wait_line("[VPI_PTY] Listening: ", kTimeoutMs);
    sim->wait_line("[VPI_PTY] warning: ", w.warns ? kTimeoutMs : 300);
    EXPECT_EQ(sim->console().find("[VPI_PTY] warning: " + address + " is not a loopback address") !=
                  std::string::npos,
              w.warns)
        << sim->console();
  }
}

// Two bridges from VPI_PTY_TCP: on port 0 each takes a free port of its
// own; from 65535 the first takes it and the second has none left, which
// ends the run at its start.
TEST_P(Tcp, PortZeroAndThePortRangesEndForTwoBridges) {
  {
    ScopedEnv tcp("VPI_PTY_TCP", "0");
    TempDir dir;
    std::unique_ptr<Sim> sim = start_multi(dir);
    SKIP_UNLESS_STARTED(sim);
    std::string first = published(*sim, dir.file("uart0.pty")),
                second = published(*sim, dir.file("uart1.pty"));
    EXPECT_NE(first, second);
    for (const std::string &address : {first, second}) {
      EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
      EXPECT_GT(atoi(address.c_str() + strlen("127.0.0.1:")), 1024) << address;
    }
  }
  int port = 0;
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<Sim> sim = start_multi_on_fixed_ports([] { return 65535; }, &port, &dir);
  SKIP_UNLESS_STARTED(sim);
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 1) << sim->console();
  if (sim->console().find(":65535: Address already in use") != std::string::npos)
    GTEST_SKIP() << "port 65535 is in use here";
  EXPECT_NE(sim->console().find("[VPI_PTY] Listening: 127.0.0.1:65535 for "), std::string::npos)
      << sim->console();
  EXPECT_NE(sim->console().find("cannot serve "), std::string::npos) << sim->console();
  EXPECT_NE(sim->console().find(": port 65536, the next after the channels before it, is past "
                                "65535"),
            std::string::npos)
      << sim->console();
}

// With a fixed port the bridges take it and the next, in the order they
// open, each said with its instance; a LINK has nothing to point at.
TEST_P(Tcp, FixedPortGoesToTheBridgesInTurn) {
  int port = 0;
  std::unique_ptr<TempDir> run_dir;
  std::unique_ptr<Sim> sim = start_multi_on_fixed_ports(free_port_pair, &port, &run_dir);
  SKIP_UNLESS_STARTED(sim);
  TempDir &dir = *run_dir;
  for (int k = 0; k < 2; ++k) {
    std::string name = "uart" + std::to_string(k);
    std::string address = published(*sim, dir.file(name + ".pty"));
    ASSERT_NE(address, "") << sim->console();
    std::string instance = instance_name(GetParam().multi, "multi_uart_tb.uart[" +
                                                               std::to_string(k) + "].bridge");
    EXPECT_EQ(sim->wait_line("[VPI_PTY] Listening: " + address, kTimeoutMs),
              "[VPI_PTY] Listening: " + address + " for " + instance)
        << sim->console();
    EXPECT_EQ(sim->wait_line("[VPI_PTY] not making the link " + name + " ", kTimeoutMs),
              "[VPI_PTY] not making the link " + name + " for " + instance +
                  ": a TCP channel has no device to point at; its address is in the slave-path "
                  "file")
        << sim->console();
    Host client;
    ASSERT_TRUE(client.connect_tcp(address));
    ASSERT_TRUE(client.write_all("A"));
    // Design k answers each byte XOR (k + 1) * 0x11.
    EXPECT_EQ(client.read_exact(1, kTimeoutMs), std::string(1, 'A' ^ (0x11 * (k + 1))));
  }
  std::string ports =
      published(*sim, dir.file("uart0.pty")) + " " + published(*sim, dir.file("uart1.pty"));
  // Which bridge opens first is the simulator's choice; the ports are the
  // fixed one and the next.
  EXPECT_TRUE(ports == "127.0.0.1:" + std::to_string(port) + " 127.0.0.1:" +
                           std::to_string(port + 1) ||
              ports == "127.0.0.1:" + std::to_string(port + 1) + " 127.0.0.1:" +
                           std::to_string(port))
      << ports;
  struct stat st;
  EXPECT_NE(lstat(dir.file("uart0").c_str(), &st), 0) << "no link";
}


// RFC 2217 on a telnet port ("rfc2217:" names the same mode): pyserial
// opens, moves from 9600 to 115200 baud (each said once on the console:
// the line keeps the design's pace), every byte value crosses both ways,
// and send_break() and break_condition reach the design's RX as a low of
// at least two frame times between the bytes around them. Then, in one
// segment, a telnet BRK and an RFC 2217 BREAK on and off between bytes.
TEST_P(Tcp, Rfc2217ClientsSetTheLineAndSendBreaksInOrder) {
  if (!have_pyserial()) GTEST_SKIP() << "no pyserial";
  ScopedEnv tcp("VPI_PTY_TCP", "rfc2217:0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_loop(dir, {});
  SKIP_UNLESS_STARTED(sim);
  std::string address = published(*sim, dir.file("slave.pty"));
  std::string output;
  EXPECT_EQ(run_remote_serial("pyserial-loop", address, &output), 0) << output << sim->console();
  EXPECT_EQ(output, "ok\n");
  EXPECT_NE(sim->wait_line("[VPI_PTY] the client of ", kTimeoutMs, 1), "") << sim->console();
  for (const char *rate : {" asked for 9600 baud: ", " asked for 115200 baud: "})
    EXPECT_EQ(count_of(sim->console(), rate), 1) << rate << "\n" << sim->console();

  TelnetClient client;
  ASSERT_TRUE(client.connect(address));
  ASSERT_NO_FATAL_FAILURE(agree_to_com_port(client, *sim));
  const std::string on = com_port("\x05\x05"), off = com_port("\x05\x06");
  ASSERT_TRUE(client.write_all("x" + std::string{IAC, '\xf3'} + "y" + on + off + "z"));
  EXPECT_EQ(client.read_data(5, kTimeoutMs), "x!y!z") << sim->console();
  EXPECT_EQ(client.read_commands(2, kTimeoutMs),
            (std::vector<std::string>{answer("\x05\x05"), answer("\x05\x06")}));
}

// A receiver that looks for a start bit at once after a low stop bit (as
// many a published core does) re-arms inside a BREAK, and is in a frame
// when the BREAK ends. The line stays high a whole frame after it, so the
// bytes after a BREAK arrive whole, sent in one segment with it: at most
// one garbage byte comes between, from the frame that spanned the BREAK's
// end, as on a board.
TEST_P(Tcp, BytesAfterABreakReachAReceiverThatReArmsInsideIt) {
  ScopedEnv tcp("VPI_PTY_TCP", "rfc2217:0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_loop(dir, {"+REARM"});
  SKIP_UNLESS_STARTED(sim);
  TelnetClient client;
  ASSERT_TRUE(client.connect(published(*sim, dir.file("slave.pty"))));
  ASSERT_NO_FATAL_FAILURE(agree_to_com_port(client, *sim));
  const std::string on = com_port("\x05\x05"), off = com_port("\x05\x06");
  struct Case {
    const char *what;
    std::string sent, before, after;
  };
  const Case cases[] = {
      {"telnet BRK", "x" + std::string{IAC, '\xf3'} + "yz", "x", "yz"},
      {"SET-CONTROL 5 and 6", "a" + on + off + "b", "a", "b"},
      {"SET-CONTROL 5 ended by a byte", "c" + on + "de", "c", "de"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(client.write_all(c.sent));
    std::string got;
    const size_t most = c.before.size() + 1 + c.after.size();
    while (got.size() < most &&
           (got.size() < c.after.size() ||
            got.compare(got.size() - c.after.size(), std::string::npos, c.after) != 0)) {
      std::string more = client.read_data(1, kTimeoutMs);
      if (more.empty()) break;
      got += more;
    }
    EXPECT_EQ(got.substr(0, c.before.size()), c.before) << c.what << "\n" << sim->console();
    EXPECT_TRUE(got.size() >= c.before.size() + c.after.size() &&
                got.compare(got.size() - c.after.size(), std::string::npos, c.after) == 0)
        << c.what << ": got " << as_decimal(got) << "\n" << sim->console();
  }
}

// A BREAK the client holds keeps the design's line low for as long as it
// holds it: the design answers only once it ends.
TEST_P(Tcp, AHeldBreakHoldsTheLineLowUntilItEnds) {
  ScopedEnv tcp("VPI_PTY_TCP", "rfc2217:0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_loop(dir, {});
  SKIP_UNLESS_STARTED(sim);
  TelnetClient client;
  ASSERT_TRUE(client.connect(published(*sim, dir.file("slave.pty"))));
  ASSERT_NO_FATAL_FAILURE(agree_to_com_port(client, *sim));
  ASSERT_TRUE(client.write_all("a" + com_port("\x05\x05")));
  EXPECT_EQ(client.read_data(1, kTimeoutMs), "a");
  EXPECT_EQ(client.read_data(1, 1000), "") << "an answer while the BREAK is held";
  ASSERT_TRUE(client.write_all(com_port("\x05\x06") + "b"));
  EXPECT_EQ(client.read_data(2, kTimeoutMs), "!b") << sim->console();
}

// A design that prints its banner after WAIT_FOR_HOST reaches an RFC 2217
// client whole: pyserial and labgrid clear what they have received while
// they open, and the client counts as there only once that is over, also
// when its negotiation starts late.
TEST_P(Tcp, Rfc2217ClientsGetTheBannerWhole) {
  if (!have_pyserial()) GTEST_SKIP() << "no pyserial";
  for (const char *client_case : {"pyserial-banner", "pyserial-late-banner", "labgrid-banner"}) {
    ScopedEnv tcp("VPI_PTY_TCP", "telnet:0");
    TempDir dir;
    std::unique_ptr<Sim> sim = start_banner(dir, GetParam().banner);
    SKIP_UNLESS_STARTED(sim);
    std::string address = published(*sim, dir.file("banner.pty"));
    std::string output;
    EXPECT_EQ(run_remote_serial(client_case, address, &output), 0)
        << client_case << "\n" << output << sim->console();
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << client_case << "\n" << sim->console();
    EXPECT_NE(sim->console().find("[VPI_PTY] a client connected to " + address + " after "),
              std::string::npos)
        << client_case << "\n" << sim->console();
  }
}

// pyserial's DTR and RTS reach the design's host_dtr_n and host_rts_n in
// their place among the bytes: asserted as it opens, each change after.
// A closed port releases them, which the design answers to the next
// client. With VPI_PTY_DTR=1 and VPI_PTY_RTS=1 (a console server's client
// holding them as the run starts), each alone or both, the design sees
// those asserted from its first clock, and the open changes only the
// other. The console says the first
// change once and counts them all at exit.
TEST_P(Tcp, ClientsDtrAndRtsReachTheDesignInTheirPlace) {
  if (!have_pyserial()) GTEST_SKIP() << "no pyserial";
  struct Case {
    const char *held;  // the lines held from the start: "DR", "D", "R" or ""
    const char *client, *after_close;
    int changes;  // the open's, the client's five, the close's (and a next open's)
    bool opened_again;  // a second pyserial client opens after it
  };
  // A client that leaves holding both has them released, RTS first; the
  // next one's open asserts them again, and the design sees it.
  for (const Case &c : {Case{"", "pyserial-modem", "d", 2 + 5 + 1, false},
                        Case{"DR", "pyserial-modem-held", "d", 5 + 1, false},
                        Case{"D", "pyserial-modem-held-dtr", "d", 1 + 5 + 1, false},
                        Case{"R", "pyserial-modem-held-rts", "d", 1 + 5 + 1, false},
                        Case{"", "pyserial-modem-leaves-held", "rd", 2 + 2 + 2 + 2, true}}) {
    ScopedEnv tcp("VPI_PTY_TCP", "rfc2217:0");
    std::unique_ptr<ScopedEnv> dtr, rts;
    if (strchr(c.held, 'D')) dtr = std::make_unique<ScopedEnv>("VPI_PTY_DTR", "1");
    if (strchr(c.held, 'R')) rts = std::make_unique<ScopedEnv>("VPI_PTY_RTS", "1");
    TempDir dir;
    std::unique_ptr<Sim> sim = start_loop(dir, {"+MODEM"});
    SKIP_UNLESS_STARTED(sim);
    std::string address = published(*sim, dir.file("slave.pty"));
    std::string output;
    EXPECT_EQ(run_remote_serial(c.client, address, &output), 0)
        << c.client << "\n" << output << sim->console();
    EXPECT_EQ(output, "ok\n") << c.client;
    // The close released DTR; RTS was released already.
    TelnetClient next;
    ASSERT_TRUE(next.connect(address));
    ASSERT_NO_FATAL_FAILURE(agree_to_com_port(next, *sim));
    EXPECT_EQ(next.read_data(strlen(c.after_close), kTimeoutMs), c.after_close)
        << c.client << "\n" << sim->console();
    if (c.opened_again) {
      next.close();
      output.clear();
      EXPECT_EQ(run_remote_serial("pyserial-modem-opens", address, &output), 0)
          << output << sim->console();
      EXPECT_EQ(output, "ok\n");
    }
    kill(-sim->pid(), SIGTERM);
    sim->wait_exit(kTimeoutMs);
    // Once for each client that changed them.
    EXPECT_EQ(count_of(sim->console(), "; later DTR and RTS changes are counted at exit\n"),
              c.opened_again ? 2 : 1)
        << sim->console();
    // Said after the client is announced: its first change.
    const char *first = std::string(c.held) == "DR" ? " released DTR (host_dtr_n high) on "
                        : strchr(c.held, 'D')       ? " asserted RTS (host_rts_n low) on "
                                                    : " asserted DTR (host_dtr_n low) on ";
    EXPECT_LT(sim->console().find("[VPI_PTY] a client from "), sim->console().find(first))
        << sim->console();
    // vvp turns the signal into $finish, and the run ends with its summary;
    // a Verilator or GHDL model is simply killed by it.
    if (!GetParam().loop) {
      EXPECT_NE(sim->console().find("[VPI_PTY] " + std::to_string(c.changes) +
                                    " DTR/RTS changes from the client reached "),
                std::string::npos)
          << c.client << "\n" << sim->console();
    }
  }
}

// telnet's own "send brk" reaches the design, between the bytes typed
// around it.
TEST_P(Tcp, TelnetSendBrkReachesTheDesign) {
  if (run_command({"sh", "-c", "command -v telnet"}, nullptr) != 0) GTEST_SKIP() << "no telnet";
  ScopedEnv tcp("VPI_PTY_TCP", "telnet:0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_loop(dir, {});
  SKIP_UNLESS_STARTED(sim);
  std::string address = published(*sim, dir.file("slave.pty"));
  std::string output;
  EXPECT_EQ(run_remote_serial("telnet-break", address, &output), 0) << output << sim->console();
}

INSTANTIATE_TEST_SUITE_P(
    Simulators, Tcp,
    ::testing::Values(Simulator{"Vvp", nullptr, nullptr, nullptr},
                      Simulator{"Verilator", "uart_loop_verilator", "multi_uart_verilator",
                                "banner_verilator"},
                      Simulator{"VerilatorClassic", "uart_loop_classic", "multi_uart_classic",
                                "banner_classic"},
                      Simulator{"Ghdl", "ghdl:uart_loop_tb", "ghdl:multi_uart_tb", ghdl_banner}),
    [](const auto &info) { return info.param.name; });

// A vvp testbench on $pty_init's channel, turned to TCP: `body` opens the
// channel, sends, and says "sent"; then a client connects.
class TcpStore : public ::testing::Test {
 protected:
  void start(const std::string &body) {
    std::string log, vvp_file = compile_source(dir_, "tb", wrap_testbench(body), &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    sim_ = std::make_unique<Sim>(vvp_file,
                                 std::vector<std::string>{"+path=" + dir_.file("tb.addr")});
    address_ = published(*sim_, dir_.file("tb.addr"));
    ASSERT_NE(sim_->wait_line("sent", kTimeoutMs), "") << sim_->console();
    ASSERT_TRUE(client_.connect_tcp(address_));
  }

  ScopedEnv tcp_{"VPI_PTY_TCP", "0"};
  TempDir dir_;
  std::unique_ptr<Sim> sim_;
  std::string address_;
  Host client_;
};

// With no client, a pty's worth of what the design sends is kept for the
// next client; the rest is dropped, said once and counted at exit.
// $pty_wait_host waits for a client.
TEST_F(TcpStore, KeepsAsMuchAsAPtyAndCountsTheRest) {
  ASSERT_NO_FATAL_FAILURE(start(R"(
    $pty_init(path);
    for (i = 0; i < 5000; i = i + 1) $pty_send_byte(i);
    $display("sent");
    $pty_wait_host(20);
  )"));
  std::string kept;
  for (int i = 0; i < 4096; ++i) kept += static_cast<char>(i & 0xFF);
  EXPECT_EQ(as_decimal(client_.read_exact(4096, kTimeoutMs)), as_decimal(kept));
  EXPECT_EQ(sim_->wait_exit(kTimeoutMs), 0) << sim_->console();
  EXPECT_NE(sim_->console().find("[VPI_PTY] a client connected to " + address_ + " after "),
            std::string::npos)
      << sim_->console();
  EXPECT_EQ(count_of(sim_->console(), "[VPI_PTY] " + address_ +
                                          " has no client taking bytes and 4096 are kept"),
            1)
      << sim_->console();
  EXPECT_NE(sim_->console().find("[VPI_PTY] 904 bytes sent to " + address_ + " were dropped"),
            std::string::npos)
      << sim_->console();
}

// In telnet mode a 0xFF takes two bytes of the store: with one byte of
// room left, a design that asks is told to wait rather than have the byte
// dropped.
TEST_F(TcpStore, TelnetLeavesRoomForAnEscapedByte) {
  ScopedEnv telnet("VPI_PTY_TCP", "telnet:0");
  ASSERT_NO_FATAL_FAILURE(start(R"(
    $pty_init(path);
    for (i = 0; i < 4094; i = i + 1) $pty_send_byte("a");
    $display("with two bytes of room: %0d", $pty_can_send);
    $pty_send_byte("a");
    $display("with one byte of room: %0d", $pty_can_send);
    $display("sent");
    $pty_wait_host(20);
  )"));
  EXPECT_EQ(sim_->wait_exit(kTimeoutMs), 0) << sim_->console();
  EXPECT_NE(sim_->console().find("with two bytes of room: 1\n"), std::string::npos)
      << sim_->console();
  EXPECT_NE(sim_->console().find("with one byte of room: 0\n"), std::string::npos)
      << sim_->console();
}

// A client that stays connected and never reads does not hold the end of
// the run: once its kernel takes nothing more for a second, the exit gives
// up on it.
TEST_F(TcpStore, AClientThatNeverReadsDoesNotHoldTheEnd) {
  ASSERT_NO_FATAL_FAILURE(start(R"(
    $pty_init(path);
    $display("sent");
    $pty_wait_host(20);
    // More than the socket buffers take from a client that does not read.
    for (i = 0; i < 600000; i = i + 1) $pty_send_byte("z");
  )"));
  // A bound that catches an exit waiting for ever, not one that times it.
  EXPECT_EQ(sim_->wait_exit(kTimeoutMs), 0) << sim_->console();
}

// A client that connects while the testbench no longer polls waits in the
// listener's queue; at the end of the run it is accepted and gets what was
// kept for it.
TEST_F(TcpStore, AClientWaitingInTheQueueAtTheEndGetsWhatWasKept) {
  ASSERT_NO_FATAL_FAILURE(start(R"(
    begin : queued
      integer go;
      $pty_init(path);
      for (i = 0; i < 10; i = i + 1) $pty_send_byte("a" + i);
      $display("sent");
      $fflush;
      // No poll from here on: a client stays in the listener's queue.
      go = 0;
      while (go == 0) #1 go = $fopen({path, ".go"}, "r");
    end
  )"));
  { std::ofstream(dir_.file("tb.addr.go")) << "go\n"; }
  EXPECT_EQ(sim_->wait_exit(kTimeoutMs), 0) << sim_->console();
  EXPECT_EQ(client_.read_exact(100, 2000), "abcdefghij");
  EXPECT_NE(sim_->console().find("[VPI_PTY] a client from "), std::string::npos)
      << sim_->console();
}

// A vvp testbench on a channel of its own in telnet mode, for a bridge
// with an 8N1 frame, used directly: it shows every event its polls take
// ("event N") until a client sends "q". `before` runs once the channel is
// open and before the address is published to the client.
// A testbench on a numbered channel that says every event it takes; it
// answers "e" with "E", and "f" by sending "F" until the channel can take
// no more, then says "full after N" (N of them); "q" ends the run.
class TcpRfc2217 : public ::testing::Test {
 protected:
  void start(const std::string &before = "", int receive_buffer = 0,
             const std::string &setting = "telnet:0") {
    std::string log, vvp_file = compile_source(dir_, "tb", wrap_testbench(R"(
    begin : events
      integer chan, taken;
      chan = $pty_open(path, "", "tb", ")" + setting + R"(");
      $pty_line_format_on(chan, 8, 0, 1);
)" + before + R"(
      $display("ready");
      $fflush;
      taken = -1;
      while (taken != "q") begin
        #1 taken = $pty_poll_event_on(chan);
        if (taken >= 0 && taken != "q") begin
          $display("event %0d", taken);
          $fflush;
        end
        if (taken == "e") $pty_send_byte_on(chan, "E");
        if (taken == "f") begin
          for (i = 0; $pty_can_send_on(chan); i = i + 1) $pty_send_byte_on(chan, "F");
          $display("full after %0d", i);
          $fflush;
        end
      end
    end
  )"), &log);
    ASSERT_FALSE(vvp_file.empty()) << log;
    sim_ = std::make_unique<Sim>(vvp_file,
                                 std::vector<std::string>{"+path=" + dir_.file("tb.addr")});
    address_ = published(*sim_, dir_.file("tb.addr"));
    ASSERT_NE(sim_->wait_line("ready", kTimeoutMs), "") << sim_->console();
    ASSERT_TRUE(client_.connect(address_, receive_buffer));
  }

  // Agrees to the COM port option (see agree_to_com_port).
  void agree() { agree_to_com_port(client_, *sim_); }

  // Ends the run and returns the events the testbench took, as numbers.
  std::string events() {
    EXPECT_TRUE(client_.write_all("q"));
    EXPECT_EQ(sim_->wait_exit(kTimeoutMs), 0) << sim_->console();
    std::string taken;
    for (size_t at = 0; (at = sim_->console().find("event ", at)) != std::string::npos;) {
      at += 6;
      taken += (taken.empty() ? "" : " ") +
               sim_->console().substr(at, sim_->console().find('\n', at) - at);
    }
    return taken;
  }

  TempDir dir_;
  std::unique_ptr<Sim> sim_;
  std::string address_;
  TelnetClient client_;
};

// One request of RFC 2217 and what it must draw: the server's answer, or
// nothing (then the next request's answer comes first).
struct Request {
  const char *what;
  std::string code_and_value;
  std::string reply;  // "" none
};

// Each request gets its answer, in order, from settings that carry over:
// values asked for are echoed, queries get the value in use (the bridge's
// frame, or 115200 baud, before any request), values out of range and
// flow control the line cannot do get the value in use (inbound or
// outbound, as asked), the modem lines are masked as asked, a signature
// query gets ours, 0xFF is doubled both ways, and what is not served,
// answers and signatures from a client and flow notifications included,
// draws nothing; WONT ends the agreement. A frame other than the bridge's
// and each new rate are said once on the console, after the client is
// announced.
TEST_F(TcpRfc2217, EachRequestGetsItsAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(agree());
  const std::string none;
  const Request requests[] = {
      {"the opening's purge", "\x0c\x02", answer("\x0c\x02")},
      {"DTR before any", "\x05\x07", answer("\x05\x09")},
      {"RTS before any", "\x05\x0a", answer("\x05\x0c")},
      {"a rate before any", std::string("\x01\0\0\0\0", 5), answer(std::string("\x01\0\x01\xc2\0", 5))},
      {"a rate", std::string("\x01\0\0\x25\x80", 5), answer(std::string("\x01\0\0\x25\x80", 5))},
      {"the rate", std::string("\x01\0\0\0\0", 5), answer(std::string("\x01\0\0\x25\x80", 5))},
      {"a rate with 0xFF", std::string("\x01\0\x01\xff\0", 5), answer(std::string("\x01\0\x01\xff\0", 5))},
      {"the data size", std::string("\x02\0", 2), answer("\x02\x08")},
      {"7 data bits", "\x02\x07", answer("\x02\x07")},
      {"9 data bits", "\x02\x09", answer("\x02\x07")},
      {"even parity", "\x03\x03", answer("\x03\x03")},
      {"parity 6", "\x03\x06", answer("\x03\x03")},
      {"2 stop bits", "\x04\x02", answer("\x04\x02")},
      {"the stop size", std::string("\x04\0", 2), answer("\x04\x02")},
      {"space parity", "\x03\x05", answer("\x03\x05")},
      {"mark parity", "\x03\x04", answer("\x03\x04")},
      {"the parity", std::string("\x03\0", 2), answer("\x03\x04")},
      {"1.5 stop bits", "\x04\x03", answer("\x04\x03")},
      {"XON/XOFF flow", "\x05\x02", answer("\x05\x01")},
      {"hardware flow", "\x05\x03", answer("\x05\x03")},
      {"the flow", std::string("\x05\0", 2), answer("\x05\x03")},
      {"DSR flow", "\x05\x13", answer("\x05\x03")},
      {"DTR on", "\x05\x08", answer("\x05\x08")},
      {"DTR", "\x05\x07", answer("\x05\x08")},
      {"RTS off", "\x05\x0c", answer("\x05\x0c")},
      {"RTS", "\x05\x0a", answer("\x05\x0c")},
      {"inbound XON/XOFF", "\x05\x0f", answer("\x05\x0e")},
      {"inbound hardware", "\x05\x10", answer("\x05\x10")},
      {"inbound DTR flow", "\x05\x12", answer("\x05\x10")},
      {"DCD flow", "\x05\x11", answer("\x05\x03")},
      {"BREAK on", "\x05\x05", answer("\x05\x05")},
      {"BREAK state", "\x05\x04", answer("\x05\x05")},
      {"BREAK off", "\x05\x06", answer("\x05\x06")},
      {"line-state mask", std::string("\x0a\0", 2), answer(std::string("\x0a\0", 2))},
      {"modem-state mask", "\x0b\xff", answer("\x0b\xff")},
      {"the modem lines", "\x07", kModemReady},
      {"modem-state mask: CTS", "\x0b\x10", answer("\x0b\x10")},
      {"the modem lines, masked", "\x07", answer("\x07\x10")},
      {"modem-state mask: all", "\x0b\xff", answer("\x0b\xff")},
      {"flow suspended", "\x08", none},
      {"flow resumed", "\x09", none},
      {"purge", "\x0c\x01", answer("\x0c\x01")},
      {"purge 4", "\x0c\x04", none},
      {"the signature", std::string("\0", 1), answer(std::string("\0vpi_pty tb", 11))},
      {"a client's signature", std::string("\0pyserial", 9), none},
      {"an unknown request", "\x63\x01", none},
      {"a server's answer", std::string("\x65\0\0\x25\x80", 5), none},
  };
  const std::string sentinel = "\x05\x07";  // DTR: answered "\x05\x08"
  for (const Request &r : requests) {
    ASSERT_TRUE(client_.write_all(com_port(r.code_and_value) +
                                  (r.reply.empty() ? com_port(sentinel) : "")));
    EXPECT_EQ(client_.read_commands(1, kTimeoutMs),
              std::vector<std::string>{r.reply.empty() ? answer("\x05\x08") : r.reply})
        << r.what;
  }
  // Telnet around it: another option's subnegotiation, the option offered
  // again, and asked of us.
  ASSERT_TRUE(client_.write_all(std::string{IAC, SB, '\x18', '\x01', IAC, SE, IAC, WILL, COM_PORT,
                                            IAC, DO, COM_PORT} + com_port(sentinel)));
  EXPECT_EQ(client_.read_commands(2, kTimeoutMs),
            (std::vector<std::string>{{IAC, WONT, COM_PORT}, answer("\x05\x08")}));
  // A subnegotiation with 0xFF inside, cut at every byte.
  const std::string request = com_port(std::string("\x01\xff\0\xff\x01", 5));
  for (size_t cut = 1; cut < request.size(); ++cut) {
    ASSERT_TRUE(client_.write_all(request.substr(0, cut)));
    usleep(2000);
    ASSERT_TRUE(client_.write_all(request.substr(cut)));
    EXPECT_EQ(client_.read_commands(1, kTimeoutMs),
              std::vector<std::string>{answer(std::string("\x01\xff\0\xff\x01", 5))})
        << "cut at " << cut;
  }
  // WONT ends the agreement: a request after it draws nothing, until the
  // option is agreed again.
  ASSERT_TRUE(client_.write_all(std::string{IAC, WONT, COM_PORT} + com_port(sentinel) +
                                std::string{IAC, WILL, COM_PORT} + com_port(sentinel)));
  EXPECT_EQ(client_.read_commands(4, kTimeoutMs),
            (std::vector<std::string>{{IAC, DONT, COM_PORT}, {IAC, DO, COM_PORT}, kModemReady,
                                      answer("\x05\x08")}));
  // DTR on (RTS off was no change), then the BREAK on and off above.
  EXPECT_EQ(events(), "258 256 257");
  for (const char *said : {" asked for 9600 baud: ", " asked for 130816 baud: ",
                           " asked for 7E2; the bridge's frame is 8N1: ",
                           " asked for 7S2; the bridge's frame is 8N1: ",
                           " asked for 7M1.5; the bridge's frame is 8N1: "})
    EXPECT_EQ(count_of(sim_->console(), said), 1) << said << "\n" << sim_->console();
  EXPECT_EQ(count_of(sim_->console(), " asked for 4278255361 baud: "), 1) << sim_->console();
  // What it asked for comes after the client is announced.
  EXPECT_LT(sim_->console().find("[VPI_PTY] a client from "),
            sim_->console().find("[VPI_PTY] the client of tb asked for "))
      << sim_->console();
  EXPECT_NE(sim_->console().find("[VPI_PTY] 1 BREAK from the client reached tb\n"),
            std::string::npos)
      << sim_->console();
}

// A BREAK keeps its place among the bytes, even all in one segment; a
// purge of the client's side (2, 3) drops the bytes the design has not
// taken, never a BREAK's end; a purge of ours (1) drops nothing. A
// transcript that logs the host's side has each BREAK as an event of its
// own, between the pieces the design took.
TEST_F(TcpRfc2217, BreaksKeepTheirPlaceAndPurgesDropOnlyTheClientsBytes) {
  ASSERT_NO_FATAL_FAILURE(start(
      "      if ($pty_transcript_on(chan, {path, \".log\"}) == 0) $display(\"no transcript\");\n"
      "      if ($pty_transcript_options_on(chan, 0, 1) != 0) $display(\"stamps on\");\n"));
  ASSERT_NO_FATAL_FAILURE(agree());
  const std::string on = com_port("\x05\x05"), off = com_port("\x05\x06");
  ASSERT_TRUE(client_.write_all("a" + on + off + "b" + std::string{IAC, '\xf3'} + "c" + on + "d"));
  EXPECT_EQ(client_.read_commands(3, kTimeoutMs).size(), 3u) << sim_->console();
  ASSERT_NE(sim_->wait_line("event 100", kTimeoutMs), "") << sim_->console();
  ASSERT_TRUE(client_.write_all(on + "ef" + com_port("\x0c\x02") + "g" + off +
                                com_port("\x0c\x01") + "h"));
  EXPECT_EQ(client_.read_commands(4, kTimeoutMs).size(), 4u) << sim_->console();
  // "d" and "e" end the BREAK before them; "ef" go with the purge, and the
  // end of the BREAK before them stays.
  // The "q" that ends the run comes once the piece "gh" is over: a poll
  // that found nothing after "h" ends it.
  const std::string log = dir_.file("tb.addr.log");
  for (int waited = 0; waited < kTimeoutMs && read_file(log).find("> gh\n") == std::string::npos;
       waited += 10)
    usleep(10 * 1000);
  EXPECT_EQ(events(), "97 256 257 98 256 257 99 256 257 100 256 257 103 104");
  EXPECT_EQ(read_file(log),
            "> a\n> \\BREAK\n> b\n> \\BREAK\n> c\n> \\BREAK\n> d\n> \\BREAK\n> gh\n> q\n");
  EXPECT_EQ(sim_->console().find("no transcript"), std::string::npos) << sim_->console();
  EXPECT_EQ(sim_->console().find("stamps on"), std::string::npos) << sim_->console();
}

// A client that floods the port with requests, reading nothing until it
// has sent them all, while a store's worth of the design's bytes waits for
// it: far more answers than its own socket buffer holds. It gets every
// answer, in order, then those bytes.
TEST_F(TcpRfc2217, AFloodOfRequestsWhileTheStoreIsFullGetsEveryAnswer) {
  ASSERT_NO_FATAL_FAILURE(start("      for (taken = 0; taken < 5000; taken = taken + 1) "
                                "$pty_send_byte_on(chan, \"k\");\n",
                                4096));
  const int count = 20000;
  std::string flood = {IAC, WILL, COM_PORT};
  for (int i = 0; i < count; ++i) flood += com_port("\x05\x07");
  ASSERT_TRUE(client_.write_all(flood + com_port("\x0c\x02")));
  std::vector<std::string> commands = client_.read_commands(4 + 2 + count + 1, kTimeoutMs);
  std::vector<std::string> expected(4 + 2 + count + 1, answer("\x05\x09"));
  for (int i = 0; i < 4; ++i) expected[i] = kOffer.substr(3 * i, 3);
  expected[4] = {IAC, DO, COM_PORT};
  expected[5] = kModemReady;
  expected.back() = answer("\x0c\x02");
  EXPECT_TRUE(commands == expected) << commands.size() << " commands\n" << sim_->console();
  EXPECT_EQ(client_.read_data(4096, kTimeoutMs), std::string(4096, 'k'));
  EXPECT_EQ(events(), "");
}

// A query of the frame answers the bridge's own, whatever it is: each
// parity in its RFC 2217 code, with its data bits and stop bits.
TEST_F(TcpRfc2217, QueriesAnswerTheBridgesFrame) {
  struct Frame {
    const char *format;  // the bridge's: DATA_BITS, parity (0 none .. 4 space), STOP_BITS
    std::string data_size, parity, stop_size;
  };
  const Frame frames[] = {
      {"8, 1, 1", "\x02\x08", "\x03\x03", "\x04\x01"},  // 8E1: EVEN is 3
      {"8, 2, 1", "\x02\x08", "\x03\x02", "\x04\x01"},  // 8O1: ODD is 2
      {"7, 3, 2", "\x02\x07", "\x03\x04", "\x04\x02"},  // 7M2
      {"5, 4, 1", "\x02\x05", "\x03\x05", "\x04\x01"},  // 5S1
  };
  for (const Frame &f : frames) {
    client_.close();
    sim_.reset();
    unlink(dir_.file("tb.addr").c_str());
    ASSERT_NO_FATAL_FAILURE(
        start(std::string("      $pty_line_format_on(chan, ") + f.format + ");\n"));
    ASSERT_NO_FATAL_FAILURE(agree());
    ASSERT_TRUE(client_.write_all(com_port(std::string("\x02\0", 2)) +
                                  com_port(std::string("\x03\0", 2)) +
                                  com_port(std::string("\x04\0", 2))));
    EXPECT_EQ(client_.read_commands(3, kTimeoutMs),
              (std::vector<std::string>{answer(f.data_size), answer(f.parity),
                                        answer(f.stop_size)}))
        << f.format;
  }
}

// A client that leaves while it holds a BREAK ends it for the design at
// once, with no client after it; the next client starts with none: its
// query says so, its own BREAK begins (once, however often it is asked
// for) and ends; a data byte ends a held BREAK, which its query then says.
TEST_F(TcpRfc2217, ABreakEndsWithTheClientThatHeldItAndTheNextStartsWithNone) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(agree());
  const std::string on = com_port("\x05\x05"), off = com_port("\x05\x06");
  ASSERT_TRUE(client_.write_all(on));
  EXPECT_EQ(client_.read_commands(1, kTimeoutMs), std::vector<std::string>{answer("\x05\x05")});
  ASSERT_NE(sim_->wait_line("event 256", kTimeoutMs), "") << sim_->console();
  client_.close();
  EXPECT_NE(sim_->wait_line("event 257", kTimeoutMs), "") << sim_->console();
  ASSERT_TRUE(client_.connect(address_));
  ASSERT_NO_FATAL_FAILURE(agree());
  ASSERT_TRUE(client_.write_all(com_port("\x05\x04") + on + on + off));
  EXPECT_EQ(client_.read_commands(4, kTimeoutMs),
            (std::vector<std::string>{answer("\x05\x06"), answer("\x05\x05"), answer("\x05\x05"),
                                      answer("\x05\x06")}));
  // A data byte ends a held BREAK, and the state query says so.
  ASSERT_TRUE(client_.write_all(on + "d" + com_port("\x05\x04")));
  EXPECT_EQ(client_.read_commands(2, kTimeoutMs),
            (std::vector<std::string>{answer("\x05\x05"), answer("\x05\x06")}));
  EXPECT_EQ(events(), "256 257 256 257 256 257 100");
}

// An RFC 2217 client that has agreed to the option and sends data has
// opened: it counts at once (before the design takes its byte), and gets
// what was kept for it.
TEST_F(TcpRfc2217, AClientThatSendsDataHasOpened) {
  ASSERT_NO_FATAL_FAILURE(start(
      "      for (taken = 0; taken < 10; taken = taken + 1) $pty_send_byte_on(chan, \"k\");\n"));
  ASSERT_NO_FATAL_FAILURE(agree());
  ASSERT_TRUE(client_.write_all("x"));
  EXPECT_EQ(client_.read_data(10, kTimeoutMs), std::string(10, 'k'));
  ASSERT_NE(sim_->wait_line("event 120", kTimeoutMs), "") << sim_->console();
  EXPECT_LT(sim_->console().find("[VPI_PTY] a client from "), sim_->console().find("event 120"))
      << sim_->console();
  EXPECT_EQ(events(), "120");
}

// Offers and refusals of the option, each answered with 10 or 3 bytes,
// sent by a client whose 4 KiB receive buffer fills long before it starts
// reading: the answers are more than the kernel's buffers on both sides
// hold (a few MiB), so the server must hold back, and each of its reads
// takes no more than the answers to it can fit. Every answer arrives, in
// order.
TEST_F(TcpRfc2217, AFloodOfOffersFromASlowReaderGetsEveryAnswer) {
  ASSERT_NO_FATAL_FAILURE(start("", 4096));
  const int pairs = 500000;
  std::string flood;
  for (int i = 0; i < pairs; ++i) flood += std::string{IAC, WILL, COM_PORT, IAC, WONT, COM_PORT};
  std::thread writer([&] { client_.write_all(flood); });
  sleep(3);
  std::vector<std::string> commands = client_.read_many_commands(4 + 3 * pairs, kTimeoutMs);
  writer.join();
  // The first offer answers the server's DO; each later one is agreed to.
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(kOffer.substr(3 * i, 3));
  for (int i = 0; i < pairs; ++i) {
    if (i > 0) expected.push_back({IAC, DO, COM_PORT});
    expected.push_back(kModemReady);
    expected.push_back({IAC, DONT, COM_PORT});
  }
  EXPECT_EQ(commands.size(), expected.size()) << sim_->console();
  EXPECT_TRUE(commands == expected) << sim_->console();
  EXPECT_EQ(events(), "");
}

// FLOWCONTROL-SUSPEND holds what the design sends until FLOWCONTROL-RESUME:
// the channel keeps it, and can take no more once its store is full, as for
// a client that does not read; the client's requests are still answered.
TEST_F(TcpRfc2217, ASuspendedClientGetsNothingUntilItResumes) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(agree());
  ASSERT_TRUE(client_.write_all(com_port("\x0c\x02") + com_port("\x08") + "e"));
  EXPECT_EQ(client_.read_commands(1, kTimeoutMs), std::vector<std::string>{answer("\x0c\x02")});
  ASSERT_NE(sim_->wait_line("event 101", kTimeoutMs), "") << sim_->console();
  ASSERT_TRUE(client_.write_all("f" + com_port("\x05\x07")));
  EXPECT_EQ(client_.read_commands(1, kTimeoutMs), std::vector<std::string>{answer("\x05\x09")});
  std::string full = sim_->wait_line("full after ", kTimeoutMs);
  ASSERT_NE(full, "") << sim_->console();
  const size_t sent = strtoul(full.c_str() + 11, nullptr, 10);
  // What a pty would have kept, less room for an escaped 0xFF.
  EXPECT_GT(sent, 4000u) << full;
  EXPECT_EQ(client_.read_data(1, 300), "") << "output while suspended";
  ASSERT_TRUE(client_.write_all(com_port("\x09")));
  std::string got = client_.read_data(1 + sent, kTimeoutMs);
  EXPECT_TRUE(got == "E" + std::string(sent, 'F')) << got.size() << " bytes";
  EXPECT_EQ(events(), "101 102");
}

// With ",takeover", a newcomer takes the port from the client there: what
// the old one sent still reaches the design, it is told on its socket
// (when its connection has room) and let go, and the console says so. What
// it was owed and had not taken goes to nobody: here a client that reads
// nothing, with the store full for it.
TEST_F(TcpRfc2217, ANewcomerTakesOverWithTakeover) {
  ASSERT_NO_FATAL_FAILURE(start("", 2048, "0,takeover"));
  ASSERT_TRUE(client_.write_all("af"));
  ASSERT_NE(sim_->wait_line("full after ", kTimeoutMs), "") << sim_->console();
  Host second, third;
  ASSERT_TRUE(second.connect_tcp(address_));
  ASSERT_TRUE(second.write_all("e"));
  EXPECT_EQ(second.read_exact(1, kTimeoutMs), "E") << "nothing owed to the old client";
  // The first is let go: it reads what its connection had taken, then the end.
  while (!client_.host().read_exact(1 << 16, kTimeoutMs).empty()) {
  }
  ASSERT_TRUE(third.connect_tcp(address_));
  const std::string told = "\r\nvpi_pty: another client took over this port\r\n";
  EXPECT_EQ(second.read_exact(told.size() + 1, kTimeoutMs), told);
  ASSERT_TRUE(third.write_all("e"));
  EXPECT_EQ(third.read_exact(1, kTimeoutMs), "E");
  for (int k = 0; k < 2; ++k)
    EXPECT_NE(sim_->wait_line("[VPI_PTY] a client from ", kTimeoutMs, 1 + 2 * k)
                  .find(" took over " + address_ + " for tb from the client from "),
              std::string::npos)
        << sim_->console();
  EXPECT_EQ(sim_->console().find("refused"), std::string::npos) << sim_->console();
  ASSERT_TRUE(third.write_all("q"));
  EXPECT_EQ(sim_->wait_exit(kTimeoutMs), 0) << sim_->console();
  EXPECT_EQ(count_of(sim_->console(), "event 101"), 2) << sim_->console();
}

// A TCP channel with no slave-path file of its own, where the module's
// default file cannot be written: the console says that the address is
// there only, and what names a file for it.
TEST(TcpAddress, WithoutAPathFileTheConsoleSaysWhereTheAddressIs) {
  struct stat st;
  if (stat("/workspace/tmp", &st) == 0) GTEST_SKIP() << "the default file can be written here";
  TempDir dir;
  std::string log, vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    begin : open
      integer chan;
      chan = $pty_open("", "", "tb", "0");
    end
  )"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {});
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  std::string listening = sim.console().substr(sim.console().find("[VPI_PTY] Listening: ") + 21);
  std::string address = listening.substr(0, listening.find(' '));
  EXPECT_NE(sim.console().find("[VPI_PTY] the address " + address +
                               " of tb is on this console only: the default slave-path file "
                               "/workspace/tmp/zelkan_pty_slave cannot be written (No such file "
                               "or directory); PATH_FILE names a file for it\n"),
            std::string::npos)
      << sim.console();
  EXPECT_EQ(sim.console().find("cannot write the slave-path file"), std::string::npos)
      << sim.console();
}

// A byte poll passes BREAKs over, and says so once.
TEST(TcpBreaks, AByteOnlyPollPassesThemOverAndSaysSo) {
  ScopedEnv telnet("VPI_PTY_TCP", "telnet:0");
  TempDir dir;
  std::string log, vvp_file = compile_source(dir, "tb", wrap_testbench(R"(
    $pty_init(path);
    get_byte;
    $display("got %0d", b);
    get_byte;
    $display("got %0d", b);
  )"), &log);
  ASSERT_FALSE(vvp_file.empty()) << log;
  Sim sim(vvp_file, {"+path=" + dir.file("tb.addr")});
  Host client;
  ASSERT_TRUE(client.connect_tcp(published(sim, dir.file("tb.addr"))));
  ASSERT_TRUE(client.write_all(std::string{'x', IAC, '\xf3', IAC, '\xf3', 'y'}));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("got 120\n"), std::string::npos) << sim.console();
  EXPECT_NE(sim.console().find("got 121\n"), std::string::npos) << sim.console();
  EXPECT_EQ(count_of(sim.console(), "the client sent a BREAK, which a byte poll cannot pass on"),
            1)
      << sim.console();
  // Passed over, they never reached the design.
  EXPECT_EQ(sim.console().find(" from the client reached "), std::string::npos) << sim.console();
}

// The design's RTS_N is an RFC 2217 client's CTS: a design busy with a
// byte (RTS_N high) and ready again is told to the client as it happens,
// with the change marked.
TEST(TcpModemLines, TheDesignsRtsIsTheClientsCts) {
  ScopedEnv telnet("VPI_PTY_TCP", "telnet:0");
  TempDir dir;
  std::unique_ptr<Sim> started =
      start_vvp(dir, "flow_tb",
                {"tests/tb/flow_tb.v", "examples/uart/uart_rx.v", "examples/uart/uart_tx.v",
                 "hdl/pty_uart.v"},
                {}, {"+busy=2"});
  ASSERT_TRUE(started);
  Sim &sim = *started;
  TelnetClient client;
  ASSERT_TRUE(client.connect(published(sim, dir.file("slave.pty"))));
  ASSERT_NO_FATAL_FAILURE(agree_to_com_port(client, sim));
  ASSERT_TRUE(client.write_all("a"));
  EXPECT_EQ(client.read_data(1, kTimeoutMs), "a") << sim.console();
  // CTS off, then on, each with its change marked; DSR and CD stay on.
  EXPECT_EQ(client.read_commands(2, kTimeoutMs),
            (std::vector<std::string>{answer("\x07\xa1"), answer("\x07\xb1")}));
}

// Many simulations at once, each on a port of its own from port 0, each
// answering its own client exactly.
TEST(TcpMany, SimulationsAtOnceEachOnItsOwnPort) {
  const int count = 6;
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Sim>> sims;
  std::vector<std::unique_ptr<Host>> clients;
  std::vector<std::string> sent, addresses;
  std::mt19937 random(2024);
  for (int i = 0; i < count; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    sims.push_back(start_vvp(*dirs[i], "uart_loop_tb",
                             {"tests/tb/uart_loop_tb.v", "tests/tb/break_echo.v",
                              "examples/uart/uart_tx.v",
                              "hdl/pty_uart.v"},
                             {"PATH_FILE=\"slave.pty\""}, {}));
    ASSERT_TRUE(sims[i]);
  }
  for (int i = 0; i < count; ++i) {
    addresses.push_back(published(*sims[i], dirs[i]->file("slave.pty")));
    clients.push_back(std::make_unique<Host>());
    ASSERT_TRUE(clients[i]->connect_tcp(addresses[i])) << addresses[i];
    std::string bytes;
    for (int n = 0; n < 300; ++n) bytes += static_cast<char>(random() & 0xFF);
    sent.push_back(bytes);
    ASSERT_TRUE(clients[i]->write_all(bytes));
  }
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(as_decimal(clients[i]->read_exact(300, kTimeoutMs)), as_decimal(sent[i]))
        << "simulation " << i;
    for (int j = 0; j < i; ++j) EXPECT_NE(addresses[i], addresses[j]);
  }
}

// The channel of $pty_init serves TCP too, under vvp and Verilator, and
// says so without an instance.
class TcpInitChannel : public ::testing::TestWithParam<const char *> {};

TEST_P(TcpInitChannel, EchoesOverTcp) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  TempDir dir;
  std::unique_ptr<Sim> sim;
  if (GetParam())
    sim = start_model(GetParam(), {"+path=" + dir.file("echo.addr")}, dir.path());
  else
    sim = std::make_unique<Sim>(build_dir() + "/echo_tb.vvp",
                                std::vector<std::string>{"+path=" + dir.file("echo.addr")});
  if (!sim) GTEST_SKIP() << GetParam() << " not built";
  std::string address = published(*sim, dir.file("echo.addr"));
  EXPECT_NE(sim->wait_line("[VPI_PTY] Listening: " + address, kTimeoutMs), "") << sim->console();
  EXPECT_NE(sim->console().find("[VPI_PTY] Listening: " + address + "\n"), std::string::npos);
  Host client;
  ASSERT_TRUE(client.connect_tcp(address));
  std::string bytes = all_byte_values();
  bytes.erase(4, 1);  // Ctrl-D ends the echo
  ASSERT_TRUE(client.write_all(bytes));
  EXPECT_EQ(as_decimal(client.read_exact(bytes.size(), kTimeoutMs)), as_decimal(bytes));
  ASSERT_TRUE(client.write_all("\x04"));
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
}

INSTANTIATE_TEST_SUITE_P(Simulators, TcpInitChannel,
                         ::testing::Values(nullptr, "echo_tb_verilator"),
                         [](const auto &info) { return simulator_name(info.param); });

// The echo testbench on a channel of its own (see start_echo), turned to
// TCP by VPI_PTY_TCP.
class TcpClients : public ::testing::TestWithParam<EchoModel> {
 protected:
  std::unique_ptr<Sim> start_echo(const TempDir &dir) {
    return pty_test::start_echo(GetParam(), dir.file("echo.addr"), dir.path());
  }
};

// Ways for a client to go; each sends 200 bytes and Ctrl-D first.
struct Leaving {
  const char *how;
  int reads_before_closing;  // then closes, with answers unread: a reset
  bool half_closes;          // shuts down its sending side, then reads every answer
};

// Every byte a client sent reaches the design however it leaves: by a
// reset with answers unread, by closing before the answers come (the
// design's sends then fail), or by shutting down its sending side, after
// which it still gets every answer.
TEST_P(TcpClients, EveryByteSentReachesTheDesignHoweverTheClientLeaves) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>('a' + i % 26);
  for (const Leaving &leaving : {Leaving{"reads 40, then closes", 40, false},
                                 Leaving{"closes at once", 0, false},
                                 Leaving{"half-closes", 200, true}}) {
    TempDir dir;
    std::unique_ptr<Sim> sim = start_echo(dir);
    if (!sim) GTEST_SKIP() << GetParam().name << " not built";
    std::string address = published(*sim, dir.file("echo.addr"));
    Host client;
    ASSERT_TRUE(client.connect_tcp(address)) << address;
    ASSERT_TRUE(client.write_all(bytes + "\x04"));
    if (leaving.half_closes) {
      ASSERT_EQ(shutdown(client.fd(), SHUT_WR), 0);
    }
    EXPECT_EQ(client.read_exact(leaving.reads_before_closing, kTimeoutMs),
              bytes.substr(0, leaving.reads_before_closing))
        << leaving.how;
    client.close();
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << leaving.how << "\n" << sim->console();
    EXPECT_TRUE(sim->console().find("echoing 200 bytes") != std::string::npos ||
                sim->console().find("echoed 200 bytes") != std::string::npos)
        << leaving.how << "\n" << sim->console();
  }
}

// A telnet client on a raw port: its negotiation reaches the design
// untouched, as every byte on a raw port does, and the console says once
// that the client speaks telnet and which setting serves it.
TEST_P(TcpClients, ATelnetClientOnARawPortIsNamedOnce) {
  ScopedEnv tcp("VPI_PTY_TCP", "0");
  TempDir dir;
  std::unique_ptr<Sim> sim = start_echo(dir);
  if (!sim) GTEST_SKIP() << GetParam().name << " not built";
  std::string address = published(*sim, dir.file("echo.addr"));
  Host client;
  ASSERT_TRUE(client.connect_tcp(address));
  const std::string negotiation = {IAC, DO, '\x01', IAC, WILL, '\x03'};
  ASSERT_TRUE(client.write_all(negotiation));
  EXPECT_EQ(as_decimal(client.read_exact(negotiation.size(), kTimeoutMs)),
            as_decimal(negotiation));
  ASSERT_TRUE(client.write_all(negotiation + "\x04"));
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_EQ(count_of(sim->console(), " speaks telnet (or RFC 2217): this raw port passes its "
                                     "negotiation to the design as data; a telnet:PORT setting "
                                     "serves telnet clients\n"),
            1)
      << sim->console();
}

INSTANTIATE_TEST_SUITE_P(Simulators, TcpClients,
                         ::testing::Values(EchoModel{"Vvp", nullptr, "+path="},
                                           EchoModel{"Verilator", "echo_tb_verilator", "+path="},
                                           EchoModel{"Ghdl", "ghdl:echo_tb", "+PATH_FILE="}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
