// Replays saved inputs through one fuzz target without libFuzzer, so the
// regressions and the seed corpora run as ordinary tests in every build
// (any compiler, with or without sanitizers).
//
//   replay_<target> [--max-size=BYTES] PATH...
//
// Each PATH is a file or a directory, read recursively in sorted order
// (names starting with '.' are skipped). Every file is copied into a heap
// block of exactly its size, so that a read past the end is a heap overflow
// the sanitizers see, and handed to LLVMFuzzerTestOneInput. A path that does
// not exist is noted and skipped (the external test data may be absent);
// when no input at all was found the exit status is 77, which the test
// registers as "skipped". Files above --max-size bytes are left out of the
// paths that follow the option (so regressions named before it always run).
//
// A failing property aborts inside the target, which names the input; a
// crash is reported by the sanitizer's death callback or, without
// sanitizers, by a signal handler, with the name of the input being run.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

extern "C" const char *tdr_fuzz_current_input;
const char *tdr_fuzz_current_input = nullptr;

namespace fs = std::filesystem;

namespace {

void say_input() {
  if (!tdr_fuzz_current_input) return;
  const char head[] = "\nreplay: crashed on input ";
  ssize_t r = write(2, head, sizeof head - 1);
  r = write(2, tdr_fuzz_current_input, std::strlen(tdr_fuzz_current_input));
  r = write(2, "\n", 1);
  (void)r;
}

void on_signal(int sig) {
  say_input();
  signal(sig, SIG_DFL);
  raise(sig);
}

struct Input {
  fs::path path;
  uint64_t max_size;
};

void collect(const fs::path &p, uint64_t max_size, std::vector<Input> &out) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    std::vector<fs::path> here;
    for (const auto &entry :
         fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied,
                                          ec)) {
      bool hidden = false;
      for (const auto &part : fs::relative(entry.path(), p))
        if (part.string().starts_with(".")) hidden = true;
      if (!hidden && entry.is_regular_file()) here.push_back(entry.path());
    }
    std::sort(here.begin(), here.end());
    for (const fs::path &f : here) out.push_back({f, max_size});
  } else if (fs::is_regular_file(p, ec)) {
    out.push_back({p, max_size});
  } else {
    std::fprintf(stderr, "replay: %s not found, skipped\n", p.c_str());
  }
}

} // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(say_input);
  } else {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, on_signal);
  }

  uint64_t max_size = UINT64_MAX;
  std::vector<Input> files;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--max-size=", 11) == 0) {
      max_size = std::strtoull(argv[i] + 11, nullptr, 10);
      continue;
    }
    collect(argv[i], max_size, files);
  }

  uint64_t ran = 0, skipped = 0, bytes = 0;
  for (const auto &[f, limit] : files) {
    std::error_code ec;
    if (fs::file_size(f, ec) > limit) {
      skipped++;
      continue;
    }
    std::ifstream in(f, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
      return 1;
    }
    // Exactly sized, so one byte too far is outside the block.
    uint8_t *block = static_cast<uint8_t *>(std::malloc(content.size() + !content.size()));
    std::memcpy(block, content.data(), content.size());
    std::string name = f.string();
    tdr_fuzz_current_input = name.c_str();
    LLVMFuzzerTestOneInput(block, content.size());
    tdr_fuzz_current_input = nullptr;
    std::free(block);
    ran++;
    bytes += content.size();
  }
  std::printf("replay: %llu inputs (%llu bytes) ran clean", (unsigned long long)ran,
              (unsigned long long)bytes);
  if (skipped)
    std::printf(", %llu above the size limit left out", (unsigned long long)skipped);
  std::printf("\n");
  if (ran == 0) {
    std::printf("replay: no inputs found, nothing to check\n");
    return 77;
  }
  return 0;
}
