// A C++ testbench that calls the channel through pty_dpi.h, with no HDL at
// all: it opens a channel, plays the host itself on the slave, and checks
// bytes both ways. Exits 0 when all came through.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "pty_dpi.h"

int main() {
  int chan = pty_open("direct.pty", "", "direct");
  if (chan != 1) return 1;
  char slave[256] = "";
  FILE *file = fopen("direct.pty", "r");
  if (!file || !fgets(slave, sizeof slave, file)) return 2;
  fclose(file);
  slave[strcspn(slave, "\n")] = 0;
  int host = open(slave, O_RDWR | O_NOCTTY);
  if (host < 0 || write(host, "hi", 2) != 2) return 3;

  char got[2];
  int count = 0;
  for (int tries = 0; count < 2 && tries < 50000; ++tries) {
    char byte;
    unsigned char valid;
    pty_poll_read_on(chan, &byte, &valid);
    if (valid) got[count++] = byte;
    else usleep(100);
  }
  if (count != 2 || memcmp(got, "hi", 2) != 0) return 4;

  pty_send_byte_on(chan, 'H');
  pty_send_byte_on(chan, 'I');
  char back[2];
  if (read(host, back, 1) != 1 || read(host, back + 1, 1) != 1 || memcmp(back, "HI", 2) != 0)
    return 5;
  printf("direct: polled \"hi\", sent \"HI\"\n");
  close(host);
  return 0;
}
