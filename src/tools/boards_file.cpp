/*
 * Reads the YAML list of boards into BoardEntry records, and takes port settings and board names
 * apart for the server and its commands. read_boards first checks who may write the file, then
 * parses it, then checks each entry field by field, using parse_port for the port, and then for
 * needed keys and clashes with earlier entries. The first failure ends the read with one message,
 * and the caller's vector is filled only when the whole file has passed. find_board then looks an
 * entry up in that vector.
 */
#include "tools/boards_file.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <set>

namespace vpi_pty::board {

namespace {

// Whole seconds from 0 to a day, as the command line takes them.
bool seconds_of(const YAML::Node &node, int *out) {
  try {
    // as<long>() throws when the node is no whole number, such as "5s" or a list; the range is
    // checked on the long, before it is narrowed to int.
    long value = node.as<long>();
    if (value < 0 || value > 86400) return false;
    *out = static_cast<int>(value);
    return true;
  } catch (const YAML::Exception &) {
    return false;
  }
}

// The folder that holds `path`, absolute, with its final '/'.
std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  // "/srv/farm.yaml" gives "/srv/", and a bare "farm.yaml" gives ".", which realpath makes the
  // current folder.
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char resolved[4096];
  if (realpath(folder.c_str(), resolved)) folder = resolved;
  // realpath leaves no final '/' except for the root folder itself, so one is added only where it
  // is missing.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool plain_name(const std::string &name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

bool parse_port(const std::string &setting, PortSetting *out) {
  PortSetting port;
  std::string rest = setting;
  size_t comma = rest.find(',');
  if (comma != std::string::npos) {
    // The tail is only checked here: PortSetting has no field for it.
    if (rest.substr(comma) != ",takeover") return false;
    rest.erase(comma);
  }
  // Prefixes go before the split at the colon, or "telnet:5555" would be read as a host named
  // telnet.
  for (const char *prefix : {"telnet:", "rfc2217:"}) {
    size_t length = strlen(prefix);
    if (rest.compare(0, length, prefix) == 0) {
      port.telnet = true;
      rest.erase(0, length);
    }
  }
  // The last colon splits, so the host part may hold colons; without one the default host stays.
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    port.host = rest.substr(0, colon);
    rest.erase(0, colon + 1);
    if (port.host.empty()) return false;
  }
  // At most five digits keeps stoi from throwing; 99999 gets through here and fails the range
  // check below.
  if (rest.empty() || rest.size() > 5 || rest.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port.port = std::stoi(rest);
  if (port.port > 65535) return false;
  *out = port;
  return true;
}

bool read_boards(const std::string &path, std::vector<BoardEntry> *boards, std::string *error) {
  // Marks count lines from 0, hence the + 1. It returns false so that a check can fail with a
  // single `return at(...)`.
  auto at = [&](const YAML::Node &node, const std::string &why) {
    *error = path + ":" + std::to_string(node.Mark().line + 1) + ": " + why;
    return false;
  };
  // The file says what the server runs, as its user: only that user (or
  // root) may be able to change it, as with a board's folder.
  struct stat status;
  // stat follows symbolic links, so the owner and mode checked are those of the file linked to.
  if (stat(path.c_str(), &status) != 0) {
    *error = path + ": cannot read the file: " + strerror(errno);
    return false;
  }
  if (status.st_uid != geteuid() && status.st_uid != 0) {
    *error = path + ": the file belongs to uid " + std::to_string(status.st_uid) +
             ", not to this user (uid " + std::to_string(geteuid()) + ") or root: its owner "
             "could change the commands the server runs";
    return false;
  }
  if (status.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    *error = path + ": the file (mode " + mode + ") can be written by " +
             (status.st_mode & S_IWOTH ? "every user" : "its group") +
             ": another user could change the commands the server runs; chmod go-w " + path;
    return false;
  }
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile &) {
    *error = path + ": cannot read the file: " + strerror(errno);
    return false;
  } catch (const YAML::ParserException &e) {
    *error = path + ":" + std::to_string(e.mark.line + 1) + ": not YAML: " + e.msg;
    return false;
  }
  // IsMap comes first because indexing a scalar throws; an empty file is a null node and ends here
  // too.
  if (!root.IsMap() || !root["boards"])
    return at(root, "no boards: the file holds a list under \"boards:\"");
  for (const auto &key : root)
    if (key.first.as<std::string>() != "boards")
      return at(key.first, "unknown key \"" + key.first.as<std::string>() + "\": the file "
                           "holds only \"boards:\"");
  const YAML::Node list = root["boards"];
  if (!list.IsSequence() || list.size() == 0)
    return at(list, "\"boards:\" is a list of boards, each a name, a port, a dir and a "
                    "command");
  std::set<std::string> names, dirs, ports;
  std::vector<BoardEntry> read;
  for (const YAML::Node &entry : list) {
    if (!entry.IsMap()) return at(entry, "a board is a map: name, port, dir, command");
    BoardEntry board;
    board.line = entry.Mark().line + 1;
    for (const auto &field : entry) {
      const std::string key = field.first.as<std::string>();
      const YAML::Node &value = field.second;
      // Scalar() is the text as written, so an unquoted 5555 serves as a port and an unquoted 12
      // as a name.
      auto text = [&](std::string *out) {
        if (!value.IsScalar() || value.Scalar().empty())
          return at(value, key + " is a text, and not empty");
        *out = value.Scalar();
        return true;
      };
      if (key == "name") {
        if (!text(&board.name)) return false;
        if (!plain_name(board.name))
          return at(value, "the name \"" + board.name + "\" has other characters than "
                           "letters, digits, '_', '-' and '.'");
      } else if (key == "port") {
        if (!text(&board.port)) return false;
        PortSetting port;
        if (!parse_port(board.port, &port))
          return at(value, "the port \"" + board.port + "\" is not "
                           "[telnet:|rfc2217:][HOST:]PORT[,takeover]");
        if (port.port != 0 && !ports.insert(port.host + ":" + std::to_string(port.port)).second)
          return at(value, "another board already has the port " + port.host + ":" +
                           std::to_string(port.port));
      } else if (key == "dir") {
        if (!text(&board.dir)) return false;
        // A relative folder is the file's: the power commands find it from
        // anywhere (PDUDaemon's, labgrid's).
        if (board.dir[0] != '/') board.dir = folder_of(path) + board.dir;
      } else if (key == "command") {
        if (!value.IsSequence() || value.size() == 0)
          return at(value, "the command is a list: [program, argument, ...]");
        for (const YAML::Node &word : value) {
          if (!word.IsScalar()) return at(word, "each word of the command is a text");
          board.command.push_back(word.Scalar());
        }
        // Only the program must be non-empty; later words may be empty arguments.
        if (board.command[0].empty()) return at(value, "the command's program is empty");
      } else if (key == "power_on") {
        try {
          board.power_on = value.as<bool>();
        } catch (const YAML::Exception &) {
          return at(value, "power_on is true or false");
        }
      } else if (key == "grace") {
        if (!seconds_of(value, &board.grace_s))
          return at(value, "grace is whole seconds, from 0 to 86400");
      } else if (key == "start_timeout") {
        if (!seconds_of(value, &board.start_timeout_s))
          return at(value, "start_timeout is whole seconds, from 0 to 86400");
      } else {
        return at(field.first, "unknown key \"" + key + "\": a board has name, port, dir, "
                               "command, power_on, grace and start_timeout");
      }
    }
    // Runs before the duplicate checks, which rely on name and dir being set.
    for (const char *needed : {"name", "port", "dir", "command"})
      if (!entry[needed]) return at(entry, std::string("this board has no ") + needed);
    if (!names.insert(board.name).second)
      return at(entry["name"], "another board is already named " + board.name);
    // Relative folders are absolute by now, so "b1" in a file in /srv clashes with "/srv/b1".
    if (!dirs.insert(board.dir).second)
      return at(entry["dir"], "another board already has the dir " + board.dir +
                                  ": each board needs a folder of its own");
    read.push_back(board);
  }
  *boards = read;
  return true;
}

// An exact name wins over a number, so a board named "2" is found before the second one. The
// pointer is into `boards` and lasts only while that vector is unchanged.
const BoardEntry *find_board(const std::vector<BoardEntry> &boards, const std::string &name) {
  for (const BoardEntry &board : boards)
    if (board.name == name) return &board;
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
      name.size() < 6) {
    // The length limit above keeps stoul in range. "2" gives boards[1]; "0" or a number past the
    // end gives null.
    size_t number = std::stoul(name);
    if (number >= 1 && number <= boards.size()) return &boards[number - 1];
  }
  return nullptr;
}

}  // namespace vpi_pty::board
