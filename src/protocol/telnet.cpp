// Telnet and RFC 2217 without sockets; see telnet.h.
#include "protocol/telnet.h"

namespace vpi_pty {
namespace telnet {

int com_port_message(unsigned char code, const unsigned char *value, int length,
                     unsigned char *out) {
  int n = 0;
  out[n++] = IAC;
  out[n++] = SB;
  out[n++] = OPT_COM_PORT;
  out[n++] = code;
  for (int i = 0; i < length && i < value_max; ++i) n += escape(value[i], out + n);
  out[n++] = IAC;
  out[n++] = SE;
  return n;
}

}  // namespace telnet
}  // namespace vpi_pty
