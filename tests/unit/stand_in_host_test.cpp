// Cases that vvp cannot produce, run in a stand-in VPI host: this test
// program supplies the vpi_* routines, loads the module with dlopen and
// calls its task routines with made-up arguments. It also stands in for
// ttyname and ptsname_r when a case needs them to fail.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vpi_user.h>

#include "harness.h"

namespace {

// One argument of a task call.
struct Arg {
  const char *str = nullptr;  // what vpiStringVal gives; may be null
  int integer = 0;            // what vpiIntVal gives
  int put_count = 0;          // values put into it
};

struct Iterator {
  std::vector<Arg *> args;
  size_t next = 0;
  bool released = false;  // by the host at the end of a scan, or freed
};

// The stand-in host's state, reset by each test.
struct Host {
  std::map<std::string, PLI_INT32 (*)(PLI_BYTE8 *)> tasks;
  std::vector<std::string> task_order;
  std::string registration_errors;  // what registering the tasks got wrong
  std::vector<Arg *> call_args;  // arguments of the call being made
  bool call_has_iterator = true;
  std::vector<Iterator *> iterators;
  int double_releases = 0;
  int scans_after_release = 0;
  std::string console;
  bool openpty_fails = false;
  bool ttyname_fails = false;
  bool ptsname_fails = false;
  std::string last_file_written;
} host;

vpiHandle as_handle(void *p) { return reinterpret_cast<vpiHandle>(p); }

}  // namespace

extern "C" {

vpiHandle vpi_register_systf(const s_vpi_systf_data *data) {
  host.tasks[data->tfname] = data->calltf;
  host.task_order.push_back(data->tfname);
  // $pty_open, $pty_time_unit, $pty_time_precision, $pty_can_send(_on),
  // $pty_transcript_on and the event polls are functions, 32 bits wide; the
  // rest are tasks.
  const std::string name = data->tfname;
  bool function = name == "$pty_open" || name == "$pty_time_unit" ||
                  name == "$pty_time_precision" || name == "$pty_can_send" ||
                  name == "$pty_can_send_on" || name == "$pty_transcript_on" ||
                  name == "$pty_poll_event_on" || name == "$pty_poll_event_paced_on" ||
                  name == "$pty_transcript_options_on" || name == "$pty_modem_lines_at_start" ||
                  name == "$pty_scripted_on" || name == "$pty_bridge_send_on";
  // Said by every test (see SetUp): a failure here, while the suite is set
  // up, would only make gtest skip the tests.
  if (data->type != (function ? vpiSysFunc : vpiSysTask))
    host.registration_errors += name + " registered with the wrong type\n";
  if (function && (data->sysfunctype != vpiSizedFunc || !data->sizetf || data->sizetf(nullptr) != 32))
    host.registration_errors += name + " is not a 32-bit sized function\n";
  return nullptr;
}

vpiHandle vpi_handle(PLI_INT32 type, vpiHandle ref) {
  EXPECT_EQ(type, vpiSysTfCall);
  EXPECT_EQ(ref, nullptr);
  return as_handle(&host);
}

vpiHandle vpi_iterate(PLI_INT32 type, vpiHandle) {
  EXPECT_EQ(type, vpiArgument);
  if (!host.call_has_iterator) return nullptr;
  Iterator *it = new Iterator;
  it->args = host.call_args;
  host.iterators.push_back(it);
  return as_handle(it);
}

// Like a real host, the iterator is released when a scan runs off its end.
vpiHandle vpi_scan(vpiHandle iterator) {
  Iterator *it = reinterpret_cast<Iterator *>(iterator);
  if (it->released) {
    ++host.scans_after_release;
    return nullptr;
  }
  if (it->next == it->args.size()) {
    it->released = true;
    return nullptr;
  }
  return as_handle(it->args[it->next++]);
}

PLI_INT32 vpi_free_object(vpiHandle object) {
  Iterator *it = reinterpret_cast<Iterator *>(object);
  if (it->released) ++host.double_releases;
  it->released = true;
  return 1;
}

void vpi_get_value(vpiHandle object, p_vpi_value value) {
  Arg *arg = reinterpret_cast<Arg *>(object);
  if (value->format == vpiStringVal)
    value->value.str = const_cast<PLI_BYTE8 *>(arg->str);
  else if (value->format == vpiIntVal)
    value->value.integer = arg->integer;
}

vpiHandle vpi_put_value(vpiHandle object, p_vpi_value value, p_vpi_time, PLI_INT32 flags) {
  Arg *arg = reinterpret_cast<Arg *>(object);
  EXPECT_EQ(value->format, vpiIntVal);
  EXPECT_EQ(flags, vpiNoDelay);
  arg->integer = value->value.integer;
  ++arg->put_count;
  return nullptr;
}

PLI_INT32 vpi_printf(const char *format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  host.console += line;
  return n;
}

PLI_INT32 vpi_flush(void) { return 0; }

// The start-up check of each call (compiletf) is not run here.
PLI_INT32 vpi_get(PLI_INT32, vpiHandle) { return 0; }

void vpi_get_time(vpiHandle, p_vpi_time time) { time->high = time->low = 0; }
char *vpi_get_str(PLI_INT32, vpiHandle) { return nullptr; }
void *vpi_get_userdata(vpiHandle) { return nullptr; }
PLI_INT32 vpi_put_userdata(vpiHandle, void *) { return 0; }
// No simulation time passes here: no callback is ever due.
vpiHandle vpi_register_cb(p_cb_data) { return nullptr; }

// Interposed on the C library for the module, which resolves them here.
int openpty(int *master, int *slave, char *name, const struct termios *tio,
            const struct winsize *size) {
  using Fn = int (*)(int *, int *, char *, const struct termios *, const struct winsize *);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "openpty"));
  if (host.openpty_fails) {
    errno = ENOENT;
    return -1;
  }
  return real(master, slave, name, tio, size);
}

char *ttyname(int fd) {
  using Fn = char *(*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "ttyname"));
  return host.ttyname_fails ? nullptr : real(fd);
}

int ptsname_r(int fd, char *buf, size_t len) {
  using Fn = int (*)(int, char *, size_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "ptsname_r"));
  return host.ptsname_fails ? ENOTTY : real(fd, buf, len);
}

FILE *fopen(const char *path, const char *mode) {
  using Fn = FILE *(*)(const char *, const char *);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fopen"));
  if (strcmp(mode, "w") == 0) host.last_file_written = path;
  // Never overwrite a real user's default slave-path file from a test.
  if (strcmp(path, "/workspace/tmp/zelkan_pty_slave") == 0) {
    errno = ENOENT;
    return nullptr;
  }
  return real(path, mode);
}

}  // extern "C"

namespace {

class StandInHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string path = pty_test::build_dir() + "/vpi_pty.vpi";
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
      load_error_ = dlerror();
      return;
    }
    auto routines = reinterpret_cast<void (**)()>(dlsym(module_, "vlog_startup_routines"));
    if (!routines) {
      load_error_ = "no vlog_startup_routines";
      module_ = nullptr;
      return;
    }
    for (; *routines; ++routines) (*routines)();
  }
  void SetUp() override {
    // A module that did not load or register is a failure of every test,
    // not a reason to skip them.
    if (!module_) FAIL() << "module not loaded: " << load_error_;
    if (!host.registration_errors.empty()) FAIL() << host.registration_errors;
    auto tasks = host.tasks;
    auto order = host.task_order;
    auto registration_errors = host.registration_errors;
    for (Iterator *it : host.iterators) delete it;
    host = Host();
    host.tasks = tasks;
    host.task_order = order;
    host.registration_errors = registration_errors;
  }
  // Calls a task with `args`; a null list means a call without arguments.
  PLI_INT32 call(const std::string &task, std::vector<Arg *> *args) {
    host.call_has_iterator = args != nullptr;
    host.call_args = args ? *args : std::vector<Arg *>();
    return host.tasks.at(task)(nullptr);
  }
  void init_with(const std::string &path_file) {
    Arg path;
    path.str = path_file.c_str();
    std::vector<Arg *> args = {&path};
    ASSERT_EQ(call("$pty_init", &args), 0) << host.console;
  }
  std::string slave_in_console() {
    std::string line = host.console.substr(0, host.console.find('\n'));
    return pty_test::slave_of(line);
  }

  // The module's newest master: the highest descriptor open on /dev/ptmx.
  static int newest_master() {
    int newest = -1;
    char link[64], target[64];
    for (int fd = 0; fd < 1024; ++fd) {
      snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, target, sizeof target - 1);
      if (n > 0 && std::string(target, n) == "/dev/ptmx") newest = fd;
    }
    return newest;
  }
  static bool wait_readable(int fd, int timeout_ms) {
    pollfd pfd = {fd, POLLIN, 0};
    return fd >= 0 && poll(&pfd, 1, timeout_ms) == 1;
  }

  static void *module_;
  static std::string load_error_;
  pty_test::TempDir dir_;
};

void *StandInHost::module_ = nullptr;
std::string StandInHost::load_error_;

// $pty_init's three first, in that order; then every other task once, in
// any order.
TEST_F(StandInHost, RegistersTheTasksInOrder) {
  const std::vector<std::string> first{"$pty_init", "$pty_poll_read", "$pty_send_byte"};
  ASSERT_GE(host.task_order.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(host.task_order.begin(), host.task_order.begin() + 3), first);
  std::vector<std::string> rest(host.task_order.begin() + 3, host.task_order.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "$pty_await_verdict_on", "$pty_bridge_send_on", "$pty_can_send",
                      "$pty_can_send_on", "$pty_check_script", "$pty_console_options_on",
                      "$pty_design_ready_on", "$pty_exit_status", "$pty_line_format_on",
                      "$pty_log_time_on", "$pty_modem_lines_at_start", "$pty_open",
                      "$pty_poll_event_on", "$pty_poll_event_paced_on", "$pty_poll_read_on",
                      "$pty_poll_read_paced_on", "$pty_scripted_on", "$pty_send_byte_on",
                      "$pty_time_precision", "$pty_time_unit", "$pty_transcript_on",
                      "$pty_transcript_options_on", "$pty_wait_host", "$pty_wait_host_on",
                      "$pty_wait_host_since_open_on"}));
}

// Each task, with any number of arguments, leaves the iterator released
// exactly once and never scans a released one.
TEST_F(StandInHost, IteratorReleasedExactlyOnce) {
  std::string path_file = dir_.file("slave");
  for (const char *task : {"$pty_init", "$pty_poll_read", "$pty_send_byte"}) {
    for (int count = 0; count <= 3; ++count) {
      Arg a[3];
      a[0].str = path_file.c_str();
      std::vector<Arg *> args;
      for (int i = 0; i < count; ++i) args.push_back(&a[i]);
      call(task, &args);
      ASSERT_EQ(host.iterators.size(), 1u);
      EXPECT_TRUE(host.iterators[0]->released) << task << " with " << count;
      EXPECT_EQ(host.double_releases, 0) << task << " with " << count;
      EXPECT_EQ(host.scans_after_release, 0) << task << " with " << count;
      delete host.iterators[0];
      host.iterators.clear();
    }
  }
}

// A poll with one variable has nowhere to put the flag: it writes nothing
// and leaves the byte in the pty for the next full poll.
TEST_F(StandInHost, PollWithOneVariableTakesNoByte) {
  init_with(dir_.file("slave"));
  pty_test::Host peer(slave_in_console());
  ASSERT_TRUE(peer.write_all("Q"));
  ASSERT_TRUE(wait_readable(newest_master(), 10000));

  Arg byte, valid;
  std::vector<Arg *> one = {&byte};
  call("$pty_poll_read", &one);
  EXPECT_EQ(byte.put_count, 0);

  std::vector<Arg *> two = {&byte, &valid};
  call("$pty_poll_read", &two);
  EXPECT_EQ(byte.integer, 'Q');
  EXPECT_EQ(valid.integer, 1);
}

// An argument the host cannot give as a string keeps the default path.
TEST_F(StandInHost, NullPathStringKeepsTheDefault) {
  Arg path;  // str stays null
  std::vector<Arg *> args = {&path};
  ASSERT_EQ(call("$pty_init", &args), 0);
  EXPECT_EQ(host.last_file_written, "/workspace/tmp/zelkan_pty_slave");
  EXPECT_NE(slave_in_console(), "") << host.console;
}

// The published name never comes from a null: ttyname failing falls back
// to the master's name for its slave, and with no name at all the line and
// the file carry an empty one.
TEST_F(StandInHost, NameWhenTtynameFails) {
  host.ttyname_fails = true;
  init_with(dir_.file("slave"));
  std::string slave = slave_in_console();
  EXPECT_EQ(slave.compare(0, 9, "/dev/pts/"), 0) << host.console;
  EXPECT_EQ(pty_test::read_file(dir_.file("slave")), slave + "\n");
  EXPECT_TRUE(pty_test::Host().open(slave));

  host.console.clear();
  host.ptsname_fails = true;
  init_with(dir_.file("slave"));
  EXPECT_EQ(host.console.substr(0, host.console.find('\n') + 1), "[VPI_PTY] Opened PTY: slave=\n");
  EXPECT_EQ(pty_test::read_file(dir_.file("slave")), "\n");
}

// A second $pty_init that cannot open a pair reports the failure and
// leaves the first pair in use: bytes still go to and come from its slave.
TEST_F(StandInHost, FailingSecondInitKeepsTheFirstPair) {
  init_with(dir_.file("slave"));
  pty_test::Host peer(slave_in_console());
  ASSERT_TRUE(peer.is_open());

  host.console.clear();
  host.openpty_fails = true;
  Arg path;
  std::string second_file = dir_.file("second");
  path.str = second_file.c_str();
  std::vector<Arg *> init_args = {&path};
  EXPECT_EQ(call("$pty_init", &init_args), -1);
  EXPECT_EQ(host.console, "FATAL: openpty failed: No such file or directory\n");
  bool written;
  pty_test::read_file(second_file, &written);
  EXPECT_FALSE(written);

  Arg byte, valid;
  byte.integer = 'S';
  std::vector<Arg *> send_args = {&byte};
  call("$pty_send_byte", &send_args);
  EXPECT_EQ(peer.read_exact(1, 10000), "S");

  ASSERT_TRUE(peer.write_all("R"));
  ASSERT_TRUE(wait_readable(newest_master(), 10000));
  std::vector<Arg *> poll_args = {&byte, &valid};
  call("$pty_poll_read", &poll_args);
  EXPECT_EQ(byte.integer, 'R');
  EXPECT_EQ(valid.integer, 1);
}

}  // namespace
