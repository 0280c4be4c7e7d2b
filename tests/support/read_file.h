// A file's bytes, for the tests that read external test data and fixtures.
#ifndef TANDREL_TESTS_SUPPORT_READ_FILE_H
#define TANDREL_TESTS_SUPPORT_READ_FILE_H

#include <filesystem>
#include <fstream>
#include <string>

namespace tdr_test {

// The whole file, byte for byte; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::string();
  const std::streamoff size = in.tellg();
  if (size < 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

} // namespace tdr_test

#endif
