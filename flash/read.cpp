// SPDX-License-Identifier: GPL-2.0-or-later
// MCFLASH's read command: the pack in the slot, whatever its kind, into a
// file, with one line that describes the pack from its header.
#include <algorithm>
#include <cstring>

#include "flash/mcflash.h"
#include "platform/dos_file.h"

namespace mc::flash {

void McFlash::CC_DPAK(const std::uint8_t* hed) {
  const std::uint8_t flags = hed[0];
  const bool bootable = (flags & HF_NOBOOT) == 0;
  const bool flash = (flags & HF_GEN2) == 0;
  CC_PRINT("%dK ", read_size_byte(hed[1]) * 8);
  CC_PRINT((flags & HF_PAGED) != 0 ? "Paged" : "Linear");
  // For a flash pack, HF_WRITABLE clear is not enough: bit 7 of header byte 8 must be clear too.
  // Other packs go by the flag alone.
  if ((flags & HF_WRITABLE) == 0 && (!flash || (hed[8] & 0x80) == 0)) CC_PRINT(",Read Only");
  if (bootable) CC_PRINT(",Bootable");
  if (flash) {
    CC_PRINT(",Flash");
  } else {
    CC_PRINT(",%s", (flags & HF_EPROM) != 0 ? "Eprom" : "Ram");
  }
  if ((flags & HF_GEN1) != 0) CC_PRINT(",GEN1");
  if (bootable) CC_PRINT(" V%x.%x Dev %02x Pri %02x", hed[4] >> 4, hed[4] & 0x0F, hed[3], hed[5]);
}

Outcome McFlash::LOCALREAD() {
  if (zz_.zz_rsel(static_cast<std::int16_t>(PACKNUM)) != 0) return {1, "Unable to select pack"};
  const std::uint8_t* hed = zz_.st.zzs_pk[PACKNUM].hed.data();
  CC_DPAK(hed);
  CC_PRINTCR();

  // The size byte counts 8 KiB units: 64 means 512 KiB, which is cut to the first 0x40000 bytes so
  // the copy loop stays within the image's offsets.
  std::uint32_t size = pack_bytes(read_size_byte(hed[1]));
  if (size > kImageSize) {
    CC_PRINTF("Pack too big only first %lx bytes read out of %lx on pack",
              static_cast<unsigned long>(kImageSize), static_cast<unsigned long>(size));
    size = kImageSize;
  }
  fill_buffer();
  zz_.zz_read(CCT_BUFF, static_cast<std::uint16_t>(kHeaderSize));
  std::memcpy(image_.data(), CCT_BUFF, kHeaderSize);
  // Reads carry on from the header's 10 bytes, so pieces are not aligned: a 262144-byte pack takes
  // fifteen of 16384 and a last one of 16374.
  for (std::uint32_t at = kHeaderSize; at < size;) {
    const std::uint32_t n = std::min(kPiece, size - at);
    zz_.zz_read(CCT_BUFF, static_cast<std::uint16_t>(n));
    std::memcpy(image_.data() + at, CCT_BUFF, n);
    at += n;
  }
  zz_.zz_poff();

  CC_PRINTF("Writing to %s", FNAM);
  // M_CREATE_NEW refuses an existing file instead of overwriting it, which shows only after the
  // whole pack has been read.
  DosFile* file = files_.ut_fopn(FNAM, M_CREATE_NEW | M_WRITE);
  if (file == nullptr) {
    if (files_.ferr == dos::E_EXISTS) return {1, "File already exists"};
    CP_ERR(files_.ferr);
    return {1, "Unable to open file"};
  }
  CC_FEND();
  const std::uint32_t length = save_length();
  if (const int rc = save_image(file, length); rc != 0) {
    // This close's own result is dropped, so the error reported is the one from saving.
    files_.ut_fcls(file);
    CP_ERR(rc);
    return {1, "Bad Write"};
  }
  // No line end of its own: the status line's leading CR LF ends it.
  CC_PRINT("Written %ld [%05lx] bytes of data to file %s", static_cast<unsigned long>(length),
           static_cast<unsigned long>(length), FNAM);
  // A failed close also fails the command, although the Written line is already out; the CR LF
  // ends that line before the error text.
  if (const int rc = files_.ut_fcls(file); rc != 0) {
    CC_PRINTCR();
    CP_ERR(rc);
    return {1, "Bad Write"};
  }
  return {0, "GOOD"};
}

}  // namespace mc::flash
