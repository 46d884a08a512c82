// A fresh folder of a benchmark under the temporary folder; the benchmark removes it.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::bench {

inline std::filesystem::path MakeTempDir(std::string_view name) {
  std::string t = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(t.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  return t;
}

}  // namespace quorvane::bench
