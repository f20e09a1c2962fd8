// SPDX-License-Identifier: GPL-2.0-or-later
// The pack image file reader over any file: every step ends with one of
// its documented codes, the header and the pack bytes it gives are the
// file's own bytes at their places, it never gives a byte behind 6 + L,
// and an image it reads whole is written back byte for byte by the writer.
#include <cstring>

#include "frame/frame.h"
#include "fuzz/fuzz_target.h"
#include "pack/pack.h"
#include "tools/image/image_file.h"

namespace {

using mc::fuzz::Bytes;

bool one_of(int rc, std::initializer_list<int> codes) {
  for (int c : codes)
    if (rc == c) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mc::fuzz::enter_scratch_dir();
  mc::fuzz::write_file("IN.MCI", data, size);
  const Bytes file(data, data + size);

  mc::Frame f;
  mc::ImageReader reader(f);
  FUZZ_CHECK(reader.open("IN.MCI") == mc::R_GOOD);

  const int lead = reader.read_lead();
  FUZZ_CHECK(one_of(lead, {mc::R_GOOD, mc::R_FRFIL, mc::R_FHEAD}));
  const bool magic = size >= 3 && std::memcmp(data, "MCI", 3) == 0;
  if (size < 3) FUZZ_CHECK(lead == mc::R_FRFIL);
  if (size >= 3 && !magic) FUZZ_CHECK(lead == mc::R_FHEAD);
  if (magic && size < 6) FUZZ_CHECK(lead == mc::R_FRFIL);
  if (lead != mc::R_GOOD) return 0;
  const std::uint32_t length =
      (std::uint32_t{data[3]} << 16) | (std::uint32_t{data[4]} << 8) | data[5];
  FUZZ_CHECK(length != 0);
  FUZZ_CHECK(reader.length() == length);

  std::uint8_t hed[mc::MCI_HEADER];
  const int header = reader.read_header(hed);
  FUZZ_CHECK(one_of(header, {mc::R_GOOD, mc::R_FRFIL}));
  const bool holds_header = length >= mc::MCI_HEADER && size >= mc::MCI_DATA_AT;
  FUZZ_CHECK((header == mc::R_GOOD) == holds_header);
  if (header != mc::R_GOOD) return 0;
  FUZZ_CHECK(std::memcmp(hed, data + mc::MCI_LEAD, mc::MCI_HEADER) == 0);

  // The pack bytes behind the header, in pieces whose sizes the input's
  // own bytes choose (1 to 1024).
  FUZZ_CHECK(reader.seek_data() == mc::R_GOOD);
  FUZZ_CHECK(reader.remaining() == length - mc::MCI_HEADER);
  Bytes pack(hed, hed + mc::MCI_HEADER);
  std::uint32_t at = mc::MCI_DATA_AT;
  std::uint32_t step = 0;
  bool whole = true;
  while (reader.remaining() > 0) {
    const std::uint32_t want =
        std::min<std::uint32_t>(reader.remaining(), 1 + (data[step++ % size] * 37u) % 1024u);
    std::uint8_t buf[mc::MCI_CHUNK];
    const int rc = reader.read_data(buf, want);
    FUZZ_CHECK(one_of(rc, {mc::R_GOOD, mc::R_FRFIL}));
    if (rc != mc::R_GOOD) {
      // Only a file shorter than its length field says fails here.
      FUZZ_CHECK(size < at + want);
      whole = false;
      break;
    }
    FUZZ_CHECK(at + want <= size);
    FUZZ_CHECK(std::memcmp(buf, data + at, want) == 0);
    pack.insert(pack.end(), buf, buf + want);
    at += want;
  }
  // Nothing behind the image, not even one byte.
  std::uint8_t extra = 0;
  FUZZ_CHECK(reader.read_data(&extra, 1) == mc::R_FRFIL);
  reader.close();
  if (!whole) return 0;
  FUZZ_CHECK(pack.size() == length);

  // Round trip: the writer makes the file's first 6 + L bytes again.
  mc::ImageWriter writer(f);
  FUZZ_CHECK(writer.create("OUT.MCI") == mc::R_GOOD);
  FUZZ_CHECK(writer.write_lead() == mc::R_GOOD);
  std::size_t done = 0;
  while (done < pack.size()) {
    const std::size_t n = std::min<std::size_t>(pack.size() - done, 1 + (done * 7919u) % 3000u);
    FUZZ_CHECK(writer.write(pack.data() + done, static_cast<std::uint32_t>(n)) == mc::R_GOOD);
    done += n;
  }
  FUZZ_CHECK(writer.finish() == mc::R_GOOD);
  const Bytes written = mc::fuzz::read_file("OUT.MCI");
  FUZZ_CHECK(written.size() == mc::MCI_LEAD + length);
  FUZZ_CHECK(std::equal(written.begin(), written.end(), file.begin()));
  return 0;
}
