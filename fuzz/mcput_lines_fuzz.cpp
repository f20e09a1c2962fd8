// SPDX-License-Identifier: GPL-2.0-or-later
// mcput's reading of a data file over any bytes: the text lines (CR LF or
// LF, CR dropped, Ctrl-Z ends the file) become the records of the
// temporary record file, each its line with the field delimiter turned
// into TAB, behind the file's directory entry; a line longer than a record
// holds ends the conversion with R_FRFIL and nothing of it or behind it is
// in the file.
#include <cstring>

#include "frame/frame.h"
#include "fuzz/fuzz_target.h"
#include "link/parallel/parallel_port.h"
#include "pack/pack.h"
#include "link/parallel/parallel_pack_access.h"
#include "sim/bench.h"
#include "tools/mcput/mcput.h"

namespace {

using mc::fuzz::Bytes;

constexpr std::size_t kLineMax = 254;

// The lines of a DOS text file.
std::vector<Bytes> text_lines(const std::uint8_t* data, std::size_t size) {
  std::vector<Bytes> lines;
  Bytes line;
  bool any = false;
  for (std::size_t i = 0; i < size && data[i] != 26; ++i) {
    any = true;
    if (data[i] == '\n') {
      lines.push_back(line);
      line.clear();
      any = false;
    } else if (data[i] != '\r') {
      line.push_back(data[i]);
    }
  }
  if (any) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mc::fuzz::enter_scratch_dir();
  static mc::sim::Bench bench;
  static mc::ParallelPort port(bench, bench.clock(), bench.bios());
  static mc::ParallelPackAccess zz(port);

  mc::fuzz::Input in(data, size);
  constexpr std::uint8_t kDelimiters[] = {9, ',', ';', '|', 'A', 0xE9};
  const std::uint8_t delim = kDelimiters[in.byte() % std::size(kDelimiters)];
  const Bytes text = in.rest();
  mc::fuzz::write_file("DATA.MCT", text);

  Bytes expect = {9, 0x81, 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 0};
  bool too_long = false;
  for (Bytes line : text_lines(text.data(), text.size())) {
    if (line.size() > kLineMax) {
      too_long = true;
      break;
    }
    for (auto& c : line) {
      if (delim != 9 && c == delim) c = 9;
    }
    expect.push_back(static_cast<std::uint8_t>(line.size()));
    expect.push_back(0);
    expect.insert(expect.end(), line.begin(), line.end());
  }

  mc::Frame f;
  f.zz = &zz;
  f.uti_delim = delim;
  {
    mc::Mcput tool(f, zz);
    tool.pfname = "data";
    const int rc = tool.ma_prepare();
    FUZZ_CHECK(rc == (too_long ? mc::R_FRFIL : 0));
    const Bytes temp = mc::fuzz::read_file("TEMPREC.MPT");
    FUZZ_CHECK(temp == expect);
    if (rc == 0) FUZZ_CHECK(tool.ma_tsize == expect.size());
  }
  // The tool leaves no temporary file behind.
  FUZZ_CHECK(mc::fuzz::read_file("TEMPREC.MPT").empty());
  std::error_code ec;
  FUZZ_CHECK(!std::filesystem::exists("TEMPREC.MPT", ec));
  // The data file is the user's: as it was.
  FUZZ_CHECK(mc::fuzz::read_file("DATA.MCT") == text);
  return 0;
}
