// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the tests that look at bench directories: a temporary
// directory, whole-file reads and writes, and a snapshot of a directory's
// files (to see that a failed command changed nothing).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace benchfiles {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct TempDir {
  std::string path;
  explicit TempDir(const char* prefix = "mc-test") {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline Bytes read_bytes(const std::string& path) {
  const std::string t = read_text(path);
  return Bytes(t.begin(), t.end());
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every file of dir by name, with its contents (what a symbolic link
// names; "" for what is not a regular file, which is never opened); empty
// when dir is missing.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto st = fs::symlink_status(e.path());
    files[e.path().filename().string()] = fs::is_symlink(st) ? fs::read_symlink(e.path()).string()
                                          : fs::is_regular_file(st) ? read_text(e.path().string())
                                                                    : std::string();
  }
  return files;
}

}  // namespace benchfiles
