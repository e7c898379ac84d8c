// Preloaded into a simulation by the tests: inotify_init1 fails, as on a
// system out of inotify instances, so that the channel must fall back on
// its hang-up test to tell whether a host holds a slave.
#include <errno.h>

extern "C" __attribute__((visibility("default"))) int inotify_init1(int) {
  errno = EMFILE;
  return -1;
}
