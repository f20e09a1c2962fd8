// SPDX-License-Identifier: GPL-2.0-or-later
// mcflash's image loader over any file: loading ends in success or the
// one failure, and what it loaded is the file's bytes at pack address 0
// (behind the 6-byte lead of an MCI or MCB file, whose magic is read
// without regard to case), every other byte blank; the scan finds the
// last byte that is not blank and an end marker inside the image (or
// reports a bad structure); and the image saved again is the lead of its
// length and those bytes.
#include <cstring>

#include "flash/flash_access.h"
#include "flash/flash_port.h"
#include "flash/mcflash.h"
#include "frame/frame.h"
#include "frame/k.h"
#include "fuzz/fuzz_target.h"
#include "pack/pack.h"
#include "sim/bench.h"

namespace {

using mc::flash::McFlash;
using mc::fuzz::Bytes;

bool magic_is(const std::uint8_t* b, const char* magic) {
  for (int i = 0; i < 3; ++i) {
    if (mc::k_tofold(b[i]) != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mc::fuzz::enter_scratch_dir();
  static mc::sim::Bench bench;
  static mc::flash::FlashPort port(bench, bench.clock(), mc::flash::FlashPort::PulseTiming::loop);
  static mc::flash::FlashPackAccess zz(port);
  static std::FILE* const out = std::fopen("/dev/null", "w");

  mc::fuzz::write_file("IN.DAT", data, size);
  const bool lead = size >= 3 && (magic_is(data, "MCI") || magic_is(data, "MCB"));
  const std::size_t skip = lead ? std::min<std::size_t>(size, 6) : 0;
  Bytes expect(McFlash::kImageSize, 0xFF);
  const bool fits = size - skip <= McFlash::kImageSize;
  if (fits) std::copy(data + skip, data + size, expect.begin());

  McFlash program(zz, out);
  std::strcpy(program.FNAM, "IN.DAT");
  FUZZ_CHECK(program.create_buffer());
  const int rc = program.CC_INBIN(0);
  FUZZ_CHECK(rc == (fits ? 0 : 1));
  if (rc != 0) return 0;

  const std::int16_t fend = program.CC_FEND();
  FUZZ_CHECK(fend == mc::R_GOOD || fend == mc::R_BSTRC);
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < expect.size(); ++i) {
    if (expect[i] != 0xFF) last = i + 1;
  }
  FUZZ_CHECK(program.ZZL_PKEND == last);
  if (fend == mc::R_GOOD) {
    FUZZ_CHECK(program.ZZL_FEND >= McFlash::kHeaderSize && program.ZZL_FEND < McFlash::kImageSize &&
               expect[program.ZZL_FEND] == mc::REC_END);
  }

  // Saved again: the lead with the length, then the image's first bytes.
  const std::uint32_t length = program.save_length();
  FUZZ_CHECK(length <= McFlash::kImageSize);
  mc::Frame f;
  mc::DosFile* file = f.ut_fopn("OUT.MCI", 0x302);
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(program.save_image(file, length) == 0);
  FUZZ_CHECK(f.ut_fcls(file) == 0);
  const Bytes saved = mc::fuzz::read_file("OUT.MCI");
  FUZZ_CHECK(saved.size() == 6 + length);
  const std::uint8_t head[6] = {'M',
                                'C',
                                'I',
                                static_cast<std::uint8_t>(length >> 16),
                                static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length)};
  FUZZ_CHECK(std::equal(head, head + 6, saved.begin()));
  FUZZ_CHECK(std::equal(saved.begin() + 6, saved.end(), expect.begin()));
  program.release_buffer();
  return 0;
}
