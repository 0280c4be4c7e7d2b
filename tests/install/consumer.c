/* A program outside the library's build: it includes <tandrel.h> from the
 * installed prefix and links the installed shared library. */
#include <stdio.h>
#include <string.h>

#include <tandrel.h>

int main(void) {
  const char *v = tandrel_version();
  printf("linked tandrel %s\n", v);
  return strcmp(v, TANDREL_VERSION_STRING) == 0 ? 0 : 1;
}
