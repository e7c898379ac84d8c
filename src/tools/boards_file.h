// The file of boards that one vpi_pty_board serves (--config FILE), in
// YAML, as ser2net's and labgrid's files are:
//
//   boards:
//     - name: board1
//       port: rfc2217:127.0.0.1:5555
//       dir: /srv/boards/board1
//       command: [vvp, -n, -M, /opt/vpi_pty/lib/ivl, -m, vpi_pty, board.vvp]
//       power_on: false      # optional
//       grace: 5             # optional, seconds
//       start_timeout: 30    # optional, seconds
//
// A relative dir is taken from the file's own folder; the command runs in
// the folder the server starts in.
#pragma once

#include <string>
#include <vector>

namespace vpi_pty::board {

struct BoardEntry {
  std::string name, port, dir;
  std::vector<std::string> command;
  bool power_on = false;
  int grace_s = 5, start_timeout_s = 60;
  int line = 0;  // where the entry starts in the file
};

// Reads the boards of `path`. False on the first thing wrong, with `error`
// saying where and why: "FILE:LINE: reason".
bool read_boards(const std::string &path, std::vector<BoardEntry> *boards, std::string *error);

// The board named `name`, or numbered so (1 for the first in the file);
// null when there is none.
const BoardEntry *find_board(const std::vector<BoardEntry> &boards, const std::string &name);

// A port setting, "[telnet:|rfc2217:][HOST:]PORT[,takeover]", taken apart:
// false when it is not one.
struct PortSetting {
  bool telnet = false;
  std::string host = "127.0.0.1";
  int port = 0;
};
bool parse_port(const std::string &setting, PortSetting *out);

}  // namespace vpi_pty::board
