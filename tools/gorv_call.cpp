// gorv_call [DB_PATH]: opens a vault (default $HOME/.holdmere/holdmere.db) and
// answers each JSON request read from a line of standard input with one reply
// line, through the same four C functions the app uses. Blank lines are
// skipped.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "gorv_ffi.h"

namespace {

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: %s [DB_PATH]\n", argv[0]);
    return 2;
  }
  std::string path;
  if (argc == 2) {
    path = argv[1];
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      std::fprintf(stderr, "gorv_call: HOME is not set; pass the database path\n");
      return 2;
    }
    path = std::string(home) + "/.holdmere/holdmere.db";
  }

  GorvHandle* handle = gorv_open(path.c_str());
  if (handle == nullptr) return 1;  // the library has said why on stderr

  std::string line;
  while (std::getline(std::cin, line)) {
    if (is_blank(line)) continue;
    char* reply = gorv_call(handle, line.c_str());
    std::cout << reply << '\n' << std::flush;
    gorv_free_string(reply);
  }
  gorv_close(handle);
  return 0;
}
