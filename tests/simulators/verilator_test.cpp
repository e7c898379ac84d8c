// The same channel, bridge and host contract in compiled models: Verilator
// ones built with `verilator --binary --timing ... build/libpty_dpi.a` or
// from a C++ main, and the VHDL twins under GHDL, driven by the same host
// code as the vvp tests.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "harness.h"

using namespace pty_test;

namespace {

const int kTimeoutMs = 30000;

std::string model(const std::string &name) { return build_dir() + "/" + name; }

bool have_model(const std::string &name) { return access(model(name).c_str(), X_OK) == 0; }

#define REQUIRE_MODEL(name) \
  if (!have_model(name)) GTEST_SKIP() << model(name) << " not built (is verilator installed?)"

struct DesignClock {
  const char *name;
  const char *model;   // see start_model
  int half_period_ps;  // the bridge's is 5000; the classic model has the bridge's alone
  int bytes;           // from 256 on, every byte value first
};

void PrintTo(const DesignClock &c, std::ostream *os) { *os << c.name; }

class ModelUartRoundTrip : public ::testing::TestWithParam<DesignClock> {};

// Bytes go host -> bridge -> design's UART and back unchanged, with the
// design's bit timing equal to the bridge's or 0.5% off either way.
TEST_P(ModelUartRoundTrip, BytesComeBackUnchanged) {
  const DesignClock c = GetParam();
  TempDir dir;
  std::unique_ptr<Sim> sim =
      start_model(c.model, {"+design_half_ps=" + std::to_string(c.half_period_ps)}, dir.path());
  if (!sim) GTEST_SKIP() << c.model << " not built";
  std::string slave = sim->wait_slave(kTimeoutMs);
  ASSERT_NE(slave, "") << sim->console();
  // The bridge's PATH_FILE, relative to where the model runs.
  EXPECT_EQ(sim->wait_file_line(dir.file("slave.pty"), kTimeoutMs), slave + "\n");

  std::mt19937 random(77 + c.half_period_ps);
  std::string bytes = c.bytes >= 256 ? all_byte_values() : "";
  while (bytes.size() < static_cast<size_t>(c.bytes)) bytes += static_cast<char>(random() & 0xFF);
  Host host;
  ASSERT_TRUE(host.open(slave));
  ASSERT_TRUE(host.write_all(bytes));
  EXPECT_EQ(as_decimal(host.read_exact(bytes.size(), kTimeoutMs)), as_decimal(bytes));
  sim->wait_exit(0);  // ends it: the console is then complete
  EXPECT_EQ(sim->console().find("framing error"), std::string::npos) << sim->console();
}

INSTANTIATE_TEST_SUITE_P(
    DesignClocks, ModelUartRoundTrip,
    ::testing::Values(DesignClock{"Same", "uart_loop_verilator", 5000, 300},
                      DesignClock{"HalfPercentFast", "uart_loop_verilator", 4975, 300},
                      // The design's one-byte buffer overruns after about 200
                      // back-to-back bytes at 0.5% slow.
                      DesignClock{"HalfPercentSlow", "uart_loop_verilator", 5025, 60},
                      // Built without --timing, the clock toggled by a C++ main.
                      DesignClock{"Classic", "uart_loop_classic", 5000, 512},
                      DesignClock{"Ghdl", "ghdl:uart_loop_tb", 5000, 512},
                      DesignClock{"HalfPercentFastUnderGhdl", "ghdl:uart_loop_tb", 4975, 300}),
    [](const auto &info) { return info.param.name; });

// The echo example, one source for both simulators through pty_dpi.vh: the
// console line, the slave-path file, a raw slave, and every byte value
// both ways.
TEST(VerilatorEcho, SameContractAsUnderVvp) {
  REQUIRE_MODEL("echo_tb_verilator");
  TempDir dir;
  Sim sim(Sim::Native(), model("echo_tb_verilator"), {"+path=" + dir.file("slave")});
  std::string slave = sim.wait_slave(kTimeoutMs);
  ASSERT_EQ(slave.compare(0, 9, "/dev/pts/"), 0) << sim.console();
  EXPECT_EQ(sim.wait_file_line(dir.file("slave"), kTimeoutMs), slave + "\n");

  Host host;
  ASSERT_TRUE(host.open(slave));
  termios tio;
  ASSERT_EQ(tcgetattr(host.fd(), &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);

  std::string bytes = all_byte_values();
  bytes.erase(4, 1);  // Ctrl-D ends the echo
  ASSERT_TRUE(host.write_all(bytes));
  EXPECT_EQ(as_decimal(host.read_exact(bytes.size(), kTimeoutMs)), as_decimal(bytes));
  ASSERT_TRUE(host.write_all("\x04"));
  EXPECT_EQ(sim.wait_exit(kTimeoutMs), 0) << sim.console();
  EXPECT_NE(sim.console().find("echo_tb: finished after echoing 255 bytes"), std::string::npos)
      << sim.console();
  // Ctrl-D ends the echo and is not echoed: nothing more came.
  EXPECT_EQ(as_decimal(host.read_exact(1, 1000)), "");
}

// The DPI functions under memcheck: a poll that finds no byte must still
// write its flag and byte, never leave them as it found them.
TEST(VerilatorEcho, MemcheckClean) {
  REQUIRE_MODEL("echo_tb_verilator");
  if (system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind missing";
  TempDir dir;
  Sim sim(Sim::Native(), "valgrind",
          {"-q", "--error-exitcode=99", "--track-origins=yes", model("echo_tb_verilator"),
           "+path=" + dir.file("slave")});
  Host host;
  ASSERT_TRUE(host.open(sim.wait_slave(60000))) << sim.console();
  ASSERT_TRUE(host.write_all("memcheck\n"));
  EXPECT_EQ(host.read_exact(9, 60000), "memcheck\n");
  ASSERT_TRUE(host.write_all("\x04"));
  EXPECT_EQ(sim.wait_exit(60000), 0) << sim.console();
  for (const char *error : {"uninitialised", "Invalid", "Conditional jump"})
    EXPECT_EQ(sim.console().find(error), std::string::npos) << sim.console();
}

// The echo testbench of a simulator, and the plusarg that names its
// slave-path file.
class EchoTail : public ::testing::TestWithParam<EchoModel> {};

// The echo ends at Ctrl-D right after its last echo; a host that reads
// 0.3 s later still gets all of it.
TEST_P(EchoTail, ReachesAHostThatReadsLate) {
  const EchoModel &e = GetParam();
  TempDir dir;
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
  for (int run = 0; run < 3; ++run) {
    std::unique_ptr<Sim> sim = start_echo(e, dir.file("slave"), dir.path());
    if (!sim) GTEST_SKIP() << e.model << " not built";
    Host host;
    ASSERT_TRUE(host.open(sim->wait_slave(kTimeoutMs))) << sim->console();
    ASSERT_TRUE(host.write_all(data + "\x04"));
    usleep(300 * 1000);
    std::string got = host.read_exact(data.size(), 10000);
    EXPECT_EQ(got.size(), data.size()) << "run " << run;
    EXPECT_TRUE(got == data) << "run " << run;
    EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  }
}

INSTANTIATE_TEST_SUITE_P(Simulators, EchoTail,
                         ::testing::Values(EchoModel{"Verilator", "echo_tb_verilator", "+path="},
                                           EchoModel{"Ghdl", "ghdl:echo_tb", "+PATH_FILE="}),
                         [](const auto &info) { return info.param.name; });

// pyserial, as a user's script, against the UART example built by
// Verilator, with --timing and from the example's own C++ main: the same
// script as under vvp.
struct UartExample {
  const char *name;
  const char *model;      // see start_model; run in the build directory
  const char *path_file;  // in the build directory
};

void PrintTo(const UartExample &e, std::ostream *os) { *os << e.name; }

class ExampleClients : public ::testing::TestWithParam<UartExample> {};

TEST_P(ExampleClients, PyserialTalksToTheUartExample) {
  const UartExample &e = GetParam();
  if (!have_pyserial()) GTEST_SKIP() << "python3-serial missing";
  std::string path_file = build_dir() + "/" + e.path_file;
  unlink(path_file.c_str());
  std::unique_ptr<Sim> sim = start_model(e.model, {}, build_dir());
  if (!sim) GTEST_SKIP() << e.model << " not built";
  std::string output;
  EXPECT_EQ(run_pyserial_upcase(path_file, &output), 0) << output;
  EXPECT_EQ(sim->wait_exit(kTimeoutMs), 0) << sim->console();
  EXPECT_NE(sim->console().find("Ctrl-D received"), std::string::npos) << sim->console();
}

INSTANTIATE_TEST_SUITE_P(
    Builds, ExampleClients,
    ::testing::Values(UartExample{"Timing", "uart_tb_verilator", "uart_tb_verilator.pty"},
                      UartExample{"OwnCppMain", "uart_top_cpp", "uart_top.pty"},
                      // The VHDL twin of the example, under GHDL.
                      UartExample{"Ghdl",
                                  "ghdl:uart_tb PATH_FILE=uart_tb_ghdl.pty LOG_FILE=uart_tb_ghdl.log",
                                  "uart_tb_ghdl.pty"}),
    [](const auto &info) { return info.param.name; });

// Every model was linked after the last change to the DPI library: a
// model left over from before would test old channel code.
TEST(VerilatorModels, LinkedWithTheCurrentLibrary) {
  struct stat library;
  ASSERT_EQ(stat((build_dir() + "/libpty_dpi.a").c_str(), &library), 0);
  for (const char *name : {"uart_loop_verilator", "echo_tb_verilator", "uart_tb_verilator",
                           "multi_uart_verilator", "banner_verilator", "uart_loop_classic",
                           "uart_top_cpp"}) {
    REQUIRE_MODEL(name);
    struct stat built;
    ASSERT_EQ(stat(model(name).c_str(), &built), 0);
    EXPECT_GE(built.st_mtim.tv_sec * 1000000000LL + built.st_mtim.tv_nsec,
              library.st_mtim.tv_sec * 1000000000LL + library.st_mtim.tv_nsec)
        << name << " is older than libpty_dpi.a";
  }
}

}  // namespace
