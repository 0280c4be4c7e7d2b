// Stub: filled in shortly.
#include "dom/schema.h"

// Answers without reading the text: the number conversions return 1 and leave their output
// unwritten, while the boolean readers return 0, meaning false.
extern "C" TANDREL_API int tdr_num_i64(const char *, uint32_t, int64_t *) { return 1; }
extern "C" TANDREL_API int tdr_num_f64(const char *, uint32_t, double *) { return 1; }
extern "C" TANDREL_API int tdr_num_bool(const char *, uint32_t) { return 0; }
extern "C" TANDREL_API int tdr_num_bool_ci(const char *, uint32_t) { return 0; }
int tdr_schema_to_i64(const tdr_schema *, const char *, uint32_t, int64_t *) { return 1; }
