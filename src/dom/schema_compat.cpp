// Stub: filled in shortly.
#include "dom/schema.h"

uint8_t tdr_compat11_resolve(void *, const char *, size_t) { return TDR_TAG_STR; }
const tdr_schema tdr_schema_compat11 = {tdr_compat11_resolve, nullptr, nullptr};
