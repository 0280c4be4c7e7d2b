// The separator-free view and the scratch buffer of the number conversions.
#include "scalar/num_text.h"

#include "frame/alloc.h"

namespace tdr_num {

sep_free::~sep_free() {
  if (heap_) tdr_free(&tdr_sys_allocator, heap_);
}

bool sep_free::set(const char *text, size_t length) {
  size_t first = 0;
  while (first < length && text[first] != '_' && text[first] != ',') ++first;
  if (first == length) {
    // The view borrows the caller's bytes, which must outlive it; convert_rest compares data()
    // with its text to learn whether anything was removed.
    p_ = text;
    n_ = length;
    return true;
  }
  char *dst = local_;
  if (length > sizeof local_) {
    heap_ = static_cast<char *>(tdr_alloc(&tdr_sys_allocator, length));
    if (!heap_) return false;
    dst = heap_;
  }
  std::memcpy(dst, text, first);
  size_t n = first;
  // text[first] is itself a separator, so copying resumes one past it: "1,234" has first = 1 and
  // ends with n = 4.
  for (size_t i = first + 1; i < length; ++i)
    if (text[i] != '_' && text[i] != ',') dst[n++] = text[i];
  p_ = dst;
  n_ = n;
  return true;
}

scratch::~scratch() {
  if (heap_) tdr_free(&tdr_sys_allocator, heap_);
}

char *scratch::reserve(size_t size) {
  if (size <= sizeof local_) return local_;
  // Old contents are not carried over; if the allocation below fails, heap_ becomes null and the
  // destructor frees nothing twice.
  if (heap_) tdr_free(&tdr_sys_allocator, heap_);
  heap_ = static_cast<char *>(tdr_alloc(&tdr_sys_allocator, size));
  return heap_;
}

} // namespace tdr_num
