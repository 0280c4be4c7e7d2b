// A buffer that ends exactly where an unreadable page begins: any read at
// or past the text's length faults at once, sanitizers or not.
#ifndef TANDREL_TESTS_JSON_SCALAR_GUARD_H
#define TANDREL_TESTS_JSON_SCALAR_GUARD_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

class GuardedText {
public:
  GuardedText() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *m =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t *>(m);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      munmap(base_, 2 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedText() {
    if (base_) munmap(base_, 2 * page_);
  }
  GuardedText(const GuardedText &) = delete;
  GuardedText &operator=(const GuardedText &) = delete;

  bool ok() const { return base_ != nullptr; }

  // Copies `text` so that its last byte is the last readable byte; returns
  // its first byte. Texts longer than a page are not supported.
  const uint8_t *place(std::string_view text) {
    uint8_t *at = base_ + page_ - text.size();
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return at;
  }

private:
  size_t page_ = 0;
  uint8_t *base_ = nullptr;
};

#endif
