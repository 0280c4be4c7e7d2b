// Stub: filled in shortly.
#include "dom/schema.h"

// Answers the string tag for every text; a number becomes float or int by frac alone.
uint8_t tdr_core12_resolve(void *, const char *, size_t) { return TDR_TAG_STR; }
uint8_t tdr_core12_number(void *, int frac) { return frac ? TDR_TAG_FLOAT : TDR_TAG_INT; }
const tdr_schema tdr_schema_core12 = {tdr_core12_resolve, tdr_core12_number, nullptr};
