// vpi_pty_board: a console server for a simulated board, where ser2net
// stands for a real one. It listens at once and goes on listening while
// the board is off, serving one client at a time (raw, telnet or RFC 2217,
// the bridge's own setting) through the channel's own TCP host side; the
// power commands start and end the simulation; while it runs, the server
// relays its client to the simulation's channel over a private link: one
// end of a socket pair, handed to the simulation as a descriptor, so that
// no other process can reach, take over or read the board. The client
// stays across power cycles.
//
//   vpi_pty_board --port SETTING --dir DIR [options] -- COMMAND ARGS...
//   vpi_pty_board power on|off|cycle|status --dir DIR
//
// The board's folder is the server's alone: it must belong to the
// server's user and be writable by no one else; one server holds it, by a
// lock on DIR/lock for its whole life. Power is asked of the server
// through the Unix socket DIR/control (mode 0600: only its owner may
// switch the board). The simulation ends with its server: it is killed if
// the server dies, and a server that finds an earlier one's simulation
// still running ends it first.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "hosts/tcp_host.h"
#include "protocol/telnet.h"
#include "tools/boards_file.h"

namespace {

using vpi_pty::now_ms;
using vpi_pty::say;
using vpi_pty::TcpHost;
namespace telnet = vpi_pty::telnet;

const char kUsage[] =
    "usage: vpi_pty_board --port [telnet:|rfc2217:][HOST:]PORT[,takeover] --dir DIR\n"
    "                     [--power-on] [--grace SECONDS] [--start-timeout SECONDS]\n"
    "                     -- SIMULATION COMMAND ARGS...\n"
    "       vpi_pty_board --config FILE\n"
    "       vpi_pty_board power on|off|cycle|status --dir DIR\n"
    "       vpi_pty_board power on|off|cycle|status --config FILE BOARD\n"
    "       vpi_pty_board status --config FILE\n"
    "       vpi_pty_board export --config FILE [--exporter FILE] [--pdudaemon FILE]\n"
    "                     [--pdudaemon-address HOST:PORT]\n"
    "       vpi_pty_board --help | --version\n";

const char kHelp[] =
    "\n"
    "Serves a simulated board's console on PORT, always, and starts and ends its\n"
    "simulation on the power commands.\n"
    "\n"
    "  --port SETTING         where the console listens: raw, or telnet (RFC 2217)\n"
    "                         with telnet: or rfc2217:; HOST 127.0.0.1 by default\n"
    "  --dir DIR              the board's folder, the server's alone: its user's,\n"
    "                         writable by no one else (made 0700 if missing)\n"
    "  --power-on             power the board on at start (default: off)\n"
    "  --grace SECONDS        how long power off waits after SIGTERM before SIGKILL\n"
    "                         (5)\n"
    "  --start-timeout SECONDS\n"
    "                         how long power on waits for the simulation's channel\n"
    "                         (60)\n"
    "  --config FILE          serve every board of FILE (YAML: boards, each a name,\n"
    "                         port, dir, command, and power_on, grace and\n"
    "                         start_timeout if not the defaults), in this process\n"
    "\n"
    "With a file of boards:\n"
    "  power CMD --config FILE BOARD\n"
    "                         a power command for the board of that name (or\n"
    "                         number, 1 for the first)\n"
    "  status --config FILE   every board and its state\n"
    "  export --config FILE   the labgrid exporter's YAML and PDUDaemon's\n"
    "                         configuration for those boards (--exporter FILE and\n"
    "                         --pdudaemon FILE write them there; PDUDaemon listens\n"
    "                         at --pdudaemon-address, 127.0.0.1:16421)\n"
    "\n"
    "Power commands, answered once done:\n"
    "  power on               start the simulation (nothing if on)\n"
    "  power off              SIGTERM, then SIGKILL after the grace time\n"
    "  power cycle            off, then on\n"
    "  power status           on, on (starting), on (stopping), on (the link to the\n"
    "                         simulation is lost: ...), off, or off (the last run\n"
    "                         ended ...)\n"
    "\n"
    "Exit statuses: 0 done, 1 failed (the simulation ended or did not come up;\n"
    "see DIR/console.log), 2 bad use (with the reason).\n"
    "Files in DIR: control (power socket, 0600), lock, address, board.log,\n"
    "console.log, simulation.\n";

// Exit statuses of the power commands.
constexpr int kDone = 0, kFailed = 1, kBadUse = 2;

// The board whose server is at work: its DIR/board.log, once the folder
// is taken, and its name in the file of boards (standard error's lines
// start with it where one process serves several).
int log_fd = -1;
const char *log_name = "";

// SIGCHLD, SIGTERM, SIGINT and SIGHUP, through poll(), for every board.
int signal_fd = -1;

// "2027-01-04 10:30:00 ".
size_t local_stamp(char (&stamp)[32]) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
}

// A line for the server's log: standard error, and DIR/board.log.
void log_line(const char *line) {
  if (log_name[0] != 0) fprintf(stderr, "[%s] ", log_name);
  fputs(line, stderr);
  fflush(stderr);
  if (log_fd < 0) return;
  char stamp[32];
  size_t n = local_stamp(stamp);
  if (write(log_fd, stamp, n) < 0 || write(log_fd, line, strlen(line)) < 0) {
  }
}

// Opens NAME in the board's folder `dir_fd` for appending (or, with
// `truncate`, afresh), never through a symbolic link, owner-only when it is
// made. A file someone else owns is refused. -1 with errno on failure.
int open_in_folder(int dir_fd, const char *name, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= truncate ? O_TRUNC : O_APPEND;
  int fd = openat(dir_fd, name, flags, 0600);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Why a file in the folder could not be opened, for the log.
std::string open_failure(const std::string &dir, const char *name) {
  int error = errno;
  std::string path = dir + "/" + name;
  if (error == ELOOP) return path + " is a symbolic link: the server writes no file through one";
  if (error == EPERM) return path + " is not a plain file of the server's user";
  return path + ": " + strerror(error);
}

__attribute__((format(printf, 1, 2))) int bad_use(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("vpi_pty_board: ", stderr);
  vfprintf(stderr, format, args);
  va_end(args);
  return kBadUse;
}

std::string control_path(const std::string &dir) { return dir + "/control"; }

// "exit status 3", "killed by SIGTERM".
std::string describe_status(int status) {
  char text[64];
  if (WIFEXITED(status)) {
    snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const char *name = sigabbrev_np(WTERMSIG(status));
    if (name) snprintf(text, sizeof text, "killed by SIG%s", name);
    else snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(status));
  } else {
    snprintf(text, sizeof text, "status %d", status);
  }
  return text;
}

int connect_control(const std::string &dir) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string path = control_path(dir);
  if (path.size() >= sizeof address.sun_path) return -1;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// ---- the power commands ------------------------------------------------
// One request to the server in DIR, one answer: "ok TEXT" or "error TEXT"
// (or "bad TEXT" for a request the server cannot take). kDone with the
// answer's TEXT in `text`, or the failure's status with its reason.
int ask_server(const std::string &command, const std::string &dir, std::string *text) {
  int fd = connect_control(dir);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    *text = "cannot reach the board server of " + dir + " (" + strerror(errno) +
            "): its control socket is for its owner only";
    return kBadUse;
  }
  if (fd < 0) {
    *text = "no board server serves " + dir + " (" + strerror(errno) +
            "): start one with vpi_pty_board --port PORT --dir " + dir +
            " -- SIMULATION COMMAND";
    return kBadUse;
  }
  std::string request = command + "\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    *text = "cannot ask the server in " + dir + ": " + strerror(errno);
    return kBadUse;
  }
  std::string answer;
  char buffer[512];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  close(fd);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer.compare(0, 3, "ok ") == 0) {
    *text = answer.substr(3);
    return kDone;
  }
  if (answer.compare(0, 4, "bad ") == 0) {
    *text = answer.substr(4);
    return kBadUse;
  }
  *text = answer.compare(0, 6, "error ") == 0 ? answer.substr(6)
                                               : "the server ended without an answer";
  return kFailed;
}

int power_command(const std::string &command, const std::string &dir) {
  if (command != "on" && command != "off" && command != "cycle" && command != "status")
    return bad_use("unknown power command \"%s\": on, off, cycle or status\n%s",
                   command.c_str(), kUsage);
  std::string text;
  int status = ask_server(command, dir, &text);
  if (status == kDone) printf("%s\n", text.c_str());
  else fprintf(stderr, "vpi_pty_board: %s\n", text.c_str());
  return status;
}

// ---- the link to the simulation's channel -----------------------------
// How much of a boot's output is kept for a client that connects late.
constexpr size_t boot_kept = 64 * 1024;

// The server is an RFC 2217 client of the simulation's channel, over the
// link: the design's bytes and its readiness (CTS) come back; the
// client's bytes, BREAKs, DTR, RTS and line settings go there.
class SimLink : telnet::ComPortClient::Port {
 public:
  explicit SimLink(TcpHost &host) : host_(host) {}

  // Takes the server's end of the socket pair whose other end the
  // simulation was given, and queues the opening: the simulation reads it
  // once its channel is up.
  void attach(int fd) {
    close_link();
    fd_ = fd;
    heard_ = false;
    kept_.clear();
    dropped_ = 0;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    out_.clear();
    // The client's lines and settings, the bridge's frame asked for, and
    // the purge after which the channel sends what it kept, the banner
    // first.
    protocol_.start(host_.dtr(), host_.rts(), host_.line_request());
    flush();
  }

  bool is_open() const { return fd_ >= 0; }
  // What the board printed since its power on with no client connected,
  // handed to a client that has connected, as far as it takes it now.
  void hand_over_kept() {
    size_t given = 0;
    int room = host_.room();
    while (given < kept_.size() && room-- > 0)
      host_.send_byte(static_cast<unsigned char>(kept_[given++]));
    kept_.erase(0, given);
  }
  bool has_kept() const { return !kept_.empty(); }
  // The simulation's channel has spoken on the link (its telnet offer,
  // sent as it opens): the board is up.
  bool heard() const { return heard_; }
  void close_link() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    out_.clear();
    kept_.clear();
  }
  // Whether more may be queued for the simulation: what it has not taken
  // yet holds the client back.
  bool has_room() const { return out_.size() < 65536; }
  int fd() const { return fd_; }
  bool wants_output() const { return !out_.empty(); }

  // One event of the client's (see TcpHost::read_event), passed on.
  void forward(int event) { protocol_.forward(event); }

  // The settings the client asked for since the last call, passed on: the
  // simulation's console says them.
  void forward_line_request() { protocol_.forward_line_request(host_.line_request()); }

  // Sends what is queued, as far as the simulation takes it now. Returns
  // false once the link is gone.
  bool flush() {
    while (fd_ >= 0 && !out_.empty()) {
      ssize_t sent = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        out_.erase(0, sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        close_link();
        return false;
      }
    }
    return fd_ >= 0;
  }

  // Reads what the simulation sent, as much as the client's side has room
  // for. Returns false once the link is gone (the simulation ended).
  bool receive() {
    while (fd_ >= 0) {
      int room = host_.has_connection() ? host_.room() : 4096;
      if (room <= 0) return true;
      unsigned char raw[4096];
      ssize_t got = recv(fd_, raw, room < static_cast<int>(sizeof raw) ? room : sizeof raw,
                         MSG_DONTWAIT);
      if (got > 0) {
        heard_ = true;
        protocol_.feed(raw, static_cast<int>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      close_link();
      return false;
    }
    return false;
  }

 private:
  // What the simulation's channel sends: the design's bytes. Without a
  // connection, what the board prints since its power on is kept for the
  // first client that connects, up to boot_kept bytes (a farm's client
  // may connect just after it powered the board on), and never carried
  // across a power cycle: a client never sees an earlier boot's output.
  // What comes while a client opens is kept for it in its store, and a
  // client's slow reading holds the simulation back (see receive()).
  void from_design(unsigned char byte) override {
    if (host_.has_connection()) {
      // After what is kept, in order; the client's room bounds it.
      hand_over_kept();
      if (kept_.empty()) host_.send_byte(byte);
      else kept_.push_back(static_cast<char>(byte));
      return;
    }
    if (kept_.size() < boot_kept) {
      kept_.push_back(static_cast<char>(byte));
    } else if (dropped_++ == 0) {
      say(log_line, "vpi_pty_board: no client is connected, and the first %zu KiB of this "
          "boot's output are kept for the next one: the rest is dropped until one connects\n",
          boot_kept / 1024);
    }
  }
  void to_server(const unsigned char *bytes, int count) override {
    out_.append(reinterpret_cast<const char *>(bytes), count);
  }
  // The design's readiness, and the bridge's frame, for the server's own
  // answers to its client.
  void design_ready(bool ready) override { host_.set_design_ready(ready); }
  void line_format(int data_bits, int parity, int stop_bits) override {
    host_.set_line_format(data_bits, parity, stop_bits);
  }

  TcpHost &host_;
  int fd_ = -1;
  bool heard_ = false;
  std::string kept_;
  size_t dropped_ = 0;
  telnet::ComPortClient protocol_{*this};
  std::string out_;
};

// ---- the server --------------------------------------------------------
struct Options {
  std::string name;  // in a file of boards; "" for the one of the command line
  std::string config;  // that file
  std::string port, dir;
  bool power_on = false;
  int grace_s = 5, start_timeout_s = 60;
  std::vector<std::string> command;
};

// The size past which DIR/console.log starts afresh at the next power on.
constexpr off_t console_log_limit = 16 << 20;

// Power requests waiting for their answer.
struct Waiter {
  int fd;
  std::string command;  // "on" (also the second half of "cycle"), "off", "cycle"
};

class Server {
 public:
  explicit Server(const Options &options) : options_(options), link_(host_) {}
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // The folder taken, the port and the control socket open, and the board
  // powered on if asked: false, said, when it cannot be served.
  bool start(bool with_power = true);
  // The descriptors to wait on, appended to `fds`, and the time to wake
  // for (-1: none).
  void add_fds(std::vector<pollfd> &fds);
  long wake_ms();
  // What poll() found for this server in `fds`.
  void handle(const std::vector<pollfd> &fds);
  // A SIGCHLD came: the simulation, if it ended.
  void reap();
  // Power off and end, once off.
  void power_on_now() { power_on(); }
  void quit() { quitting_ = true; }
  bool quitting() const { return quitting_; }
  bool done() const { return quitting_ && power_ == Power::off; }
  void finish();
  // This board's log becomes the one log_line() writes.
  void speak() const {
    log_fd = log_fd_;
    log_name = options_.name.c_str();
  }

 private:
  enum class Power { off, starting, on, stopping };

  bool take_folder();
  bool set_up();
  void end_earlier_simulation();
  void record_simulation(pid_t pid);
  void power_on();
  void power_off();
  void simulation_ended(int status);
  void take_control();
  void handle_request(int fd);
  void answer(int fd, const std::string &text);
  void answer_waiters(const char *command, const std::string &text);
  void check_started();
  void client_events();
  void clean_up();
  std::string status_text() const;

  Options options_;
  TcpHost host_;
  SimLink link_;
  Power power_ = Power::off;
  pid_t child_ = -1;
  int last_status_ = -1;
  bool ended_by_itself_ = false;
  // The link closed while the simulation still ran.
  bool link_lost_ = false;
  long deadline_ms_ = -1;  // starting: give up; stopping: SIGKILL
  int boots_ = 0;
  bool dropped_said_ = false;
  int dir_fd_ = -1, lock_fd_ = -1, control_fd_ = -1, log_fd_ = -1;
  // Where this server's descriptors are in the poll set.
  int control_at_ = -1, link_at_ = -1;
  std::vector<Waiter> waiters_;
  bool quitting_ = false;
  // The simulation's own console, appended to DIR/console.log.
  std::string console_log_;
};

// The folder is the server's alone: its user's, writable by no one else
// (another user could plant links there, or a fake record), and held by
// one server at a time through a lock on DIR/lock. A second server names
// the first and touches nothing.
bool Server::take_folder() {
  const std::string &dir = options_.dir;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    bad_use("cannot make the folder %s: %s\n", dir.c_str(), strerror(errno));
    return false;
  }
  dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (dir_fd_ < 0 || fstat(dir_fd_, &status) != 0) {
    bad_use("cannot open the folder %s: %s\n", dir.c_str(), strerror(errno));
    return false;
  }
  if (status.st_uid != geteuid()) {
    bad_use("the folder %s belongs to uid %u, not to the server's user (uid %u): its owner "
            "could change what the server reads and writes there; give the server a folder "
            "of its own\n",
            dir.c_str(), static_cast<unsigned>(status.st_uid), static_cast<unsigned>(geteuid()));
    return false;
  }
  if (status.st_mode & (S_IWGRP | S_IWOTH)) {
    bad_use("the folder %s (mode %04o) can be written by %s: another user could replace the "
            "board's files; chmod go-w %s, or give the server a folder of its own\n",
            dir.c_str(), static_cast<unsigned>(status.st_mode & 07777),
            status.st_mode & S_IWOTH ? "every user" : "its group", dir.c_str());
    return false;
  }
  lock_fd_ = openat(dir_fd_, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    bad_use("cannot take the folder: %s\n", open_failure(dir, "lock").c_str());
    return false;
  }
  // A record lock: the kernel names its holder, and drops it when the
  // holder dies, however it dies.
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(lock_fd_, F_SETLK, &whole) != 0) {
    struct flock holder = whole;
    if (fcntl(lock_fd_, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
      bad_use("another board server (pid %d) already serves %s\n", static_cast<int>(holder.l_pid),
              dir.c_str());
    else
      bad_use("another board server already serves %s\n", dir.c_str());
    return false;
  }
  char pid[32];
  int n = snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(lock_fd_, 0) != 0 || pwrite(lock_fd_, pid, n, 0) != n) {
  }
  // An address left by a server that was killed names a port no longer
  // served.
  unlinkat(dir_fd_, "address", 0);
  log_fd_ = open_in_folder(dir_fd_, "board.log", false);
  speak();
  if (log_fd_ < 0) {
    bad_use("cannot write the server's log: %s\n", open_failure(dir, "board.log").c_str());
    return false;
  }
  return true;
}

namespace {

// Fields of /proc/PID/stat: the state (3), the process group (5) and
// the start time in clock ticks since boot (22), which tells a process
// from a later one given the same pid. False when it is gone.
struct ProcessStat {
  char state;
  long group;
  unsigned long long started;
};
bool stat_of(const char *pid, ProcessStat *out) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE *file = fopen(path, "r");
  if (!file) return false;
  char line[1024];
  bool got = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  const char *after_name = got ? strrchr(line, ')') : nullptr;
  if (!after_name) return false;
  // After the name: the state (field 3), then a field a blank.
  const char *at = after_name + 2;
  out->state = *at;
  for (int field = 4; field <= 22; ++field) {
    at = strchr(at, ' ');
    if (!at) return false;
    ++at;
    if (field == 5) out->group = strtol(at, nullptr, 10);
    if (field == 22) out->started = strtoull(at, nullptr, 10);
  }
  return true;
}

// The start time of a live process (a zombie runs nothing); 0 when gone.
unsigned long long start_time_of(pid_t pid) {
  char number[16];
  snprintf(number, sizeof number, "%d", static_cast<int>(pid));
  ProcessStat stat;
  return stat_of(number, &stat) && stat.state != 'Z' ? stat.started : 0;
}

// Whether any live process is in the group `group`.
bool group_lives(pid_t group) {
  DIR *proc = opendir("/proc");
  if (!proc) return kill(-group, 0) == 0;
  bool found = false;
  while (dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    ProcessStat stat;
    if (stat_of(entry->d_name, &stat) && stat.group == group && stat.state != 'Z') {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// Whether the simulation recorded as `pid`, started at `started`, still
// runs: its leader, if alive, must be that process (not a later one given
// the pid); a group whose leader has gone is still the simulation's, since
// its pid cannot be handed out while the group lives.
bool still_runs(pid_t pid, unsigned long long started) {
  unsigned long long now = start_time_of(pid);
  return now != 0 ? now == started : group_lives(pid);
}

}  // namespace

// DIR/simulation: the running simulation's pid and start time, for a
// later server on this folder.
void Server::record_simulation(pid_t pid) {
  int fd = open_in_folder(dir_fd_, "simulation", true);
  if (fd < 0) return;
  char text[64];
  int n = snprintf(text, sizeof text, "%d %llu\n", static_cast<int>(pid), start_time_of(pid));
  if (write(fd, text, n) != n) {
  }
  close(fd);
}

// A simulation that an earlier server of this folder started and that is
// still running (its server was killed while it held on to the link, or
// left it a process of its own): said, and ended, before this server
// powers anything on. Its process group goes; the leader is told from a
// later process given its pid by its start time.
void Server::end_earlier_simulation() {
  int fd = openat(dir_fd_, "simulation", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char text[64] = "";
  struct stat status;
  bool ours = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
  ssize_t got = ours ? read(fd, text, sizeof text - 1) : -1;
  close(fd);
  unlinkat(dir_fd_, "simulation", 0);
  int pid = 0;
  unsigned long long started = 0;
  if (got <= 0 || sscanf(text, "%d %llu", &pid, &started) != 2 || pid <= 1) return;
  if (!still_runs(pid, started)) return;
  say(log_line, "vpi_pty_board: the simulation of %s that an earlier server started (pid %d) is "
      "still running: ending it before anything is powered on\n",
      options_.dir.c_str(), pid);
  // The group, and the leader in case it left the group.
  auto end_with = [&](int signal_number) {
    kill(-pid, signal_number);
    if (start_time_of(pid) == started) kill(pid, signal_number);
  };
  end_with(SIGTERM);
  long deadline = now_ms() + options_.grace_s * 1000L;
  while (still_runs(pid, started) && now_ms() < deadline) {
    timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (still_runs(pid, started)) {
    say(log_line, "vpi_pty_board: the earlier simulation is still there after %d s: SIGKILL\n",
        options_.grace_s);
    end_with(SIGKILL);
  }
}

bool Server::set_up() {
  const std::string &dir = options_.dir;
  if (!take_folder()) return false;
  console_log_ = dir + "/console.log";
  end_earlier_simulation();
  char why[256];
  if (!host_.listen(options_.port.c_str(), 0, log_line, "the board", why, sizeof why)) {
    bad_use("cannot serve %s: %s\n", options_.port.c_str(), why);
    return false;
  }
  // The control socket, for its owner only whatever the umask; the lock
  // says no other server uses it.
  std::string path = control_path(dir);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    bad_use("the folder's path is too long for a control socket: %s\n", path.c_str());
    return false;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlinkat(dir_fd_, "control", 0);
  control_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  mode_t old_mask = umask(0177);
  bool bound = control_fd_ >= 0 &&
               bind(control_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  umask(old_mask);
  if (!bound || listen(control_fd_, 16) != 0) {
    bad_use("cannot make the control socket %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  int address_fd = open_in_folder(dir_fd_, "address", true);
  if (address_fd >= 0) {
    std::string line = std::string(host_.address()) + "\n";
    if (write(address_fd, line.data(), line.size()) < 0) {
    }
    close(address_fd);
  } else {
    say(log_line, "vpi_pty_board: %s\n", open_failure(dir, "address").c_str());
  }
  std::string power = options_.config.empty() ? "--dir " + dir
                                              : "--config " + options_.config + " " +
                                                    options_.name;
  say(log_line, "vpi_pty_board: serving %s%s for %s, the board %s; power: vpi_pty_board power "
      "on|off|cycle|status %s\n",
      host_.address(), host_.telnet() ? " (telnet, RFC 2217)" : "", dir.c_str(),
      options_.power_on ? "powered on" : "off", power.c_str());
  return true;
}

// What the server leaves in the folder at its end: the lock file (its
// holder is gone) and the logs.
void Server::clean_up() {
  for (const char *name : {"control", "address", "simulation"}) unlinkat(dir_fd_, name, 0);
}

void Server::power_on() {
  if (power_ == Power::on || power_ == Power::starting) return;
  ++boots_;
  ended_by_itself_ = false;
  link_lost_ = false;
  dropped_said_ = false;
  // The console log: a line per power on, and a new file past
  // console_log_limit, the last one kept as console.log.1.
  struct stat logged;
  if (fstatat(dir_fd_, "console.log", &logged, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(logged.st_mode) && logged.st_size >= console_log_limit)
    renameat(dir_fd_, "console.log", dir_fd_, "console.log.1");
  int console = open_in_folder(dir_fd_, "console.log", false);
  if (console < 0) {
    std::string why = "cannot open the board's console log: " + open_failure(options_.dir,
                                                                             "console.log");
    say(log_line, "vpi_pty_board: %s\n", why.c_str());
    --boots_;
    answer_waiters("on", "error " + why);
    return;
  }
  char stamp[32];
  size_t stamp_length = local_stamp(stamp);  // ends in a blank
  std::string mark = "==== vpi_pty_board: power on, boot " + std::to_string(boots_) + ", " +
                     std::string(stamp, stamp_length - 1) + "\n";
  if (write(console, mark.data(), mark.size()) < 0) {
  }
  // The private link: one end for the simulation, as a descriptor it
  // inherits; the other the server's.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    close(console);
    --boots_;
    answer_waiters("on", std::string("error cannot make the link: ") + strerror(errno));
    return;
  }
  // A pipe closed by a successful exec: what comes through it is the
  // errno of a failed one.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    close(console);
    close(pair[0]);
    close(pair[1]);
    --boots_;
    answer_waiters("on", std::string("error cannot start the simulation: ") + strerror(errno));
    return;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Killed with its server, however the server ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(console, 1);
    dup2(console, 2);
    // The link at descriptor 3, inherited across the exec.
    int link = pair[1] == 3 ? 3 : dup2(pair[1], 3);
    if (link == 3) fcntl(3, F_SETFD, 0);
    setenv(vpi_pty::board_link_variable, "3", 1);
    setenv(vpi_pty::dtr_variable, host_.dtr() ? "1" : "0", 1);
    setenv(vpi_pty::rts_variable, host_.rts() ? "1" : "0", 1);
    setenv("VPI_PTY_BOOT", std::to_string(boots_).c_str(), 1);
    std::vector<char *> argv;
    for (const std::string &arg : options_.command) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    int error = errno;
    if (write(exec_pipe[1], &error, sizeof error) < 0) {
    }
    _exit(127);
  }
  close(exec_pipe[1]);
  close(pair[1]);
  close(console);
  int error = 0;
  bool exec_failed = pid > 0 && read(exec_pipe[0], &error, sizeof error) == sizeof error;
  close(exec_pipe[0]);
  if (pid < 0 || exec_failed) {
    if (exec_failed) waitpid(pid, nullptr, 0);
    close(pair[0]);
    std::string why = std::string("cannot start ") + options_.command[0] + ": " +
                      strerror(pid < 0 ? errno : error);
    say(log_line, "vpi_pty_board: %s\n", why.c_str());
    --boots_;
    answer_waiters("on", "bad " + why);
    return;
  }
  setpgid(pid, pid);
  child_ = pid;
  record_simulation(pid);
  link_.attach(pair[0]);
  power_ = Power::starting;
  deadline_ms_ = now_ms() + options_.start_timeout_s * 1000L;
  say(log_line, "vpi_pty_board: power on (boot %d): %s (pid %d), its console in %s\n", boots_,
      options_.command[0].c_str(), static_cast<int>(pid), console_log_.c_str());
}

// Once the simulation's channel has spoken on the link, the board is on.
void Server::check_started() {
  if (power_ != Power::starting || !link_.heard()) return;
  power_ = Power::on;
  deadline_ms_ = -1;
  say(log_line, "vpi_pty_board: the board is on: its channel is joined to the port %s\n",
      host_.address());
  answer_waiters("on", "ok on");
}

void Server::power_off() {
  if (power_ == Power::off || power_ == Power::stopping) return;
  link_.close_link();
  power_ = Power::stopping;
  deadline_ms_ = now_ms() + options_.grace_s * 1000L;
  kill(-child_, SIGTERM);
  say(log_line, "vpi_pty_board: power off: SIGTERM to the simulation (pid %d)\n",
      static_cast<int>(child_));
}

void Server::simulation_ended(int status) {
  bool asked = power_ == Power::stopping;
  // What is left of its output reaches the client first.
  if (link_.is_open()) link_.receive();
  link_.close_link();
  child_ = -1;
  link_lost_ = false;
  unlinkat(dir_fd_, "simulation", 0);
  last_status_ = status;
  ended_by_itself_ = !asked;
  Power was = power_;
  power_ = Power::off;
  deadline_ms_ = -1;
  say(log_line, "vpi_pty_board: the simulation ended (%s)%s; the port stays open\n",
      describe_status(status).c_str(), asked ? ", as power off asked" : " by itself: power off");
  if (was == Power::starting)
    answer_waiters("on", "error the simulation ended (" + describe_status(status) +
                             ") before its channel came up; see " + console_log_);
  answer_waiters("off", "ok off");
  // The second half of a cycle, and an on asked for while it stopped.
  bool wanted_on = false;
  for (Waiter &w : waiters_) {
    if (w.command == "cycle") w.command = "on";
    wanted_on = wanted_on || w.command == "on";
  }
  if (wanted_on && !quitting_) power_on();
}

std::string Server::status_text() const {
  switch (power_) {
    case Power::on:
      return link_lost_ ? "on (the link to the simulation is lost: power off or cycle it)" : "on";
    case Power::starting: return "on (starting)";
    case Power::stopping: return "on (stopping)";
    default: break;
  }
  if (last_status_ < 0) return "off";
  return std::string("off (the last run ") + (ended_by_itself_ ? "ended by itself, " : "ended, ") +
         describe_status(last_status_) + ")";
}

void Server::answer(int fd, const std::string &text) {
  std::string line = text + "\n";
  if (write(fd, line.data(), line.size()) < 0) {
  }
  close(fd);
}

void Server::answer_waiters(const char *command, const std::string &text) {
  for (size_t i = 0; i < waiters_.size();) {
    if (waiters_[i].command == command) {
      answer(waiters_[i].fd, text);
      waiters_.erase(waiters_.begin() + i);
    } else {
      ++i;
    }
  }
}

void Server::take_control() {
  for (;;) {
    int fd = accept4(control_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    handle_request(fd);
  }
}

// One request: a short line, read at once (the client writes it whole
// before it reads).
void Server::handle_request(int fd) {
  pollfd readable = {fd, POLLIN, 0};
  char request[64] = "";
  ssize_t got = poll(&readable, 1, 1000) == 1 ? read(fd, request, sizeof request - 1) : -1;
  if (got <= 0) {
    close(fd);
    return;
  }
  request[got] = 0;
  if (char *end = strchr(request, '\n')) *end = 0;
  std::string command = request;
  if (command == "status") {
    answer(fd, "ok " + status_text());
  } else if (command == "on") {
    if (power_ == Power::on) return answer(fd, "ok on");
    waiters_.push_back({fd, "on"});
    if (power_ == Power::off) power_on();
  } else if (command == "off") {
    if (power_ == Power::off) return answer(fd, "ok off");
    waiters_.push_back({fd, "off"});
    power_off();
  } else if (command == "cycle") {
    if (power_ == Power::off) {
      waiters_.push_back({fd, "on"});
      power_on();
    } else {
      waiters_.push_back({fd, "cycle"});
      power_off();
    }
  } else {
    answer(fd, "bad unknown power command \"" + command + "\"");
  }
}

// What the client sent: to the simulation while the board is on, dropped
// while it is off (said once per power-off).
void Server::client_events() {
  for (;;) {
    if (link_.is_open() && !link_.has_room()) {
      host_.service();
      return;
    }
    int event = host_.read_event();
    if (event == vpi_pty::no_event) break;
    if (link_.is_open()) {
      link_.forward(event);
    } else if (event <= 0xFF && !dropped_said_) {
      dropped_said_ = true;
      say(log_line,
          "vpi_pty_board: the board is off: what the client types is dropped until power on\n");
    }
  }
  if (link_.is_open()) {
    link_.forward_line_request();
    link_.flush();
  }
}

bool Server::start(bool with_power) {
  if (!set_up()) {
    // Only a folder this server took (its log opens once the lock is
    // held): one that another server holds is left as it is.
    if (log_fd_ >= 0) clean_up();
    return false;
  }
  if (!with_power) return true;
  if (options_.power_on) power_on();
  if (options_.power_on && power_ == Power::off) {  // the command cannot start
    clean_up();
    return false;
  }
  return true;
}

void Server::add_fds(std::vector<pollfd> &fds) {
  if (quitting_ && power_ != Power::off && power_ != Power::stopping) power_off();
  pollfd host_fds[8];
  int host_count = host_.poll_fds(host_fds, !link_.is_open() || link_.has_room());
  fds.insert(fds.end(), host_fds, host_fds + host_count);
  control_at_ = static_cast<int>(fds.size());
  fds.push_back({control_fd_, POLLIN, 0});
  link_at_ = -1;
  if (link_.is_open()) {
    link_at_ = static_cast<int>(fds.size());
    short events = link_.wants_output() ? POLLOUT : 0;
    if (host_.room() > 0 || !host_.has_connection()) events |= POLLIN;
    fds.push_back({link_.fd(), events, 0});
  }
}

// Idle, nothing but the descriptors wakes the server; a deadline only while
// the board starts or stops, or a connection is new.
long Server::wake_ms() {
  long wake = deadline_ms_;
  long host_wake = host_.wake_ms();
  if (host_wake >= 0 && (wake < 0 || host_wake < wake)) wake = host_wake;
  return wake;
}

void Server::reap() {
  // The group is killed while its leader's pid is still held (a zombie),
  // so that the signal cannot reach a newcomer given the pid.
  siginfo_t ended = {};
  if (child_ > 0 && waitid(P_PID, child_, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      ended.si_pid == child_) {
    kill(-child_, SIGKILL);
    int status = 0;
    waitpid(child_, &status, 0);
    simulation_ended(status);
  }
}

void Server::handle(const std::vector<pollfd> &fds) {
  if (link_at_ >= 0 && link_.is_open()) {
    short revents = fds[link_at_].revents;
    if (revents & (POLLIN | POLLHUP | POLLERR)) link_.receive();
    if (link_.is_open() && (revents & POLLOUT)) link_.flush();
    // The simulation closed its end while it runs on: the board cannot
    // be reached until it is powered off.
    if (!link_.is_open() && child_ > 0 && power_ != Power::stopping && !link_lost_) {
      link_lost_ = true;
      say(log_line, "vpi_pty_board: the link to the simulation (pid %d) is lost while it "
          "runs: power off or cycle the board\n", static_cast<int>(child_));
    }
  }
  client_events();
  if (host_.has_connection() && link_.has_kept()) {
    link_.hand_over_kept();
    host_.service();
  }
  if (fds[control_at_].revents & POLLIN) take_control();
  check_started();
  long now = now_ms();
  if (power_ == Power::starting && deadline_ms_ >= 0 && now >= deadline_ms_) {
    say(log_line,
        "vpi_pty_board: the simulation did not publish its channel within %d s: power off\n",
        options_.start_timeout_s);
    answer_waiters("on", "error the simulation did not publish its channel within " +
                             std::to_string(options_.start_timeout_s) + " s; see " +
                             console_log_);
    power_ = Power::on;
    power_off();
  } else if (power_ == Power::stopping && deadline_ms_ >= 0 && now >= deadline_ms_) {
    say(log_line, "vpi_pty_board: the simulation is still there after %d s: SIGKILL\n",
        options_.grace_s);
    kill(-child_, SIGKILL);
    deadline_ms_ = -1;
  }
}

void Server::finish() {
  for (Waiter &w : waiters_) answer(w.fd, "error the server ended");
  waiters_.clear();
  clean_up();
  say(log_line, "vpi_pty_board: ended\n");
}

// SIGCHLD, SIGTERM, SIGINT and SIGHUP come through poll(), one descriptor
// for every board.
bool take_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  signal_fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
  return signal_fd >= 0;
}

// Serves the boards until a signal ends the server, each powered off first.
// A board's own trouble (its simulation ending, failing to start) is its
// own: the others go on.
int serve(std::vector<Server *> &boards) {
  std::vector<pollfd> fds;
  for (;;) {
    bool all_done = true;
    for (Server *board : boards) all_done = all_done && board->done();
    if (all_done) break;
    fds.clear();
    fds.push_back({signal_fd, POLLIN, 0});
    long wake = -1;
    for (Server *board : boards) {
      board->speak();
      board->add_fds(fds);
      long board_wake = board->wake_ms();
      if (board_wake >= 0 && (wake < 0 || board_wake < wake)) wake = board_wake;
    }
    int timeout = -1;
    if (wake >= 0) {
      long left = wake - now_ms();
      timeout = static_cast<int>(left < 0 ? 0 : left);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      say(log_line, "vpi_pty_board: poll failed: %s\n", strerror(errno));
      return kFailed;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      while (read(signal_fd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGCHLD) continue;
        for (Server *board : boards) {
          board->speak();
          if (!board->quitting())
            say(log_line, "vpi_pty_board: %s: powering the board off and ending\n",
                strsignal(static_cast<int>(info.ssi_signo)));
          board->quit();
        }
      }
      for (Server *board : boards) {
        board->speak();
        board->reap();
      }
    }
    for (Server *board : boards) {
      board->speak();
      board->handle(fds);
    }
  }
  for (Server *board : boards) {
    board->speak();
    board->finish();
  }
  return kDone;
}

int to_seconds(const char *text, int *out) {
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  if (!*text || *end || value < 0 || value > 86400) return false;
  *out = static_cast<int>(value);
  return true;
}

// Whether `program` names a program that can be run: a path, or a name
// found on PATH.
bool is_command(const std::string &program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char *path = getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = (end > at ? dirs.substr(at, end - at) : ".") + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The boards of the file `path`; false, the reason said, when it cannot be
// used.
bool load_boards(const std::string &path, std::vector<vpi_pty::board::BoardEntry> *entries) {
  std::string error;
  if (vpi_pty::board::read_boards(path, entries, &error)) return true;
  bad_use("%s\n", error.c_str());
  return false;
}

// --config FILE: every board of the file, served by this process. A bad
// entry, or a board that cannot be served (its port taken, its folder
// another server's), refuses the whole start, said with the board's name;
// once they run, each board's trouble is its own.
int serve_boards_file(const std::string &path) {
  std::vector<vpi_pty::board::BoardEntry> entries;
  if (!load_boards(path, &entries)) return kBadUse;
  for (const auto &entry : entries)
    if (!is_command(entry.command[0]))
      return bad_use("%s:%d: board %s: cannot start the simulation: %s is not a command\n",
                     path.c_str(), entry.line, entry.name.c_str(), entry.command[0].c_str());
  if (!take_signals()) return bad_use("cannot take the signals: %s\n", strerror(errno));
  std::vector<std::unique_ptr<Server>> servers;
  std::vector<Server *> boards;
  for (const auto &entry : entries) {
    Options options;
    options.name = entry.name;
    options.port = entry.port;
    options.dir = entry.dir;
    options.command = entry.command;
    options.config = path;
    options.power_on = entry.power_on;  // once every board is served
    options.grace_s = entry.grace_s;
    options.start_timeout_s = entry.start_timeout_s;
    servers.push_back(std::make_unique<Server>(options));
    log_name = entry.name.c_str();
    log_fd = -1;
    if (!servers.back()->start(false)) {
      fprintf(stderr, "vpi_pty_board: %s:%d: board %s cannot be served (above): no board is\n",
              path.c_str(), entry.line, entry.name.c_str());
      servers.pop_back();
      for (Server *board : boards) {
        board->speak();
        board->finish();
      }
      return kBadUse;
    }
    boards.push_back(servers.back().get());
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].power_on) continue;
    boards[i]->speak();
    boards[i]->power_on_now();
  }
  return serve(boards);
}

// This program's own path, for the commands that export writes.
std::string own_path() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "vpi_pty_board";
  path[n] = 0;
  return path;
}

std::string absolute(const std::string &path) {
  char resolved[4096];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// `word` for a POSIX shell, quoted where it needs to be.
std::string shell_word(const std::string &word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-./=:,+@") == std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `text` inside a JSON string.
std::string json_text(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      continue;
    }
    out += c;
  }
  return out;
}

// Writes `text` to `file`, or standard output for "".
bool write_out(const std::string &file, const std::string &text) {
  if (file.empty()) {
    fputs(text.c_str(), stdout);
    return true;
  }
  FILE *out = fopen(file.c_str(), "w");
  if (!out) return false;
  bool ok = fputs(text.c_str(), out) >= 0;
  return fclose(out) == 0 && ok;
}

// export: the labgrid exporter's resources and PDUDaemon's configuration,
// so that the ports, folders and names are written once, in the boards
// file. Each board is a place-to-be: its console the server's own port
// (NetworkSerialPort, RFC 2217 where the port is telnet), its power a
// PDUDaemon port whose localcmdline commands are this program's power
// commands, the board given by its number (PDUDaemon passes the port as a
// string: %s).
int export_boards(const std::string &path, const std::string &exporter_file,
                  const std::string &pdudaemon_file, const std::string &pdudaemon_address) {
  std::vector<vpi_pty::board::BoardEntry> entries;
  if (!load_boards(path, &entries)) return kBadUse;
  std::string pdu_host = "127.0.0.1";
  int pdu_port = 16421;
  size_t colon = pdudaemon_address.rfind(':');
  if (!pdudaemon_address.empty()) {
    if (colon == std::string::npos || !to_seconds(pdudaemon_address.c_str() + colon + 1,
                                                   &pdu_port))
      return bad_use("--pdudaemon-address is HOST:PORT, not \"%s\"\n",
                     pdudaemon_address.c_str());
    pdu_host = pdudaemon_address.substr(0, colon);
  }
  // The exporter reads its file as a Jinja template whose line comments
  // start with "##" ("#" starts a statement there).
  std::string exporter =
      "## labgrid-exporter's resources for the boards of " + absolute(path) +
      ", as vpi_pty_board export wrote them.\n";
  for (const auto &entry : entries) {
    vpi_pty::board::PortSetting port;
    vpi_pty::board::parse_port(entry.port, &port);
    if (port.port == 0)
      return bad_use("%s:%d: board %s listens on any free port (0): a farm needs its port "
                     "fixed\n",
                     path.c_str(), entry.line, entry.name.c_str());
    size_t number = &entry - &entries[0] + 1;
    exporter += entry.name + ":\n"
                "  NetworkSerialPort:\n"
                "    host: " + port.host + "\n"
                "    port: " + std::to_string(port.port) + "\n"
                "    speed: 115200\n"
                "    protocol: " + (port.telnet ? "rfc2217" : "raw") + "\n"
                "  PDUDaemonPort:\n"
                "    host: " + pdu_host + ":" + std::to_string(pdu_port) + "\n"
                "    pdu: vpi_pty_board\n"
                "    index: " + std::to_string(number) + "\n";
  }
  // PDUDaemon runs the command through the shell, after putting the port
  // in for %s with Python's %: a '%' of a path is written twice.
  auto pdu_command = [&](const char *power) {
    std::string line = shell_word(own_path()) + " power " + power + " --config " +
                       shell_word(absolute(path));
    std::string doubled;
    for (char c : line) doubled += c == '%' ? std::string("%%") : std::string(1, c);
    return json_text(doubled + " %s");
  };
  std::string on = pdu_command("on"), off = pdu_command("off");
  std::string pdudaemon = "{\n"
                          "  \"daemon\": {\n"
                          "    \"hostname\": \"" + json_text(pdu_host) + "\",\n"
                          "    \"port\": " + std::to_string(pdu_port) + ",\n"
                          "    \"logging_level\": \"INFO\",\n"
                          "    \"listener\": \"http\"\n"
                          "  },\n"
                          "  \"pdus\": {\n"
                          "    \"vpi_pty_board\": {\n"
                          "      \"driver\": \"localcmdline\",\n"
                          "      \"cmd_on\": \"" + on + "\",\n"
                          "      \"cmd_off\": \"" + off + "\"\n"
                          "    }\n"
                          "  }\n"
                          "}\n";
  if (exporter_file.empty() && pdudaemon_file.empty()) {
    printf("%s\n# PDUDaemon's configuration (pdudaemon --conf FILE), JSON:\n%s",
           exporter.c_str(), pdudaemon.c_str());
    return kDone;
  }
  if (!exporter_file.empty() && !write_out(exporter_file, exporter))
    return bad_use("cannot write %s: %s\n", exporter_file.c_str(), strerror(errno));
  if (!pdudaemon_file.empty() && !write_out(pdudaemon_file, pdudaemon))
    return bad_use("cannot write %s: %s\n", pdudaemon_file.c_str(), strerror(errno));
  return kDone;
}

// status --config FILE: each board and its state, a line each; 1 when
// some board has no server.
int status_of_boards(const std::string &path) {
  std::vector<vpi_pty::board::BoardEntry> entries;
  if (!load_boards(path, &entries)) return kBadUse;
  int status = kDone;
  for (const auto &entry : entries) {
    std::string text;
    if (ask_server("status", entry.dir, &text) == kDone) {
      printf("%s: %s\n", entry.name.c_str(), text.c_str());
    } else {
      printf("%s: no server (%s)\n", entry.name.c_str(), text.c_str());
      status = kFailed;
    }
  }
  return status;
}

// The commands that take --config FILE, and power --dir DIR.
int with_boards_file(const std::vector<std::string> &args) {
  std::string verb = args[0], command, config, dir, board, exporter_file, pdudaemon_file,
              pdudaemon_address;
  if (verb == "--config") return serve_boards_file(args[1]);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string &a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--config" && has_value) config = args[++i];
    else if (a == "--dir" && has_value && verb == "power") dir = args[++i];
    else if (a == "--exporter" && has_value && verb == "export") exporter_file = args[++i];
    else if (a == "--pdudaemon" && has_value && verb == "export") pdudaemon_file = args[++i];
    else if (a == "--pdudaemon-address" && has_value && verb == "export")
      pdudaemon_address = args[++i];
    else if (a.compare(0, 2, "--") != 0 && verb == "power" && command.empty()) command = a;
    else if (a.compare(0, 2, "--") != 0 && verb == "power" && board.empty()) board = a;
    else return bad_use("unexpected \"%s\"\n%s", a.c_str(), kUsage);
  }
  if (verb == "status") {
    if (config.empty()) return bad_use("status needs --config FILE\n%s", kUsage);
    return status_of_boards(config);
  }
  if (verb == "export") {
    if (config.empty()) return bad_use("export needs --config FILE\n%s", kUsage);
    return export_boards(config, exporter_file, pdudaemon_file, pdudaemon_address);
  }
  // power
  if (command.empty() || (dir.empty() == config.empty()) || (!config.empty() && board.empty()) ||
      (!dir.empty() && !board.empty()))
    return bad_use("power needs a command and --dir DIR, or --config FILE and a board\n%s",
                   kUsage);
  if (!config.empty()) {
    std::vector<vpi_pty::board::BoardEntry> entries;
    if (!load_boards(config, &entries)) return kBadUse;
    const vpi_pty::board::BoardEntry *entry = vpi_pty::board::find_board(entries, board);
    if (!entry) {
      std::string names;
      for (const auto &e : entries) names += (names.empty() ? "" : ", ") + e.name;
      return bad_use("%s names no board \"%s\": %s\n", config.c_str(), board.c_str(),
                     names.c_str());
    }
    dir = entry->dir;
  }
  return power_command(command, dir);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    fputs(kUsage, stderr);
    return kBadUse;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    fputs(kUsage, stdout);
    fputs(kHelp, stdout);
    return kDone;
  }
  if (args[0] == "--version") {
    printf("vpi_pty_board %s\n", VPI_PTY_VERSION);
    return kDone;
  }
  if (args[0] == "power" || args[0] == "status" || args[0] == "export" ||
      (args[0] == "--config" && args.size() == 2))
    return with_boards_file(args);
  Options options;
  size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string &a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--port" && has_value) options.port = args[++i];
    else if (a == "--dir" && has_value) options.dir = args[++i];
    else if (a == "--power-on") options.power_on = true;
    else if (a == "--grace" && has_value) {
      if (!to_seconds(args[++i].c_str(), &options.grace_s))
        return bad_use("--grace takes whole seconds, not \"%s\"\n", args[i].c_str());
    } else if (a == "--start-timeout" && has_value) {
      if (!to_seconds(args[++i].c_str(), &options.start_timeout_s))
        return bad_use("--start-timeout takes whole seconds, not \"%s\"\n", args[i].c_str());
    } else {
      return bad_use("unknown or incomplete option \"%s\"\n%s", a.c_str(), kUsage);
    }
  }
  if (i < args.size()) options.command.assign(args.begin() + i + 1, args.end());
  if (options.port.empty() || options.dir.empty() || options.command.empty())
    return bad_use("--port, --dir and a simulation command after -- are needed\n%s", kUsage);
  // A command that cannot be found is said now, not at the first power on.
  const std::string &program = options.command[0];
  if (!is_command(program))
    return bad_use("cannot start the simulation: %s is not a command\n", program.c_str());
  if (!take_signals()) return bad_use("cannot take the signals: %s\n", strerror(errno));
  Server server(options);
  if (!server.start()) return kBadUse;
  std::vector<Server *> boards = {&server};
  return serve(boards);
}
