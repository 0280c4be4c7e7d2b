// Shared pieces of the tandrel command-line tool. Each subcommand lives in
// its own cmd_*.cpp file and is listed in the command table of tandrel.cpp.
#ifndef TANDREL_TOOL_H
#define TANDREL_TOOL_H

#include <string>

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// Reads a whole file, or standard input for "-". On failure prints
// "FILE:0:0: reason" to standard error and returns false.
bool read_input(const char *path, std::string *out);

// Prints "FILE:LINE:COLUMN: message" for the calling thread's last error.
void print_last_error(const char *path);

} // namespace tool

#endif
