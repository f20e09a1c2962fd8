// SPDX-License-Identifier: GPL-2.0-or-later
// What the fuzz targets share: the check that stops a run when a property
// fails, a scratch directory for targets whose readers work on files, and
// a cursor that takes the parts of an input apart.
//
// Each target defines LLVMFuzzerTestOneInput. Built with clang and
// MC_FUZZ, it is a libFuzzer program; in every build it is also linked
// with replay_main.cpp, which runs the target over the files of its seed
// corpus (a test of the normal suite).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace mc::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A property that must hold for every input: the run stops with the
// property's text, so libFuzzer (or the replay) reports the input.
[[noreturn]] inline void failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::mc::fuzz::failed(#cond, __FILE__, __LINE__))

// The process's scratch directory, made once (in /dev/shm when there is
// one, so that the many small files and syncs stay in memory) and removed
// when the process ends.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string base =
        fs::is_directory("/dev/shm", ec) ? "/dev/shm" : fs::temp_directory_path().string();
    std::string tmpl = base + "/mcfuzzXXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
      failed("mkdtemp of the scratch directory", __FILE__, __LINE__);
    static const std::string made = tmpl;
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(made, e);
    });
    return fs::path(tmpl);
  }();
  return dir;
}

// Makes the scratch directory the current directory (the DOS current
// directory of the frame's file layer).
inline void enter_scratch_dir() {
  static bool entered = false;
  if (!entered) {
    std::filesystem::current_path(scratch_dir());
    entered = true;
  }
}

inline void write_file(const std::filesystem::path& p, const std::uint8_t* data, std::size_t n) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, data + done, n - done);
    FUZZ_CHECK(w > 0);
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
  write_file(p, b.data(), b.size());
}

inline Bytes read_file(const std::filesystem::path& p) {
  Bytes out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

// Takes an input apart from its front: single bytes, and parts that end
// at a separator byte (or at the end of the input).
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  // The next byte, 0 when the input is used up.
  std::uint8_t byte() { return p_ != end_ ? *p_++ : 0; }
  // The bytes up to the next separator (which is passed over), or the rest.
  Bytes part(std::uint8_t separator) {
    const std::uint8_t* s = p_;
    while (p_ != end_ && *p_ != separator) ++p_;
    Bytes out(s, p_);
    if (p_ != end_) ++p_;
    return out;
  }
  Bytes rest() {
    Bytes out(p_, end_);
    p_ = end_;
    return out;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace mc::fuzz
