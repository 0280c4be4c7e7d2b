// The tag-id name table and the mapping from explicit tag texts to ids.
#include <cstring>

#include "scalar/schema.h"

// Every URI is TDR_TAG_PREFIX followed by the type word; ids are the index.
const tdr_tag_name tdr_tag_names[11] = {
    {TDR_TAG_STR, "tag:yaml.org,2002:str"},
    {TDR_TAG_INT, "tag:yaml.org,2002:int"},
    {TDR_TAG_FLOAT, "tag:yaml.org,2002:float"},
    {TDR_TAG_BOOL, "tag:yaml.org,2002:bool"},
    {TDR_TAG_NULL, "tag:yaml.org,2002:null"},
    {TDR_TAG_TIMESTAMP, "tag:yaml.org,2002:timestamp"},
    {TDR_TAG_SEQ, "tag:yaml.org,2002:seq"},
    {TDR_TAG_MAP, "tag:yaml.org,2002:map"},
    {TDR_TAG_BINARY, "tag:yaml.org,2002:binary"},
    {TDR_TAG_MERGE, "tag:yaml.org,2002:merge"},
    {TDR_TAG_VALUE, "tag:yaml.org,2002:value"},
};

const char *tandrel_tag_uri(int id) {
  const unsigned low = static_cast<unsigned>(id) & 0xFFu;
  return low <= TDR_TAG_VALUE ? tdr_tag_names[low].uri : nullptr;
}

uint8_t tdr_tag_id_of(const char *tag, size_t length, int compat11) {
  if (length == 1 && tag[0] == '!') return TDR_TAG_STR;
  if (length == 7 && std::memcmp(tag, "!binary", 7) == 0)
    return compat11 ? TDR_TAG_BINARY : TDR_TAG_OTHER;
  if (length <= TDR_TAG_PREFIX_LEN ||
      std::memcmp(tag, TDR_TAG_PREFIX, TDR_TAG_PREFIX_LEN) != 0)
    return TDR_TAG_OTHER;
  // Only the word after the prefix is left to compare; its length picks the
  // few candidates.
  const char *w = tag + TDR_TAG_PREFIX_LEN;
  const size_t n = length - TDR_TAG_PREFIX_LEN;
  static const uint8_t by_len[][4] = {
      // candidate ids for word lengths 3..9, terminated by TDR_TAG_OTHER
      {TDR_TAG_STR, TDR_TAG_INT, TDR_TAG_SEQ, TDR_TAG_MAP},         // 3
      {TDR_TAG_BOOL, TDR_TAG_NULL, TDR_TAG_OTHER, 0},               // 4
      {TDR_TAG_FLOAT, TDR_TAG_MERGE, TDR_TAG_VALUE, TDR_TAG_OTHER}, // 5
      {TDR_TAG_BINARY, TDR_TAG_OTHER, 0, 0},                        // 6
      {TDR_TAG_OTHER, 0, 0, 0},                                     // 7
      {TDR_TAG_OTHER, 0, 0, 0},                                     // 8
      {TDR_TAG_TIMESTAMP, TDR_TAG_OTHER, 0, 0},                     // 9
  };
  if (n < 3 || n > 9) return TDR_TAG_OTHER;
  for (uint8_t id : by_len[n - 3]) {
    if (id == TDR_TAG_OTHER) break;
    if (std::memcmp(w, tdr_tag_names[id].uri + TDR_TAG_PREFIX_LEN, n) == 0) return id;
  }
  return TDR_TAG_OTHER;
}
