// Boolean reading of scalar texts. Both functions look at the length first
// and then compare the word as a whole 32-bit unit where it has four bytes.
#include "scalar/num_text.h"
#include "scalar/schema.h"

using namespace tdr_num;

int tdr_num_bool(const char *text, uint32_t length) {
  if (!text) return 0;
  switch (length) {
  case 1: return text[0] == 'y' || text[0] == 'Y';
  case 2:
    return (text[0] == 'o' && text[1] == 'n') ||
           (text[0] == 'O' && (text[1] == 'n' || text[1] == 'N'));
  case 3:
    return (text[0] == 'y' && text[1] == 'e' && text[2] == 's') ||
           (text[0] == 'Y' &&
            ((text[1] == 'e' && text[2] == 's') || (text[1] == 'E' && text[2] == 'S')));
  case 4: {
    const uint32_t w = load32(text);
    return w == word32("true") || w == word32("True") || w == word32("TRUE");
  }
  default: return 0;
  }
}

int tdr_num_bool_ci(const char *text, uint32_t length) {
  if (!text) return 0;
  switch (length) {
  case 1: return (text[0] | 0x20) == 'y';
  case 2: return eq_ci(text, "on", 2);
  case 3: return eq_ci(text, "yes", 3);
  case 4: return (load32(text) | kFold32) == word32("true");
  default: return 0;
  }
}
