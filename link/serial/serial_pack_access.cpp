// SPDX-License-Identifier: GPL-2.0-or-later
// The pack operations as copier commands.
#include "link/serial/serial_pack_access.h"

#include <algorithm>
#include <cstring>

#include "pack/slots.h"

namespace mc {

namespace {

// Turns pack operations into copier commands: each one fills cmd(), sends it through xchg and
// reads the answer from rep(), while st holds the selections, addresses and per-slot verdicts that
// the next operation relies on. Reading needs zz_rsel first. For writing, zz_wsel only notes a
// tentative mask; zz_wlon or zz_size then turns it into zzi_wsel, which zz_wadd, zz_writ and
// zz_vcpy test. In both selections -1 means none, while a zzi_wsel of 0 means the internal RAM,
// whose record sits at index 9.
constexpr std::int16_t kInternalRam = 9;
// Slot records in replies: a status byte and the 10 header bytes, for
// slots 1 to 9, from reply byte 1 on.
constexpr std::uint16_t kRecord = 11;
// 1 + 9 * 11 = 100 bytes, the shortest reply in which slot 9's record is complete.
constexpr std::uint16_t kRecords = 1 + 9 * kRecord;
// A status byte with bit 7 set is an error in a log-on reply.
constexpr std::uint8_t kStatusError = 0x80;

const std::uint8_t* slot_record(const std::uint8_t* reply, int slot) {
  // Slot 1's record starts at reply byte 1 and slot 9's at 1 + 8 * 11 = 89.
  return reply + 1 + (slot - 1) * kRecord;
}

}  // namespace

std::int16_t zz_serr(std::uint8_t status) {
  // The byte is read as signed before the shift by 80: 0x9C is -100 and gives -20. Zero is tested
  // first, or it would come out as 80.
  const auto s = static_cast<std::int8_t>(status);
  if (s == 0) return R_GOOD;
  return static_cast<std::int16_t>(s + 80);
}

// High byte first, so 0x012345 goes out as 01 23 45; bits above the 24th are dropped.
void SerialPackAccess::put24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}

// n counts the command bytes without the two-byte length that the link puts in front. A reply
// shorter than needs fails like a lost one, so after a 0 the caller may index rep() up to needs -
// 1.
int SerialPackAccess::xchg(std::uint16_t n, std::uint16_t needs) {
  if (exchange_.zz_xchg(n) != 0) return 1;
  return exchange_.reply_length() < needs ? 1 : 0;
}

// ------------------------------------------------------------- connection

int SerialPackAccess::zz_port(const char* port) {
  port_ = port;
  // Ports count from 1 and units from 0: "1" gives TTY:0. A null or empty port also gives unit 0.
  const char digit = (port != nullptr && port[0] != '\0') ? static_cast<char>(port[0] - 1) : '0';
  return exchange_.open(digit) == 0 ? 0 : 1;
}

void SerialPackAccess::leave_safe() {
  if (exchange_.is_open()) zz_poff();
}

bool SerialPackAccess::powered() const {
  return exchange_.is_open() && (st.zzi_rsel != -1 || st.zzi_wsel != -1);
}

// ---------------------------------------------------- selection and reading

void SerialPackAccess::zz_poff() {
  cmd()[0] = ZS_POFF;
  xchg(1);
  // Both selections are dropped whatever the exchange returned, so zz_read and zz_writ refuse
  // until a new selection is made.
  st.zzi_rsel = -1;
  st.zzi_wsel = -1;
}

void SerialPackAccess::zz_rtyp(std::uint16_t type) {
  st.zzi_rtyp = type;
  cmd()[0] = ZS_RTYP;
  cmd()[1] = static_cast<std::uint8_t>(type);
  xchg(2);
}

int SerialPackAccess::zz_rsel(std::int16_t slot) {
  if (slot < 0 || slot > 8) slot = kInternalRam;
  st.zzi_rsel = slot;
  cmd()[0] = ZS_RSEL;
  cmd()[1] = static_cast<std::uint8_t>(slot);
  SlotRecord& r = st.zzs_pk[static_cast<std::size_t>(slot)];
  // Twelve bytes: the status, a byte whose low four bits give the pack type, and the 10 header
  // bytes.
  if (xchg(2, 12) != 0) {
    // No verdict came: the record must not keep an earlier one, which the
    // tools would take for this pack's.
    r.res = R_NOCOP;
    return 1;
  }
  std::memcpy(r.hed.data(), rep() + 2, r.hed.size());
  r.res = zz_serr(rep()[0]);
  // Only when the type was asked from the header is it replaced by a concrete one; the paged and
  // EPROM bits count inverted, a clear bit adding PT_LINEAR or PT_RAM.
  if ((st.zzi_rtyp & PT_HEADER) != 0 && r.res == R_GOOD) {
    std::uint16_t type = static_cast<std::uint16_t>(PT_HEADER + (rep()[1] & 0x0F) + 1);
    if ((r.hed[0] & HF_PAGED) == 0) type |= PT_LINEAR;
    if ((r.hed[0] & HF_EPROM) == 0) type |= PT_RAM;
    st.zzi_rtyp = type;
  }
  // This is a further exchange and brings a reply of its own, so everything needed from rep() has
  // to be taken before it.
  if (r.res != R_NPRES) zz_radd(0);
  return r.res != R_GOOD ? 1 : 0;
}

void SerialPackAccess::zz_radd(std::uint32_t address) {
  // The address is recorded before the exchange and whatever its result; zz_skip and zz_vcpy
  // compute from this copy.
  st.zzl_radd = address;
  cmd()[0] = ZS_RADD;
  put24(cmd() + 1, address);
  xchg(4);
}

int SerialPackAccess::zz_read(std::uint8_t* buf, std::uint16_t n) {
  if (st.zzi_rsel == -1) return 1;
  // The copier sends at most a block at a time.
  for (std::uint16_t done = 0; done < n;) {
    const std::uint16_t k = std::min<std::uint16_t>(kBlock, static_cast<std::uint16_t>(n - done));
    cmd()[0] = ZS_READ;
    put24(cmd() + 1, k);
    // The data follows a status byte and a 24-bit count, hence 4 + k.
    if (xchg(4, static_cast<std::uint16_t>(4 + k)) != 0) return 1;
    const std::uint32_t count = (static_cast<std::uint32_t>(rep()[1]) << 16) |
                                (static_cast<std::uint32_t>(rep()[2]) << 8) | rep()[3];
    if (count != k) return 1;
    std::memcpy(buf + done, rep() + 4, k);
    // Advances block by block without a new ZS_RADD. After a failure midway, buf holds the earlier
    // blocks and the address stands just behind them.
    st.zzl_radd += k;
    done = static_cast<std::uint16_t>(done + k);
  }
  return 0;
}

int SerialPackAccess::zz_skip(std::uint16_t n) {
  zz_radd(st.zzl_radd + n);
  return 0;
}

void SerialPackAccess::zz_gtst() {
  cmd()[0] = ZS_STAT;
  // The status word is taken only if the upper half of reply byte 1 is 1. Bytes 3 and 4 hold it
  // high byte first: 01 02 gives 258. Otherwise it reads 0.
  if (xchg(1, 5) == 0 && (rep()[1] >> 4) == 1) {
    st.zzu_stat = static_cast<std::uint16_t>(rep()[3] * 256 + rep()[4]);
  } else {
    st.zzu_stat = 0;
  }
}

// ------------------------------------------------ target selection, sizing

void SerialPackAccess::zz_wsel(std::uint16_t mask) {
  cmd()[0] = ZS_WSEL;
  cmd()[1] = static_cast<std::uint8_t>(mask);
  xchg(2);
  // Kept apart from zzi_wsel, which this method leaves alone: the mask is what was asked for, not
  // yet what can be written. Bit 0 stands for slot 1.
  st.zzi_wtmp = mask;
  mark_write_selection(st.zzs_pk, mask);
}

int SerialPackAccess::zz_wlon(std::uint16_t type) {
  cmd()[0] = ZS_WLON;
  cmd()[1] = static_cast<std::uint8_t>(type);
  if (xchg(2, kRecords) != 0) return 1;
  bool failed = false;
  for (int slot = 1; slot <= 9; ++slot) {
    if ((st.zzi_wtmp & (1u << (slot - 1))) == 0) continue;
    const std::uint8_t* rec = slot_record(rep(), slot);
    SlotRecord& r = st.zzs_pk[static_cast<std::size_t>(slot)];
    std::memcpy(r.hed.data(), rec + 1, r.hed.size());
    // Unlike in zz_size, a non-zero status with bit 7 clear still counts as good here.
    r.res = (rec[0] & kStatusError) != 0 ? zz_serr(rec[0]) : std::int16_t{R_GOOD};
    // An absent pack does not fail the log-on; the remaining targets can still be used.
    if (r.res != R_GOOD && r.res != R_NPRES) failed = true;
  }
  // With an empty mask the loop above touched no record, so the answer rests on the verdict the
  // internal RAM already had.
  if (st.zzi_wtmp == 0) return st.zzs_pk[kInternalRam].res != R_GOOD ? 1 : 0;
  if (failed) return 1;
  return zz_csam(type);
}

int SerialPackAccess::zz_csam(std::uint16_t type) {
  std::uint16_t mask = 0;
  const SlotRecord* reference = nullptr;
  // On failure zzi_wsel and zzi_wtyp keep their former values.
  if (!pk_alike_targets(st, mask, reference)) return 1;
  st.zzi_wsel = static_cast<std::int16_t>(mask);
  st.zzi_wtyp =
      (type & PT_HEADER) != 0 ? write_type_from_header(reference->hed[0], reference->hed[1]) : type;
  return 0;
}

int SerialPackAccess::zz_size(std::uint16_t flag) {
  cmd()[0] = ZS_SIZE;
  cmd()[1] = static_cast<std::uint8_t>(flag);
  if (xchg(2, kRecords) != 0) return 1;
  for (int slot = 1; slot <= 9; ++slot) {
    SlotRecord& r = st.zzs_pk[static_cast<std::size_t>(slot)];
    // Slots already ruled out keep their verdict; sizing can only take good ones out, never bring
    // one back.
    if (r.res != R_GOOD) continue;
    const std::uint8_t* rec = slot_record(rep(), slot);
    // Only the first two header bytes are refreshed; the other eight stay as the log-on left them.
    r.hed[0] = rec[1];
    r.hed[1] = rec[2];
    const std::int16_t v = zz_serr(rec[0]);
    // Blank packs are good targets; only these verdicts keep a pack out.
    const bool keeps = v == R_NPRES || v == R_NBLNK || v == R_FWRIT || v == R_NOSEL || v == R_BSTRC;
    r.res = keeps ? v : std::int16_t{R_GOOD};
  }
  if (st.zzi_wtmp == 0) {
    const SlotRecord& ram = st.zzs_pk[kInternalRam];
    if (ram.res == R_NPRES) return 1;
    // A RAM of the segmented size is written as that size, any other as
    // the internal RAM's 256 KiB.
    const PackGeometry* g = geometry_of_size_byte(ram.hed[1]);
    st.zzi_wtyp = g != nullptr && g->segmented ? static_cast<std::uint16_t>(PT_RAM | g->index)
                                               : kInternalRamType;
    st.zzi_wsel = 0;
    return 0;
  }
  return zz_csam(PT_HEADER) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- writing

void SerialPackAccess::zz_wadd(std::uint32_t address) {
  st.zzl_wadd = address;
  // Without a target the address is only remembered, and no command goes out.
  if (st.zzi_wsel == -1) return;
  cmd()[0] = ZS_WADD;
  put24(cmd() + 1, address);
  xchg(4);
}

void SerialPackAccess::zz_wtyp(std::uint16_t type) { st.zzi_wtyp = type; }

int SerialPackAccess::zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) {
  int result = 0;
  // Follows zzl_wadd until the first failed block, then stands still: if the third block fails, it
  // marks the end of the second, although zzl_wadd goes on.
  confirmed_ = st.zzl_wadd;
  for (std::uint16_t done = 0; done < n;) {
    // Tested before each block, so a selection dropped while rout runs ends the write.
    if (st.zzi_wsel == -1) return 1;
    const std::uint16_t k = std::min<std::uint16_t>(kBlock, static_cast<std::uint16_t>(n - done));
    cmd()[0] = ZS_WRIT;
    put24(cmd() + 1, k);
    std::memcpy(cmd() + 4, buf + done, k);
    const bool exchanged = xchg(static_cast<std::uint16_t>(k + 4), 2) == 0;
    if (!exchanged || rep()[0] != 0) {
      // A failure does not end the loop: later blocks are still sent for the slots that remain
      // good, and the result stays 1.
      result = 1;
      if (st.zzi_wsel == 0) {
        st.zzs_pk[kInternalRam].res = R_FWRIT;
      } else {
        // After a failed exchange no slot counts as written.
        const std::uint8_t written = exchanged ? rep()[1] : 0;
        for (int slot : copier_slots()) {
          SlotRecord& r = slot_record(st.zzs_pk, slot);
          // Only good slots are downgraded, so an earlier error is not overwritten.
          if (r.res == R_GOOD && !has_slot(written, slot)) r.res = R_FWRIT;
        }
      }
    }
    done = static_cast<std::uint16_t>(done + k);
    st.zzl_wadd += k;
    if (result == 0) confirmed_ = st.zzl_wadd;
    if (rout) rout(st.zzl_wadd, 0);
  }
  return result;
}

// ------------------------------------------------------- copy and verify

int SerialPackAccess::zz_pcpy(std::uint32_t n, const Progress& /*rout*/) {
  if (st.zzi_rsel == -1) return R_NOSEL;
  cmd()[0] = ZS_PCPY;
  put24(cmd() + 1, n);
  if (xchg(4) != 0) return R_FWRIT;
  // Sets the read position explicitly to the end of the copied range, in st and in the copier.
  zz_radd(st.zzl_radd + n);
  return 0;
}

int SerialPackAccess::zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf,
                              std::uint16_t sum) {
  const std::uint32_t wadd = st.zzl_wadd;
  const std::uint32_t radd = st.zzl_radd;
  bool sent = false;
  // Stays 0 if nothing is compared or the exchange fails, so the slots still good are then marked
  // R_FVERY.
  std::uint8_t pass = 0;
  if (st.zzi_wsel != -1) {
    if (mode == 0 || mode == 1) {
      if (st.zzi_rsel != -1) {
        cmd()[0] = ZS_VPAK;
        cmd()[1] = static_cast<std::uint8_t>(mode);
        put24(cmd() + 2, n);
        sent = true;
        pass = xchg(5, 2) == 0 ? rep()[1] : 0;
      }
    } else if (mode == 2) {
      for (std::uint32_t done = 0; done < n;) {
        const std::uint16_t k =
            static_cast<std::uint16_t>(std::min<std::uint32_t>(kBlock, n - done));
        cmd()[0] = ZS_VDAT;
        cmd()[1] = 0;
        put24(cmd() + 2, k);
        std::memcpy(cmd() + 5, buf + done, k);
        sent = true;
        pass = xchg(static_cast<std::uint16_t>(k + 5), 2) == 0 ? rep()[1] : 0;
        done += k;
      }
    } else {
      cmd()[0] = ZS_VDAT;
      cmd()[1] = 1;
      // Here no data is sent, only the length and the 16-bit sum, high byte first.
      put24(cmd() + 2, n);
      cmd()[5] = static_cast<std::uint8_t>(sum >> 8);
      cmd()[6] = static_cast<std::uint8_t>(sum);
      sent = true;
      pass = xchg(7, 2) == 0 ? rep()[1] : 0;
    }
  }
  if (st.zzi_wsel == 0) {
    st.zzs_pk[kInternalRam].res = (pass & 1) != 0 ? R_GOOD : R_FVERY;
  } else {
    for (int slot : copier_slots()) {
      SlotRecord& r = slot_record(st.zzs_pk, slot);
      if (r.res == R_GOOD && !has_slot(pass, slot)) r.res = R_FVERY;
    }
  }
  // The comparison moved the copier's positions; nothing moved them when
  // nothing was compared.
  if (sent) {
    zz_wadd(wadd);
    zz_radd(radd);
  }
  // The return value says nothing about the comparison; callers must look at the slot records.
  return 0;
}

// ---------------------------------------------------------------- display

void SerialPackAccess::zz_disp(const char* text) {
  const std::size_t l = std::min<std::size_t>(std::strlen(text), 32);
  cmd()[0] = ZS_DISP;
  // The length byte includes the 0x0C in front of the text: five characters give 6, in a command
  // of 8 bytes. Text beyond 32 characters is cut off.
  cmd()[1] = static_cast<std::uint8_t>(l + 1);
  cmd()[2] = 0x0C;
  std::memcpy(cmd() + 3, text, l);
  xchg(static_cast<std::uint16_t>(l + 3));
}

}  // namespace mc
