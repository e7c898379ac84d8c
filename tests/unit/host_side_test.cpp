// Every host side keeps the one contract the channel relies on, tested in
// this process with no simulator: a pty with a program at its slave, a TCP
// port with a client connected, and a script that plays the host. One
// scenario table runs under each (TYPED_TEST): the host's bytes reach the
// design in order, the design's reach the host, nothing waiting is
// no_event, and the tail at exit delivers what was sent last.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "hosts/pty_host.h"
#include "hosts/script_host.h"
#include "hosts/tcp_host.h"

namespace {

using namespace vpi_pty;

void print_nothing(const char *) {}

// Reads what comes on `fd` within `ms`, until `want` bytes came.
std::string read_for(int fd, size_t want, int ms) {
  std::string got;
  long deadline = now_ms() + ms;
  while (got.size() < want && now_ms() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) == 1) {
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  return got;
}

// Polls the host side, as a bridge does, for `want` bytes within `ms`;
// a host in simulation time is given an advancing time.
std::string events_for(HostSide *host, size_t want, int ms) {
  // The simulation's clock, a microsecond a poll, on through every call.
  static unsigned long clock = 0;
  std::string got;
  long deadline = now_ms() + ms;
  while (got.size() < want && now_ms() < deadline) {
    ++clock;
    if (host->in_simulation_time()) host->set_time(clock * 1e-6, clock, false);
    int event = host->read_event();
    if (event >= 0 && event <= 0xFF) got += static_cast<char>(event);
    else usleep(1000);
  }
  return got;
}

// A host side and what plays its far end. start() opens the host side for
// a host that will say `host_says` and a design that will say
// `design_says`; host_send() and host_receive() are the far end.
struct PtyRig {
  PtyHost *host = nullptr;
  int peer = -1;
  bool start(const std::string &, const std::string &) {
    host = make_object<PtyHost>();
    if (!host || !host->open()) return false;
    peer = open(host->name(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio;
    tcgetattr(peer, &tio);
    cfmakeraw(&tio);
    tcsetattr(peer, TCSANOW, &tio);
    return peer >= 0;
  }
  void host_send(const std::string &bytes) { ASSERT_EQ(write(peer, bytes.data(), bytes.size()),
                                                       static_cast<ssize_t>(bytes.size())); }
  std::string host_receive(size_t want, int ms = 2000) { return read_for(peer, want, ms); }
  bool host_side_passed() const { return true; }
  ~PtyRig() {
    if (peer >= 0) close(peer);
  }
};

struct TcpRig {
  TcpHost *host = nullptr;
  int peer = -1;
  bool start(const std::string &, const std::string &) {
    host = make_object<TcpHost>();
    char why[256];
    if (!host || !host->listen("127.0.0.1:0", 0, print_nothing, "rig", why, sizeof why))
      return false;
    int port = atoi(strrchr(host->name(), ':') + 1);
    peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return false;
    // Counted as a client once it stayed a moment: then the design's bytes
    // go to it rather than to the store.
    return host->wait_for_client(5, now_ms(), print_nothing);
  }
  void host_send(const std::string &bytes) {
    ASSERT_EQ(send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  std::string host_receive(size_t want, int ms = 2000) {
    // The host side sends as it is polled, as a bridge polls it.
    std::string got;
    long deadline = now_ms() + ms;
    while (got.size() < want && now_ms() < deadline) {
      host->read_event();
      got += read_for(peer, want - got.size(), 10);
    }
    return got;
  }
  bool host_side_passed() const { return true; }
  ~TcpRig() {
    if (peer >= 0) close(peer);
    if (host) host->close();
  }
};

struct ScriptRig {
  ScriptHost *host = nullptr;
  char path[64] = "/tmp/vpi_pty_host_side.XXXXXX";
  bool start(const std::string &host_says, const std::string &design_says) {
    int fd = mkstemp(path);
    if (fd < 0) return false;
    std::string script = (host_says.empty() ? "" : "send " + host_says + "\n") + "expect " +
                         design_says + "\n";
    bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    close(fd);
    host = make_object<ScriptHost>();
    return written && host && host->load(path, "rig", print_nothing, true);
  }
  // The script sends what it was written with, and reads what the design
  // sends: its expect is the far end.
  void host_send(const std::string &) {}
  std::string host_receive(size_t, int = 0) { return ""; }
  bool host_side_passed() const { return host->done() && host->status() == 0; }
  ~ScriptRig() { unlink(path); }
};

template <typename Rig>
class HostSideTest : public ::testing::Test {
 protected:
  Rig rig;
  // Whether the rig's far end reads and writes bytes itself (a script's
  // are in the script).
  static constexpr bool far_end_is_a_program = !std::is_same<Rig, ScriptRig>::value;
};

using Rigs = ::testing::Types<PtyRig, TcpRig, ScriptRig>;
class RigNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same<T, PtyRig>()) return "Pty";
    if (std::is_same<T, TcpRig>()) return "Tcp";
    return "Script";
  }
};
TYPED_TEST_SUITE(HostSideTest, Rigs, RigNames);

TYPED_TEST(HostSideTest, NamesItselfForTheConsole) {
  ASSERT_TRUE(this->rig.start("a", "b"));
  EXPECT_STRNE(this->rig.host->name(), "");
}

TYPED_TEST(HostSideTest, NothingWaitingIsNoEvent) {
  ASSERT_TRUE(this->rig.start("", "b"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(this->rig.host->read_event(), no_event);
}

// Every byte value, in order: the host's to the design, the design's to
// the host.
TYPED_TEST(HostSideTest, CarriesBytesBothWaysInOrder) {
  const std::string host_says = "ping \x01\x7f\xff\r", design_says = "pong\x02\xfe\n";
  std::string script_host_says = "ping \\x01\\x7f\\xff\\r", script_design_says = "pong\\x02\\xfe";
  bool script = !TestFixture::far_end_is_a_program;
  ASSERT_TRUE(this->rig.start(script ? script_host_says : host_says,
                              script ? script_design_says : design_says));
  this->rig.host_send(host_says);
  EXPECT_EQ(events_for(this->rig.host, host_says.size(), 2000), host_says);
  ASSERT_TRUE(this->rig.host->can_send());
  for (char c : design_says) EXPECT_TRUE(this->rig.host->send_byte(static_cast<unsigned char>(c)));
  if (!script) EXPECT_EQ(this->rig.host_receive(design_says.size()), design_says);
  else events_for(this->rig.host, 1, 100);  // the expect looks at what came
  EXPECT_TRUE(this->rig.host_side_passed());
}

// At exit the host side delivers what it still owes, and says when it is
// done, within the exit's bound.
TYPED_TEST(HostSideTest, TailEndsOnceTheHostHasAll) {
  ASSERT_TRUE(this->rig.start("x", "bye"));
  for (char c : std::string("bye")) this->rig.host->send_byte(static_cast<unsigned char>(c));
  this->rig.host->prepare_tail();
  std::string got;
  long deadline = now_ms() + 3000;
  bool progress = false;
  while (this->rig.host->step_tail(&progress) && now_ms() < deadline) {
    if (TestFixture::far_end_is_a_program) got += this->rig.host_receive(1, 10);
    else usleep(1000);
  }
  EXPECT_LT(now_ms(), deadline) << "the tail never ended";
  if (TestFixture::far_end_is_a_program) {
    got += this->rig.host_receive(3 - got.size());
    EXPECT_EQ(got, "bye");
  }
}

}  // namespace
