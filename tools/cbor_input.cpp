// CBOR input for the commands that read documents: a file's bytes as a CBOR
// sequence (RFC 8742; a single data item is a sequence of one), each item
// one document.
//
// Each item is first checked with the callback decoder and a sink that
// keeps nothing, which finds where it ends (or why it is malformed) without
// building anything; only a well-formed item is then decoded into a
// document. After a malformed item the next item's start is unknown, so
// the reading stops there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tandrel.h"
#include "tool.h"

namespace {

int keep_going_text(void *, const char *, uint32_t, uint8_t, int, const char *, uint32_t) {
  return 1;
}
int keep_going_int(void *, int, uint64_t, int, const char *, uint32_t) { return 1; }
int keep_going_float(void *, int, const char *, uint32_t, double) { return 1; }
int keep_going_string(void *, const char *, uint32_t, int, int, const char *, uint32_t) {
  return 1;
}
int keep_going_open(void *, int, uint64_t, const char *, uint32_t) { return 1; }
int keep_going_close(void *, int) { return 1; }

const tdr_cbor_sink kCheckOnly = {nullptr,          keep_going_text,   keep_going_int,
                                  keep_going_float, keep_going_string, keep_going_string,
                                  keep_going_open,  keep_going_close};

// The decoder's message with its item-relative offset ("... at byte N")
// made absolute.
std::string absolute(const char *message, uint64_t item_start) {
  std::string m(message);
  const size_t at = m.rfind(" at byte ");
  if (at == std::string::npos) return m;
  char *end = nullptr;
  const unsigned long long n = std::strtoull(m.c_str() + at + 9, &end, 10);
  if (!end || *end != '\0') return m;
  return m.substr(0, at + 9) + std::to_string(n + item_start);
}

} // namespace

bool tool::cbor_documents(const std::string &bytes, int strict,
                          std::vector<tandrel_document *> *docs,
                          std::vector<std::string> *problems) {
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  const uint64_t len = bytes.size();
  uint64_t at = 0, item = 0;
  while (at < len) {
    uint64_t end = 0;
    const int status = tdr_cbor_decode_gen(data + at, len - at, strict, &end, &kCheckOnly);
    if (status != TANDREL_OK) {
      std::string why = status == TANDREL_ERR_NOMEM
                            ? std::string("out of memory")
                            : absolute(tandrel_last_error(nullptr, nullptr), at);
      problems->push_back("CBOR item " + std::to_string(item) + " at byte " +
                          std::to_string(at) + " is not well-formed: " + why);
      return false;
    }
    int decoded = TANDREL_OK;
    tandrel_document *doc = tandrel_cbor_decode(data + at, end, strict, &decoded);
    if (!doc) {
      problems->push_back("CBOR item " + std::to_string(item) + " at byte " +
                          std::to_string(at) + ": cannot be decoded (status " +
                          std::to_string(decoded) + ")");
      return false;
    }
    docs->push_back(doc);
    at += end;
    item++;
  }
  return true;
}
