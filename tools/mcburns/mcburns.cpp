// SPDX-License-Identifier: GPL-2.0-or-later
// MCBURNS: the make tool.
#include "tools/mcburns/mcburns.h"

#include <algorithm>

#include "pack/geometry.h"
#include "pack/pack.h"
#include "pack/slots.h"

namespace mc {

namespace {

constexpr const char* kFlags = "W*,M!,S*,T!,P*,L*,B*,E!";
constexpr const char* kExtension = ".MCI";

// Where the written address is shown unless -s gives a position.
constexpr std::uint16_t kAddressCol = 47, kAddressRow = 12;

// Header flag bits a target decides: EPROM or RAM, paged or linear.
constexpr std::uint8_t kTargetFlags = HF_EPROM | HF_PAGED;

// A decimal number from the leading digits of text. False when there are
// none or the number passes 16 bits.
bool leading_decimal(const char* text, std::uint16_t& value) {
  std::uint32_t v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<std::uint32_t>(*p - '0');
    if (v > 0xFFFF) return false;
  }
  if (p == text) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

Mcburns::Mcburns(Frame& f, PackAccess& zz) : f_(f), zz_(zz), image_(f) {
  arg_w.argp = argv_w;
  arg_p.argp = argv_p;
  arg_b.argp = argv_b;
  arg_pos.argp = argv_pos;
  f_.logged_slots = 0x1FE;
}

const char* Mcburns::flag_list() const { return kFlags; }

int Mcburns::check_flags(int result) {
  if (positional() == nullptr) result = f_.no_file_name();
  if (f_.ut_flags(kAddressCol, kAddressRow, nullptr, &arg_p) != 0) result = R_BPARM;

  bsize_i = -1;
  if (const char* b = argv_b[0]; b != nullptr) {
    std::uint16_t v = 0;
    if (!leading_decimal(b, v) || !pack_size_option_ok(v)) {
      result = f_.refuse_flag('B', b);
    } else {
      bsize_i = static_cast<std::int16_t>(v);
    }
  }

  // Only a leading X selects hexadecimal; anything else is read as the
  // decimal number of its leading digits, so 0X3 is 0.
  wmask = 0xFF;
  if (const char* w = argv_w[0]; w != nullptr) {
    std::uint16_t v = 0;
    bool ok = false;
    if (w[0] == 'X') {
      const char* cursor = w + 1;
      ok = k_stog(cursor, v, 16) == 0 && cursor != w + 1;
    } else {
      ok = leading_decimal(w, v);
    }
    if (!ok || v > 0xFF) {
      result = f_.refuse_flag('W', w);
    } else {
      wmask = static_cast<std::uint8_t>(v);
    }
  }
  return result;
}

int Mcburns::after_work(int result) {
  image_.close();
  return result;
}

std::uint8_t Mcburns::selection() const {
  const std::int16_t wsel = zz_.st.zzi_wsel;
  return static_cast<std::uint8_t>(wsel & 0xFF);
}

void Mcburns::mb_fname() {
  mb_badname = false;
  mb_nomore = false;
  if (f_.ut_gfnam(fnbuf, argv_pos[0], mb_seq, kExtension) != 0) {
    mb_badname = true;
  } else if (f_.ut_fxst(fnbuf) != 0) {
    mb_nomore = true;
  }
}

int Mcburns::mb_rdhdr() {
  if (mb_badname) return R_BFNAM;
  f_._fname = fnbuf;
  return image_.load(fnbuf, mb_hed.data());
}

int Mcburns::mb_make() {
  mb_seq = 0;
  mb_fname();
  if (int rc = mb_rdhdr(); rc != R_GOOD) return rc;

  auto& pk = zz_.st.zzs_pk;
  for (;;) {
    zz_.zz_gtst();
    if ((zz_.st.zzu_stat & 0xF000) == 0) return R_NOCOP;
    zz_.zz_poff();
    zz_.zz_rtyp(0x80);

    const int r = mb_chkpks();
    if (r == R_BREAK) return R_GOOD;
    if (r == R_NOCOP) return R_NOCOP;

    // Only the packs the check let through are written: good ones, and
    // with -e those too small for the image.
    std::uint8_t writable = 0;
    for (int slot : copier_slots()) {
      const SlotRecord& rec = slot_record(pk, slot);
      mb_saved[slot_index(slot)] = rec.res;
      mb_kind[slot_index(slot)] = {rec.hed[0], rec.hed[1]};
      if (rec.res == R_GOOD || (rec.res == R_TSMAL && eflag_i != 0)) writable |= slot_bit(slot);
    }
    std::uint8_t pending = selection() & writable;
    mb_failed = 0xFF;
    mb_written = 0;

    for (int j : copier_slots()) {
      if (!has_slot(pending, j)) continue;
      std::uint8_t sel = slot_bit(j);
      if (mflag_i == 0) {
        // The later packs of the same flags and size go with this one, as
        // the check found them: each write selects its group anew, which
        // leaves every slot record with the flag byte of a selection, so
        // the records no longer tell one kind from another.
        const auto& ref = mb_kind[slot_index(j)];
        for (int k : copier_slots(j + 1)) {
          if (has_slot(pending, k) && mb_kind[slot_index(k)] == ref) sel |= slot_bit(k);
        }
      }
      pending = static_cast<std::uint8_t>(pending & ~sel);

      if (mb_badname) return R_BFNAM;
      if (mb_nomore) break;
      if (mflag_i != 0 && mb_seq > 0) {
        image_.close();
        if (int rc = mb_rdhdr(); rc != R_GOOD) return rc;
      }
      if (int rc = mb_write(sel); rc != R_GOOD) return rc;
      if (mflag_i != 0) {
        if (slot_record(pk, j).res == R_GOOD) {
          ++mb_seq;
          mb_fname();
        } else {
          f_.ut_bell();  // the same image goes to the next pack
        }
      }
    }

    for (int slot : copier_slots()) {
      if (has_slot(mb_written, slot)) slot_record(pk, slot).hed = mb_given[slot_index(slot)];
      const std::int16_t saved = mb_saved[slot_index(slot)];
      slot_record(pk, slot).res = saved != R_GOOD             ? saved
                                  : has_slot(mb_failed, slot) ? std::int16_t{R_FVERY}
                                                              : std::int16_t{R_GOOD};
    }
    f_.slots_finished();
    f_.save_batch();
    f_.ut_dsppk(tflag_i);
    f_.ut_sclep(10);
    f_.ut_disp(1, "FINISHED WRITING TO PAK(S)\n\n\r");
    zz_.zz_poff();

    if (mb_nomore) {
      f_.ut_disp(1, "NO MORE PAK IMAGES FOUND\n\r");
      return R_GOOD;
    }
    if (f_.ut_preskey() != 0 || f_.silent()) break;
  }
  zz_.zz_poff();
  return R_GOOD;
}

int Mcburns::mb_chkpks() {
  int status = R_GOOD;
  f_.ut_sclep(6);

  for (;;) {
    mb_prompt(status);
    zz_.zz_poff();
    if (f_.ut_preskey() != 0) return R_BREAK;
    // The slot table is this batch's from here on.
    f_.slots_begin();

    f_.ut_sclep(6);
    f_.ut_disp(1, "%pSIZING MEMCART(S)\n\n\r", 0, 10);
    if (mb_size() != R_GOOD) return R_NOCOP;
    status = mb_fits();
    if (status == R_GOOD) status = mb_group();
    if (status == R_GOOD) status = mb_census();

    f_.ut_sclrl(10, 2);
    // In silence mode nobody can change the packs: the writing goes ahead
    // with what the check let through.
    if (status == R_GOOD || f_.silent()) return R_GOOD;
  }
}

void Mcburns::mb_prompt(int status) {
  switch (status) {
    case R_GOOD:
      f_.ut_disp(1, "%pINSERT MEMCART(S)\n\r", 0, 10);
      break;
    case R_NPRES:
      f_.ut_disp(1, "%pNO PAKS PRESENT - INSERT MEMCART(S)\n\r", 0, 10);
      break;
    case R_NSAME:
      f_.ut_disp(1, "%pPAKS ARE NOT ALL THE SAME SIZE/TYPE - CHECK MEMCARTS\n\r", 0, 10);
      break;
    case R_TSMAL:
      f_.ut_disp(1, "%pPAK(S) TOO SMALL - REPLACE MEMCART(S)\n\r", 0, 10);
      break;
    case R_NSIZE:
      f_.ut_disp(1, "%pNOT ALL PAK(S) ARE SPECIFIED SIZE - REPLACE MEMCART(S)\n\r", 0, 10);
      break;
    default:
      f_.ut_disp(1, "%pREPLACE/REMOVE BAD MEMCART(S)\n\r", 0, 10);
      break;
  }
}

int Mcburns::mb_size() {
  zz_.zz_gtst();
  if ((zz_.st.zzu_stat & 0xF000) == 0) return R_NOCOP;
  zz_.zz_wsel(wmask);
  mark_unasked_empty(zz_.st.zzs_pk, wmask);
  zz_.zz_size(0);
  return R_GOOD;
}

int Mcburns::mb_fits() {
  // Each pack must hold the image, and be of the size -b asks for.
  const std::int32_t image_length = static_cast<std::int32_t>(length());
  int status = R_GOOD;
  for (int slot : copier_slots()) {
    SlotRecord& r = slot_record(zz_.st.zzs_pk, slot);
    if (r.res != R_GOOD) continue;
    if (static_cast<std::int32_t>(pack_bytes(r.hed[1])) < image_length) {
      r.res = R_TSMAL;
      if (eflag_i == 0) status = R_TSMAL;
    } else if (wrong_pack_size(r.hed[1], bsize_i)) {
      r.res = R_NSIZE;
      status = R_NSIZE;
    }
  }
  return status;
}

int Mcburns::mb_group() {
  auto& pk = zz_.st.zzs_pk;
  if (bsize_i == 0) {
    // Mixed packs: every good pack is a target, whatever its kind.
    const std::uint8_t good = slots_with(pk, R_GOOD);
    zz_.st.zzi_wsel = good != 0 ? static_cast<std::int16_t>(good) : std::int16_t{-1};
    return R_GOOD;
  }
  const std::uint8_t sel = selection();
  const SlotRecord* ref = nullptr;
  int status = R_GOOD;
  for (int slot : copier_slots()) {
    const SlotRecord& r = slot_record(pk, slot);
    if (r.res != R_GOOD || !has_slot(sel, slot)) continue;
    if (ref == nullptr) {
      ref = &r;
    } else if (r.hed[0] != ref->hed[0] || r.hed[1] != ref->hed[1]) {
      status = R_NSAME;
    }
  }
  return status;
}

int Mcburns::mb_census() {
  const SlotCensus c = slot_census(zz_.st.zzs_pk);
  int status = R_GOOD;
  if (c.bad > 0 && eflag_i == 0) status = R_BADPACKS;
  if (c.all_empty()) {
    status = R_NPRES;
  } else if (eflag_i != 0 && c.good == 0) {
    status = R_BADPACKS;
  }
  f_.ut_dsppk(tflag_i);
  return status;
}

int Mcburns::mb_write(std::uint8_t sel) {
  auto& pk = zz_.st.zzs_pk;
  f_.ut_sclrl(10, 2);
  const int first = lowest_slot(sel);
  const std::array<std::uint8_t, 2> target = mb_kind[slot_index(first)];
  zz_.zz_poff();
  zz_.zz_wsel(sel);

  f_.ut_disp(1, "%pREADING FROM %s\n\n\r", 0, 10, fit_name(fnbuf, 80 - 13).c_str());
  if (mflag_i != 0) {
    f_.ut_disp(1, "WRITING TO PAK %d    AT ADDRESS 00000  (OF %05lX)", first, length());
  } else {
    f_.ut_disp(1, "WRITING TO PAK(S)   AT ADDRESS 00000  (OF %05lX)", length());
  }
  f_.address_of = length();

  // The sizing again gives fresh flag and size bytes. A pack whose size
  // or kind now reads otherwise than in the check (a contact or a read
  // that fails) cannot be trusted with the header made for the group: it
  // fails, and the header is made from what the check found.
  zz_.zz_size(0);
  for (int slot : copier_slots()) {
    SlotRecord& r = slot_record(pk, slot);
    if (has_slot(sel, slot) && r.res == R_GOOD &&
        (((r.hed[0] ^ target[0]) & kTargetFlags) != 0 || r.hed[1] != target[1])) {
      r.res = R_FVERY;
    }
  }

  // The image's header, made the targets': their size byte, their EPROM
  // and paging bits, and a checksum over the result.
  header_ = mb_hed;
  header_[0] = static_cast<std::uint8_t>((header_[0] & ~kTargetFlags) | (target[0] & kTargetFlags));
  header_[1] = target[1];
  const std::uint16_t sum = header_checksum(header_.data());
  header_[8] = static_cast<std::uint8_t>(sum >> 8);
  header_[9] = static_cast<std::uint8_t>(sum & 0xFF);
  for (int slot : copier_slots()) {
    if (!has_slot(sel, slot)) continue;
    slot_record(pk, slot).hed = header_;
    mb_given[slot_index(slot)] = header_;
    mb_written |= slot_bit(slot);
  }

  zz_.zz_wadd(0);
  zz_.zz_writ(header_.data(), MCI_HEADER, Progress{});
  zz_.zz_wadd(0);
  zz_.zz_vcpy(2, MCI_HEADER, header_.data());

  zz_.zz_wadd(PACK_DATA_START);
  if (image_.seek_data() != R_GOOD) return R_FRFIL;

  mb_sum = 0;
  for (std::uint32_t remaining = length() - MCI_HEADER; remaining != 0;) {
    const std::uint32_t n = std::min(remaining, MCI_CHUNK);
    if (mb_blk(n) != R_GOOD) break;
    remaining -= n;
  }
  mb_verf();
  return R_GOOD;
}

int Mcburns::mb_blk(std::uint32_t n) {
  if (image_.read_data(buf_.data(), n) != R_GOOD) return R_FRFIL;
  for (std::uint32_t i = 0; i < n; ++i) mb_sum = static_cast<std::uint16_t>(mb_sum + buf_[i]);
  zz_.zz_writ(buf_.data(), static_cast<std::uint16_t>(n),
              [this](std::uint32_t address, std::uint16_t) { mb_disp(address); });

  // Packs that failed get nothing more; when none is left, writing stops.
  std::uint8_t sel = selection();
  for (int slot : copier_slots()) {
    if (slot_record(zz_.st.zzs_pk, slot).res != R_GOOD) sel &= all_slots_but(slot);
  }
  if (zz_.st.zzi_wsel == -1 || sel == 0) {
    zz_.clear_write_selection();
    return R_FWRIT;
  }
  zz_.st.zzi_wsel = sel;
  return R_GOOD;
}

void Mcburns::mb_verf() {
  zz_.zz_wadd(PACK_DATA_START);
  zz_.zz_vcpy(3, length() - MCI_HEADER, nullptr, mb_sum);
  for (int slot : copier_slots()) {
    if (slot_record(zz_.st.zzs_pk, slot).res == R_GOOD) mb_failed &= all_slots_but(slot);
  }
}

void Mcburns::mb_disp(std::uint32_t address) { f_.show_address(address); }

int Mcburns::mb_log() {
  if (int rc = f_.ut_opnlog(".MBL"); rc != 0) return rc;
  for (int slot : copier_slots()) {
    if (int rc = f_.log_slot_header(slot, slot_record(zz_.st.zzs_pk, slot)); rc != 0) {
      f_.ut_fcls(f_.plogf);
      return rc;
    }
  }
  return f_.ut_clslog();
}

void Mcburns::mb_help() {
  f_.ut_disp(0, "%p", 0, 3);
  f_.show_usage_line("Options");
  static constexpr const char* kHead[] = {
      "Take the named memcart image file (extension of .mci assumed) and download it to\n\r",
      "all occupied copier slots.\n\n\r",
      "[ -b<nnn>]%7fOnly blow paks of size nnn (8,16,32,64,128).\n\r",
      "%17fIf nnn=0 then blow to mixed paks.\n\r",
      "[ -e]%12fOveride errors in initial testing.\n\r",
      "[ -l<name>]      Create log file <name>.MBL\n\r",
      "[ -m]%12fInstead of blowing the image file to all paks, a sequence of\n\r",
      "%17fimage files will be written to the paks by slot order.\n\r",
      "[ -w<nnn>]%7fOnly blow paks for which a 1 appears in 8 bit mask nnn.\n\r",
      "[ -w<xnn>]%7fOnly blow paks for which a 1 appears in hex 8 bit mask nn.\n\r",
  };
  for (const char* line : kHead) f_.ut_disp(0, line);
  f_.show_port_usage();
  static constexpr const char* kTail[] = {
      "[ -s[<cc,rr>]]   Silence mode - do not display information to the screen, unless\n\r",
      "%17fscreen coordinate <cc,rr> is supplied where the pak address\n\r",
      "%17fonly will be displayed.\n\r",
      "[ -t]%12fTechnical mode - display pack status in technical format.\n\r",
  };
  for (const char* line : kTail) f_.ut_disp(0, line);
}

int mcburns_main(Frame& f, PackAccess& zz, int argc, char** argv) {
  Mcburns tool(f, zz);
  return run_tool(f, zz, tool, argc, argv);
}

}  // namespace mc
