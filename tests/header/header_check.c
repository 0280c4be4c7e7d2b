/* The public header compiles as strict C11 and links against the shared
 * library; the program checks the version and a few pinned constants. */
#include <stdio.h>
#include <string.h>

#include "tandrel.h"

int main(void) {
  tandrel_event event;
  tdr_span span;
  memset(&event, 0, sizeof event);
  memset(&span, 0, sizeof span);
  event.kind = TANDREL_EVENT_SCALAR;
  if (strcmp(tandrel_version(), TANDREL_VERSION_STRING) != 0) {
    fprintf(stderr, "version mismatch: %s\n", tandrel_version());
    return 1;
  }
  if (TANDREL_ERR_MISSING != 9 || TANDREL_E_DESCRIPTOR != 13 || TANDREL_STYLE_FOLDED != 5 ||
      event.kind != 9 || span.ptr != NULL)
    return 1;
  tandrel_free(NULL);
  puts("C11 header check passed");
  return 0;
}
