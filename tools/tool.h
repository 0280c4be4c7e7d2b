// Shared pieces of the tandrel command-line tool. Each subcommand lives in
// its own cmd_*.cpp file and is listed in the command table of tandrel.cpp.
#ifndef TANDREL_TOOL_H
#define TANDREL_TOOL_H

#include <string>
#include <vector>

#include "tandrel.h"

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// Reads a whole file, or standard input for "-". On failure prints
// "FILE:0:0: reason" to standard error and returns false.
bool read_input(const char *path, std::string *out);

// Prints "FILE:LINE:COLUMN: message" for the calling thread's last error.
void print_last_error(const char *path);

// Reads a CBOR file's bytes as a CBOR sequence (a single data item is a
// sequence of one): appends one document per item to *docs, in order, and
// returns true when every byte was read. On a malformed item returns false
// with messages in *problems ("CBOR item K at byte N is not well-formed:
// REASON at byte M", offsets from the start of `bytes`), keeping the
// documents of the items before it; the items after it cannot be
// delimited. `strict` (0 or 1) is tandrel_cbor_decode's. The documents
// refer to `bytes`, which must outlive them; free each with
// tandrel_document_free.
bool cbor_documents(const std::string &bytes, int strict,
                    std::vector<tandrel_document *> *docs,
                    std::vector<std::string> *problems);

} // namespace tool

#endif
