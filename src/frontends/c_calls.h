// calls.def's calls as extern "C" functions, for a front end whose caller
// links C functions (DPI-C, VHPIDIRECT). Before including this, the front
// end defines:
//   PTY_C_NAME(stem)     the function's name;
//   PTY_C_ARG_<kind>     the parameter's type for each kind of argument;
//   PTY_C_TAKE_<kind>(a) a statement making `a`, as the body wants it,
//                        from the parameter a##_in;
//   PTY_C_RESULT_<kind>  the type of each kind of result;
//   PTY_C_GUARD          what each function does first (a lock, or nothing);
// and print_line, its console. on(chan), the channel of a number, comes
// from here, and so do before_send(), after_poll() and after_wait() (see
// calls.def), which do nothing: a C caller passes the time itself
// (pty_log_time_on).
namespace {

vpi_pty::Channel &on(int chan) { return vpi_pty::numbered(chan, print_line); }
vpi_pty::Channel &before_send(vpi_pty::Channel &channel) { return channel; }
int after_poll(vpi_pty::Channel &, int event) { return event; }
void after_wait() {}

}  // namespace

#define PTY_C_RETURN(result, body) return static_cast<PTY_C_RESULT_##result>(body)

#define PTY_CALL0(result, stem, body)                \
  extern "C" PTY_C_RESULT_##result PTY_C_NAME(stem)() { \
    PTY_C_GUARD;                                     \
    PTY_C_RETURN(result, body);                      \
  }
#define PTY_CALL1(result, stem, k1, a1, body)                          \
  extern "C" PTY_C_RESULT_##result PTY_C_NAME(stem)(PTY_C_ARG_##k1 a1##_in) { \
    PTY_C_GUARD;                                                       \
    PTY_C_TAKE_##k1(a1);                                               \
    PTY_C_RETURN(result, body);                                        \
  }
#define PTY_C_CHANNEL(result, stem, ...)                                       \
  extern "C" PTY_C_RESULT_##result PTY_C_NAME(stem)(PTY_C_ARG_INT chan, __VA_ARGS__)
#define PTY_CHANNEL_CALL0(result, stem, body)                                 \
  extern "C" PTY_C_RESULT_##result PTY_C_NAME(stem)(PTY_C_ARG_INT chan) { \
    PTY_C_GUARD;                                                          \
    vpi_pty::Channel &channel = on(chan);                                 \
    PTY_C_RETURN(result, body);                                           \
  }
#define PTY_CHANNEL_CALL1(result, stem, k1, a1, body)   \
  PTY_C_CHANNEL(result, stem, PTY_C_ARG_##k1 a1##_in) { \
    PTY_C_GUARD;                                        \
    vpi_pty::Channel &channel = on(chan);               \
    PTY_C_TAKE_##k1(a1);                                \
    PTY_C_RETURN(result, body);                         \
  }
#define PTY_CHANNEL_CALL2(result, stem, k1, a1, k2, a2, body)                  \
  PTY_C_CHANNEL(result, stem, PTY_C_ARG_##k1 a1##_in, PTY_C_ARG_##k2 a2##_in) { \
    PTY_C_GUARD;                                                               \
    vpi_pty::Channel &channel = on(chan);                                      \
    PTY_C_TAKE_##k1(a1);                                                       \
    PTY_C_TAKE_##k2(a2);                                                       \
    PTY_C_RETURN(result, body);                                                \
  }
#define PTY_CHANNEL_CALL3(result, stem, k1, a1, k2, a2, k3, a3, body)    \
  PTY_C_CHANNEL(result, stem, PTY_C_ARG_##k1 a1##_in, PTY_C_ARG_##k2 a2##_in, \
                PTY_C_ARG_##k3 a3##_in) {                                \
    PTY_C_GUARD;                                                         \
    vpi_pty::Channel &channel = on(chan);                                \
    PTY_C_TAKE_##k1(a1);                                                 \
    PTY_C_TAKE_##k2(a2);                                                 \
    PTY_C_TAKE_##k3(a3);                                                 \
    PTY_C_RETURN(result, body);                                          \
  }

// The same in every C front end: an integer, a byte's low 8 bits, a flag.
#define PTY_C_TAKE_INT(a) int a = a##_in
#define PTY_C_TAKE_BYTE(a) unsigned char a = static_cast<unsigned char>(a##_in & 0xFF)
#define PTY_C_TAKE_FLAG(a) bool a = a##_in != 0

#include "frontends/calls.def"

#undef PTY_CALL0
#undef PTY_CALL1
#undef PTY_CHANNEL_CALL0
#undef PTY_CHANNEL_CALL1
#undef PTY_CHANNEL_CALL2
#undef PTY_CHANNEL_CALL3
