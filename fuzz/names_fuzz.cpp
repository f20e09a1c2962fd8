// SPDX-License-Identifier: GPL-2.0-or-later
// File name completion over any name a user can type: k_parse returns one
// of its codes; a name it completes is a full DOS name in capitals that
// fits its buffer, whose parts have the lengths its record says, and that
// completes to itself again; ut_gfnam never writes past its buffers and
// puts the sequence number behind the name part.
#include <cstring>
#include <string>

#include "frame/frame.h"
#include "fuzz/fuzz_target.h"
#include "platform/dos_drive.h"
#include "platform/dos_file.h"

namespace {

using mc::fuzz::Bytes;

constexpr const char* kDefaults[] = {"", ".MCT", ".MCI", ".MDL", "C:\\DATA\\X.MPL", "."};

void check_full_name(const char* result, const mc::Crk& crk) {
  const std::size_t n = std::strlen(result);
  FUZZ_CHECK(n <= static_cast<std::size_t>(mc::DOS_NAME_MAX));
  FUZZ_CHECK(n == std::size_t{crk.device} + crk.path + crk.name + crk.ext);
  FUZZ_CHECK(crk.device == 2 && result[0] >= 'A' && result[0] <= 'Z' && result[1] == ':');
  // What the user typed is at most 50; the current directory may stand in
  // front of it.
  FUZZ_CHECK(crk.path >= 1 && crk.path <= mc::dos::current_location().dir.size() + 50);
  const char* path = result + 2;
  FUZZ_CHECK(path[0] == '\\' && path[crk.path - 1] == '\\');
  const char* name = path + crk.path;
  FUZZ_CHECK(crk.name >= 1 && crk.name <= 8);
  FUZZ_CHECK(std::memchr(name, '\\', crk.name) == nullptr);
  const char* ext = name + crk.name;
  FUZZ_CHECK(crk.ext >= 1 && crk.ext <= 4 && ext[0] == '.');
  FUZZ_CHECK(std::memchr(ext, '\\', crk.ext) == nullptr);
  for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(!(result[i] >= 'a' && result[i] <= 'z'));
  // No "." or ".." directory is left in the path.
  FUZZ_CHECK(std::string(path, crk.path).find("\\.\\") == std::string::npos);
  FUZZ_CHECK(std::string(path, crk.path).find("\\..\\") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mc::fuzz::enter_scratch_dir();
  mc::fuzz::Input in(data, size);
  const std::uint8_t pick = in.byte();
  const std::uint8_t lo = in.byte(), hi = in.byte();
  const Bytes typed = in.rest();
  std::string file(typed.begin(), typed.end());
  file = file.substr(0, file.find('\0'));
  const char* defaults = kDefaults[pick % std::size(kDefaults)];

  // A guard after the buffer: nothing may be written there.
  char result[mc::DOS_NAME_MAX + 1 + 16];
  std::memset(result, '#', sizeof result);
  mc::Crk crk;
  const int rc = mc::k_parse(result, file.c_str(), defaults, crk);
  FUZZ_CHECK(rc == 0 || rc == mc::dos::E_NODEV || rc == mc::dos::E_NODIR || rc == mc::dos::E_NAME);
  for (std::size_t i = mc::DOS_NAME_MAX + 1; i < sizeof result; ++i) FUZZ_CHECK(result[i] == '#');
  if (rc == 0) {
    check_full_name(result, crk);
    // A completed name completes to itself.
    char again[mc::DOS_NAME_MAX + 1];
    mc::Crk crk2;
    FUZZ_CHECK(mc::k_parse(again, result, defaults, crk2) == 0);
    FUZZ_CHECK(std::strcmp(again, result) == 0);
    FUZZ_CHECK(crk2.device == crk.device && crk2.path == crk.path && crk2.name == crk.name &&
               crk2.ext == crk.ext && crk2.flags == crk.flags);
    const bool wild = file.find_first_of("*?") != std::string::npos;
    if (!wild) FUZZ_CHECK(crk.flags == 0);
  }

  // ut_gfnam: the first word of the text, with a sequence number.
  mc::Frame f;
  char named[mc::DOS_NAME_MAX + 1 + 16];
  std::memset(named, '#', sizeof named);
  const std::uint16_t number = static_cast<std::uint16_t>(lo | (hi << 8)) % 1000;
  const int g = f.ut_gfnam(named, file.c_str(), number, ".MCT");
  FUZZ_CHECK(g == 0 || g == 1);
  for (std::size_t i = mc::DOS_NAME_MAX + 1; i < sizeof named; ++i) FUZZ_CHECK(named[i] == '#');
  FUZZ_CHECK(std::strlen(f.namebuf) <= static_cast<std::size_t>(mc::DOS_NAME_MAX));
  if (g == 0) {
    check_full_name(named, f.crk);
    FUZZ_CHECK(f._fname == named);
    const char* start = nullptr;
    const std::size_t n = f.name_component(named, start);
    FUZZ_CHECK(n == f.crk.name && start == named + 2 + f.crk.path);
    if (number != 0) {
      const std::string digits = std::to_string(number);
      FUZZ_CHECK(n >= digits.size() &&
                 std::string(start + n - digits.size(), digits.size()) == digits);
    }
  }
  return 0;
}
