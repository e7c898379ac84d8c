// pty_talk: a non-interactive host program for the examples. It finds the
// slave through the slave-path file that $pty_init writes, sends each line,
// prints the reply, and finally sends an end byte that tells the testbench
// to finish.
//
//   pty_talk [--timeout SECONDS] [--end BYTE] PATH_FILE LINE...

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The first line of the slave-path file, or "" while it is missing or not
// yet complete.
std::string read_slave_path(const char *path_file) {
  FILE *file = fopen(path_file, "r");
  if (!file) return "";
  char line[512];
  std::string slave;
  if (fgets(line, sizeof line, file) && strchr(line, '\n')) {
    slave = line;
    slave.pop_back();
  }
  fclose(file);
  return slave;
}

bool write_all(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) done += n;
  }
  return true;
}

// Reads until a newline or until `deadline`; the newline is kept.
std::string read_line(int fd, double deadline) {
  std::string line;
  char c;
  while (line.empty() || line.back() != '\n') {
    int wait_ms = static_cast<int>((deadline - now_s()) * 1000);
    if (wait_ms <= 0) break;
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, wait_ms) <= 0) break;
    ssize_t n = read(fd, &c, 1);
    if (n == 1)
      line += c;
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return line;
}

// Shows control characters so that what came back is plain to see.
std::string printable(const std::string &bytes) {
  std::string text;
  char hex[8];
  for (unsigned char c : bytes) {
    if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else if (c < 0x20 || c >= 0x7f) {
      snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

int usage() {
  fprintf(stderr, "usage: pty_talk [--timeout SECONDS] [--end BYTE] PATH_FILE LINE...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  double timeout = 10;
  int end_byte = 0x04;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (i + 1 >= argc) return usage();
    if (strcmp(argv[i], "--timeout") == 0)
      timeout = atof(argv[i + 1]);
    else if (strcmp(argv[i], "--end") == 0)
      end_byte = static_cast<int>(strtol(argv[i + 1], nullptr, 0));
    else
      return usage();
  }
  if (i >= argc) return usage();
  const char *path_file = argv[i++];

  // The simulation writes the file just after it opens the pty; wait for it.
  double deadline = now_s() + timeout;
  std::string slave;
  int fd = -1;
  while (fd < 0) {
    slave = read_slave_path(path_file);
    if (!slave.empty()) fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) break;
    if (now_s() > deadline) {
      fprintf(stderr,
              "pty_talk: no usable slave named in %s after %.0f s\n"
              "  is the simulation running, and does it call $pty_init with this path?\n",
              path_file, timeout);
      return 1;
    }
    usleep(20 * 1000);
  }
  printf("host: opened %s\n", slave.c_str());

  int failures = 0;
  for (; i < argc; ++i) {
    std::string line = std::string(argv[i]) + "\n";
    printf("host: sent  \"%s\"\n", printable(line).c_str());
    fflush(stdout);
    if (!write_all(fd, line)) {
      perror("pty_talk: write");
      return 1;
    }
    std::string reply = read_line(fd, now_s() + timeout);
    if (reply.empty()) {
      printf("host: no reply within %.0f s\n", timeout);
      ++failures;
    } else {
      printf("host: got   \"%s\"\n", printable(reply).c_str());
    }
    fflush(stdout);
  }

  if (end_byte >= 0) {
    char end = static_cast<char>(end_byte);
    write_all(fd, std::string(1, end));
  }
  close(fd);
  return failures ? 1 : 0;
}
