// SPDX-License-Identifier: GPL-2.0-or-later
// MCFLASH's write command: identify the flash chips of the pack, program
// every byte to 0x00, erase in 10 ms pulses until every byte reads 0xFF,
// then program the image with the flash pack header, each byte verified
// after every program pulse.
#include <algorithm>
#include <cstring>

#include "flash/mcflash.h"
#include "platform/dos_file.h"

namespace mc::flash {

namespace {

constexpr FlashChip kChips[] = {
    {.maker = 0x89, .device = 0xB8, .size = 64 * 1024},  // Intel
    {.maker = 0x89, .device = 0xB4, .size = 128 * 1024},
    {.maker = 0x89, .device = 0xBD, .size = 256 * 1024},
    {.maker = 0x01, .device = 0xA7, .size = 128 * 1024},  // AMD
    {.maker = 0x01, .device = 0x2A, .size = 256 * 1024},
};

// Flash chip commands.
constexpr std::uint8_t kReadIdentifier = 0x90;
constexpr std::uint8_t kErase = 0x20;
constexpr std::uint8_t kEraseVerify = 0xA0;

constexpr std::uint16_t kDevicePacks = 4;
constexpr int kProgramTries = 26;  // the first pulse and 25 retries
constexpr int kErasePulses = 1000;
constexpr std::uint16_t kErasePulseMs = 10;
constexpr std::uint8_t kProbeFlash = 0x02;
constexpr std::uint8_t kProbeEmpty = 0x00;
constexpr std::uint32_t kRandomFactor = 314159261u;

}  // namespace

const FlashChip* find_chip(std::uint8_t maker, std::uint8_t device) {
  for (const FlashChip& chip : kChips) {
    if (chip.maker == maker && chip.device == device) return &chip;
  }
  return nullptr;
}

void McFlash::select_slot() {
  const std::size_t i = PACKNUM - 1u;
  port_.zz_sled(zzi_mask[i]);
  port_.zz_csel(zzi_imsk[i]);
  port_.zz_sred(static_cast<std::uint16_t>(i));
  port_.zz_sdev(kDevicePacks);
}

std::uint8_t McFlash::identifier(std::uint32_t address) {
  zz_.zz_radd(address);
  port_.zz_wrdv(kReadIdentifier);
  return port_.zz_rddv();
}

std::uint16_t McFlash::ZZ_WFLASH(std::uint8_t byte) {
  if (byte == 0xFF) return 0;
  for (int i = 0; i < kProgramTries; ++i) {
    port_.ZZ_WFBYT(byte);
    if (port_.zz_rddv() == byte) return 0;
  }
  return 1;
}

void McFlash::FL_NEXTADDR() {
  std::uint32_t& w = zz_.st.zzl_wadd;
  ++w;
  port_.zz_iclt();
  if ((w & kPageMask) == 0) {
    port_.zz_ppgm();
    if ((w & (kSizeUnit - 1)) == 0) CC_PRINT(".");
  }
  if ((w & kSegmentMask) == 0) {
    // The segment register is loaded without programming voltage.
    port_.zz_pset(1);
    port_.zz_sdev(kDevicePacks);
    port_.zz_smr();
    port_.zz_wrdv(static_cast<std::uint8_t>(w >> kSegmentShift));
    port_.zz_cmr();
    port_.zz_pset(3);
    port_.zz_sdev(kDevicePacks);
  }
}

void McFlash::build_flash_header(std::uint32_t capacity) {
  std::uint8_t* h = CCT_BUFF;
  // EPROM-type programming and paged addressing; no write-protect bit
  // and bit 6 clear: a flash pack.
  h[0] = static_cast<std::uint8_t>((h[0] | HF_EPROM | HF_PAGED) & ~(HF_WRITABLE | HF_GEN2));
  const std::uint8_t size = size_byte_of(capacity);
  const PackGeometry* g = geometry_of_size_byte(size);
  h[1] = g != nullptr ? g->flash_size_byte : size;
  FLL_RAND = (FLL_RAND + 1u) * kRandomFactor;
  const std::uint8_t b8 = static_cast<std::uint8_t>(FLL_RAND & 0xFF);
  h[8] =
      write_protect_ ? static_cast<std::uint8_t>(b8 & 0x7F) : static_cast<std::uint8_t>(b8 | 0x80);
  h[9] = static_cast<std::uint8_t>((FLL_RAND >> 8) & 0xFF);
}

std::uint16_t McFlash::FL_WHED() {
  // An image whose records break off at a zero length byte is programmed
  // up to its last byte that is not 0xFF, so that nothing of it is lost.
  const bool ended = CC_FEND() == R_GOOD;
  const std::uint32_t end = ended ? ZZL_FEND : std::max(ZZL_FEND, ZZL_PKEND);
  zz_.st.zzl_wadd = 0;
  for (std::uint32_t a = 0; a < end; ++a) {
    const std::uint32_t offset = a % kPiece;
    if (a != 0 && offset == 0) std::memcpy(CCT_BUFF, image_.data() + a, kPiece);
    if (ZZ_WFLASH(CCT_BUFF[offset]) != 0) return 1;
    FL_NEXTADDR();
  }
  return 0;
}

Outcome McFlash::CC_XFLASH() {
  const DateRec now = k_date();
  FLL_RAND = ((((static_cast<std::uint32_t>(now.year) * 12u + now.month) * 31u + now.day) * 24u +
               now.hour) *
                  60u +
              now.minute) *
                 60u +
             now.second;

  // The file is opened once, to be read: a FIFO gives its bytes to one open.
  if (files_.ut_fxst(FNAM) != 0) {
    return {1, files_.ferr == dos::E_NOFILE ? "Input file not found" : "Unable to open input file"};
  }
  if (CC_INBIN(0) != 0) return {1, "Bad File"};

  std::memcpy(CCT_BUFF, image_.data(), kPiece);
  const std::uint8_t flags = CCT_BUFF[0];
  write_protect_ = (flags & HF_GEN2) != 0 ? (flags & HF_WRITABLE) == 0 : (CCT_BUFF[8] & 0x80) == 0;
  CC_PRINTF("Format flash pack with %s", FNAM);
  zz_.zz_rtyp(kTypeFlashWrite);

  // What sits in the slot: with every select line active and master reset
  // held, a flash pack answers 2, an empty slot 0.
  zz_.zz_wsel(0xFF);
  port_.zz_pset(1);
  port_.zz_sled(zzi_mask[PACKNUM - 1u]);
  port_.zz_csel(static_cast<std::uint16_t>(~0xFFu & 0xFFu));
  port_.zz_sdev(kDevicePacks);
  port_.zz_iclw();
  port_.zz_smr();
  port_.zz_wrdv(0);
  port_.zz_sred(static_cast<std::uint16_t>(PACKNUM - 1u));
  const std::uint8_t kind = port_.zz_rddv();
  if (kind == kProbeEmpty) return {1, "Slot empty"};
  if (kind != kProbeFlash) return {1, "Not a Flash Memcart"};

  port_.zz_cmr();
  port_.zz_pset(3);
  select_slot();
  const std::uint8_t maker = identifier(0);
  const std::uint8_t device = identifier(1);
  const FlashChip* chip = find_chip(maker, device);
  if (chip == nullptr) return {1, "Not a known Flash type"};
  const bool two_chips = identifier(chip->size + 1) == device;
  const std::uint32_t capacity = chip->size * (two_chips ? 2u : 1u);

  CC_FEND();
  if (ZZL_PKEND > capacity) return {1, "Pack too small"};

  CC_PRINT("Zeroing");
  select_slot();
  zz_.st.zzl_wadd = 0;
  zz_.zz_radd(0);
  for (std::uint32_t a = 0; a < capacity; ++a) {
    if (ZZ_WFLASH(0x00) != 0) break;  // erasing goes on all the same
    FL_NEXTADDR();
  }

  CC_PRINT("\r\nErasing");
  select_slot();
  zz_.st.zzl_wadd = 0;
  zz_.zz_radd(0);
  bool erased = false;
  for (int pulse = 0; pulse < kErasePulses && !erased; ++pulse) {
    port_.zz_wrdv(kErase);
    port_.zz_wrdv(kErase);
    port_.zz_wmms(kErasePulseMs);
    port_.zz_wrdv(kEraseVerify);
    // Walk on while the bytes read erased; the next pulse starts where a
    // byte does not.
    while (port_.zz_rddv() == 0xFF) {
      FL_NEXTADDR();
      if (zz_.st.zzl_wadd >= capacity) {
        erased = true;
        break;
      }
    }
  }
  if (!erased) return {1, "Erase fail"};

  CC_PRINT("\r\nWriting");
  select_slot();
  zz_.st.zzl_wadd = 0;
  zz_.zz_radd(0);
  std::memcpy(CCT_BUFF, image_.data(), kPiece);
  build_flash_header(capacity);
  if (FL_WHED() != 0) return {1, "Write Fail"};
  return {0, "GOOD"};
}

}  // namespace mc::flash
