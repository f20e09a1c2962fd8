// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a fuzz target over files: each argument is a file, or a directory
// whose files are each an input. Every input runs once; a failed property
// aborts with its text. Exit status 0 when every input ran, 2 when an
// argument names nothing that can be read.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "fuzz/fuzz_target.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& e : fs::directory_iterator(argv[i])) {
        if (e.is_regular_file()) inputs.push_back(fs::absolute(e.path()));
      }
    } else if (fs::is_regular_file(argv[i], ec)) {
      inputs.push_back(fs::absolute(argv[i]));
    } else {
      std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
      return 2;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& p : inputs) {
    const mc::fuzz::Bytes data = mc::fuzz::read_file(p);
    std::fprintf(stderr, "%s (%zu bytes)\n", p.c_str(), data.size());
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("%zu inputs ran\n", inputs.size());
  return inputs.empty() ? 2 : 0;
}
