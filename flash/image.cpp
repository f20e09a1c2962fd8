// SPDX-License-Identifier: GPL-2.0-or-later
// MCFLASH's image buffer: one whole pack image in memory (offset n holds
// pack address n; bytes nothing supplied are 0xFF), loaded from MCI, MCB
// and plain files, scanned for its two ends, and saved with the header
// that the file name chooses.
#include <algorithm>
#include <cstring>
#include <new>

#include "flash/mcflash.h"
#include "platform/dos_file.h"

namespace mc::flash {

namespace {

constexpr std::uint32_t kEndScanPiece = 1024;
constexpr std::uint32_t kFileHeader = 6;
constexpr const char* kTooLarge = "No system memory left";

bool magic_is(const std::uint8_t* b, const char* magic) {
  for (int i = 0; i < 3; ++i) {
    if (k_tofold(b[i]) != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

}  // namespace

bool McFlash::create_buffer() {
  try {
    // The whole segment, so that the record walk may look at the four
    // bytes of a position near the end of the image.
    image_.assign(kBufferParagraphs * 16u, 0xFF);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void McFlash::release_buffer() { std::vector<std::uint8_t>().swap(image_); }

void McFlash::fill_buffer() {
  std::memset(CCT_BUFF, 0xFF, sizeof CCT_BUFF);
  for (std::uint32_t at = 0; at < kImageSize; at += kPiece) {
    std::memcpy(image_.data() + at, CCT_BUFF, kPiece);
  }
}

int McFlash::CC_INBIN(int /*flag: no message on success*/) {
  fill_buffer();
  DosFile* file = files_.ut_fopn(FNAM, M_OPEN);
  if (file == nullptr) {
    CP_ERR(files_.ferr);
    return 1;
  }
  // A break while the file is read (a FIFO whose writer is slow) leaves
  // through here too.
  struct Closer {
    Frame& files;
    DosFile*& file;
    ~Closer() { files.ut_fcls(file); }
  } closer{files_, file};
  auto fail = [&](int code) {
    files_.ut_fcls(file);
    CP_ERR(code);
    return 1;
  };
  int n = files_.ut_fred(file, CCT_BUFF, kFileHeader);
  if (n == dos::E_EOF) n = 0;
  if (n < 0) return fail(n);
  std::uint32_t at = 0;
  if (n < 3 || !(magic_is(CCT_BUFF, "MCI") || magic_is(CCT_BUFF, "MCB"))) {
    std::memcpy(image_.data(), CCT_BUFF, static_cast<std::size_t>(n));
    at = kFileHeader;
  }
  for (;;) {
    n = files_.ut_fred(file, CCT_BUFF, kPiece);
    if (n == dos::E_EOF) n = 0;
    if (n < 0) return fail(n);
    if (at + static_cast<std::uint32_t>(n) > kImageSize) {
      // No runtime code carries this text; the line is the runtime's.
      files_.ut_fcls(file);
      OUT_ERR(kTooLarge);
      return 1;
    }
    std::memcpy(image_.data() + at, CCT_BUFF, static_cast<std::size_t>(n));
    at += static_cast<std::uint32_t>(n);
    if (static_cast<std::uint32_t>(n) < kPiece) break;
  }
  files_.ut_fcls(file);
  return 0;
}

std::int16_t McFlash::CC_FEND() {
  const std::uint8_t* b = image_.data();
  ZZL_PKEND = 0;
  for (std::uint32_t piece = 0; piece < kImageSize; piece += kEndScanPiece) {
    for (std::uint32_t i = piece + kEndScanPiece; i > piece; --i) {
      if (b[i - 1] != 0xFF) {
        ZZL_PKEND = i;
        break;
      }
    }
  }
  std::uint32_t p = kHeaderSize;
  while (p < kImageSize) {
    const std::uint8_t length = b[p];
    const std::uint8_t type = b[p + 1];
    if (length == REC_END) {
      ZZL_FEND = p;
      return R_GOOD;
    }
    if (length == 0x00) {
      ZZL_FEND = p;
      return R_BSTRC;
    }
    if (type == 0xFF) {
      p += 2;
    } else if (type == REC_LONG) {
      p += 4 + ((static_cast<std::uint32_t>(b[p + 2]) << 8) | b[p + 3]);
    } else {
      p += 2 + length;
    }
  }
  ZZL_FEND = kImageSize;
  return R_BSTRC;
}

std::uint32_t McFlash::save_length() const {
  return std::min(std::max(ZZL_FEND + 2, ZZL_PKEND), kImageSize);
}

bool McFlash::mcb_header() const {
  for (const char* p = FNAM; *p != '\0'; ++p) {
    if (magic_is(reinterpret_cast<const std::uint8_t*>(p), ".BI") &&
        k_tofold(static_cast<std::uint8_t>(p[3])) == 'N') {
      return p != FNAM;
    }
  }
  return false;
}

int McFlash::save_image(DosFile* file, std::uint32_t length) {
  std::uint8_t header[kFileHeader];
  if (mcb_header()) {
    const std::uint8_t h[kFileHeader] = {
        'M', 'C', 'B', static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
        0xFF};
    std::memcpy(header, h, sizeof header);
  } else {
    const std::uint8_t h[kFileHeader] = {'M',
                                         'C',
                                         'I',
                                         static_cast<std::uint8_t>(length >> 16),
                                         static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length)};
    std::memcpy(header, h, sizeof header);
  }
  if (const int rc = files_.ut_fwrt(file, header, kFileHeader); rc != 0) return rc;
  for (std::uint32_t at = 0; at < length; at += kPiece) {
    const std::uint32_t n = std::min(kPiece, length - at);
    std::memcpy(CCT_BUFF, image_.data() + at, n);
    if (const int rc = files_.ut_fwrt(file, CCT_BUFF, static_cast<int>(n)); rc != 0) return rc;
  }
  return 0;
}

}  // namespace mc::flash
