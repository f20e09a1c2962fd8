// SPDX-License-Identifier: GPL-2.0-or-later
// mcimage over any file: a file is taken as a pack or refused with a
// reason; on a pack, info, ls, check and diff end with text and never
// read past the pack; a pack compares equal to itself; every file ls
// lists of a pack check finds sound can be got; and a line put onto a
// writable sound pack is refused or is then got back as written, the
// pack still sound.
#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

#include "fuzz/fuzz_target.h"
#include "pack/pack.h"
#include "tools/mcimage/mcimage.h"

namespace {

using mc::fuzz::Bytes;
namespace image = mc::image;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mc::fuzz::enter_scratch_dir();
  const Bytes file(data, data + size);
  image::PackFile pack;
  std::string why;
  const bool taken = image::take_pack(file, pack, why);
  FUZZ_CHECK(taken == why.empty());
  if (!taken) return 0;
  FUZZ_CHECK(pack.capacity() >= 10 && pack.length <= pack.capacity());

  FUZZ_CHECK(!image::info_text(pack).empty());
  int faults = 0;
  const std::string check = image::check_text(pack, faults);
  FUZZ_CHECK((faults == 0) == (check.find("sound\n") != std::string::npos));
  bool differ = true;
  image::diff_text(pack, pack, differ);
  FUZZ_CHECK(!differ);
  const std::string ls = image::ls_text(pack);
  if (!pack.header_good() || faults != 0) return 0;

  // Each listed file of a sound pack can be got.
  std::istringstream lines(ls);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line) && line.size() > 10 && line.find(':') == std::string::npos) {
    const std::string name = line.substr(0, line.find(' '));
    // A name a command line can give (ls shows other bytes as \xNN).
    const bool typed = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
    if (!typed) continue;
    std::string text;
    FUZZ_CHECK(image::get_text(pack, name, true, 9, text, why));
  }

  // A line put onto the pack, as mcimage put does it.
  mc::fuzz::write_file("PACK.MCI", data, size);
  static const std::uint8_t kLine[] = {'F', '\t', 'Z', '\r', '\n'};
  mc::fuzz::write_file("LINE.MCT", kLine, sizeof kLine);
  std::ostringstream out, err;
  const int put = image::run({"put", "PACK.MCI", "FUZZ", "LINE.MCT"}, out, err);
  FUZZ_CHECK(put == image::kDone || put == image::kError);
  const Bytes after = mc::fuzz::read_file("PACK.MCI");
  if (put != image::kDone) {
    FUZZ_CHECK(after == file);  // a refused put changes nothing
    return 0;
  }
  image::PackFile changed;
  FUZZ_CHECK(image::take_pack(after, changed, why));
  std::string text;
  FUZZ_CHECK(image::get_text(changed, "FUZZ", false, 9, text, why));
  FUZZ_CHECK(text.size() >= 5 && text.compare(text.size() - 5, 5, "F\tZ\r\n") == 0);
  int faults_after = 0;
  image::check_text(changed, faults_after);
  FUZZ_CHECK(faults_after == 0);
  return 0;
}
