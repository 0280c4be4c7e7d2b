// Stub: filled in shortly.
#include "dom/schema.h"

// Answers every tag lookup with TDR_TAG_OTHER and every URI request with null.
const tdr_tag_name tdr_tag_names[11] = {};
uint8_t tdr_tag_id_of(const char *, size_t, int) { return TDR_TAG_OTHER; }
extern "C" TANDREL_API const char *tandrel_tag_uri(int) { return nullptr; }
