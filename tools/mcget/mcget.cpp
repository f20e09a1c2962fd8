// SPDX-License-Identifier: GPL-2.0-or-later
// MCGET: the extract tool.
#include "tools/mcget/mcget.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "pack/pack.h"
#include "pack/slots.h"

namespace mc {

namespace {

constexpr const char* kFlags = "W*,C!,A!,S*,T!,F*,E!,V!,L*,P*,X!,D!";
constexpr const char* kExtension = ".MCT";

constexpr std::uint16_t kModeCreate = M_TEXT | M_WRITE | M_CREATE;  // 0x122
constexpr std::uint16_t kModeAppend = M_TEXT | M_WRITE | M_APPEND;  // 0x123

}  // namespace

Mcget::Mcget(Frame& f, PackAccess& zz) : f_(f), zz_(zz) {
  arg_w.argp = argv_w;
  arg_f.argp = argv_f;
  arg_p.argp = argv_p;
  arg_pos.argp = argv_pos;
  f_.logged_slots = 0x1FE;
  f_.slot_counts = reccnt.data();
}

Mcget::~Mcget() {
  // A run cut short (a break) may leave the output file open.
  f_.ut_fcls(mg_fp);
}

const char* Mcget::flag_list() const { return kFlags; }

int Mcget::check_flags(int result) {
  if (positional() == nullptr && xflag_i == 0) result = f_.no_file_name();
  if (f_.ut_flags(48, 12, &arg_f, &arg_p) != 0) result = R_BPARM;
  if (f_.parse_slot_mask(arg_w, wmask) != 0) result = R_BPARM;
  return result;
}

int Mcget::work() {
  pfname = positional();
  return mg_extract();
}

int Mcget::after_work(int result) {
  const int rc = close_output();
  return result == 0 ? rc : result;
}

int Mcget::mg_extract() {
  pfnb = fnbuf;
  fnum_i = 0;
  for (;;) {
    zz_.zz_gtst();
    if (zz_.st.zzu_stat < 0x1000) return R_NOCOP;
    if (xflag_i != 0) return 0;  // -x: the copier is present

    f_.ut_sclep(6);
    int result = 0;
    for (;;) {
      f_.ut_spos(0, 10);
      zz_.zz_poff();
      if (result == 0) {
        f_.ut_disp(1, "INSERT MEMCART(S)\n\r");
      } else if (result == R_NPRES) {
        f_.ut_disp(1, "NO PAKS PRESENT - INSERT MEMCART(S)\n\r");
      } else {
        f_.ut_disp(1, "REPLACE/REMOVE BAD MEMCART(S)\n\r");
      }
      if (f_.ut_preskey() != 0) return 0;

      f_.ut_sclep(6);
      f_.ut_disp(1, "%pVALIDATING MEMCART(S)\n\n\r", 0, 10);
      f_.slots_begin();
      result = mg_chkpks();
      if (result == 0) break;
      // Without -v a name that cannot be completed is no matter of the
      // packs: it ends the run as the extraction would. With -v it is
      // part of the test, and the test asks again like for any failure.
      if (result == R_BFNAM && vflag_i == 0) return result;
      f_.ut_sclrl(10, 2);
      if (f_.silent()) return result;
    }

    zz_.zz_poff();
    if (int rc = mg_flrdwt(); rc != 0) return rc;

    zz_.zz_poff();
    f_.ut_sclrl(10, 4);
    f_.ut_dsppk(tflag_i);
    f_.ut_disp(1, "%pFINISHED READING FROM PAK(S)\n\n\r", 0, 10);
    if (f_.ut_preskey() != 0 || f_.silent()) return 0;
  }
}

int Mcget::mg_chkpks() {
  zz_.zz_rtyp(0x80);
  int empty = 0;
  int bad = 0;
  if (form_fn() != 0) return R_BFNAM;

  for (int slot : copier_slots()) {
    SlotRecord& r = slot_record(zz_.st.zzs_pk, slot);
    if (has_slot(wmask, slot)) {
      zz_.zz_rsel(static_cast<std::int16_t>(slot));
    } else {
      r.res = R_NPRES;
    }
    if (r.res != 0) {
      if (r.res == R_NPRES) {
        ++empty;
      } else {
        ++bad;
      }
      continue;
    }
    if (vflag_i != 0) {
      r.res = R_NFILE;
      pksz_l = pack_bytes(r.hed[1]);
      const int found = walk(FileWalk::find, slot);
      if (found == 1) r.res = 0;
      if (found == R_BSTRC) r.res = R_BSTRC;
      if (r.res != 0) ++bad;
    }
  }

  f_.ut_dsppk(tflag_i);
  f_.ut_disp(0, " RECORDS READ");

  if (empty == kLastSlot) return R_NPRES;
  if (bad > 0 && eflag_i == 0) return R_BADPACKS;
  return 0;
}

int Mcget::mg_flrdwt() {
  zz_.zz_rtyp(0x80);
  for (int slot : copier_slots()) {
    reccnt[slot_index(slot)] = 0;
    if (slot_record(zz_.st.zzs_pk, slot).res != 0) continue;

    if (fnum_i == 0 || cflag_i == 0) {
      if (f_.ut_gfnam(pfnb, pfname, fnum_i, kExtension) != 0) return R_BFNAM;
      const std::uint16_t mode =
          (aflag_i != 0 && f_.ut_fxst(pfnb) == 0) ? kModeAppend : kModeCreate;
      mg_fp = f_.ut_fopn(pfnb, mode);
      if (mg_fp == nullptr) {
        f_._fname = pfnb;
        return R_FOPEN;
      }
      ++fnum_i;
    }

    if (zz_.zz_rsel(static_cast<std::int16_t>(slot)) != 0) {
      f_.ut_disp(0, "Warning: Failed to read from pak %d", slot);
      // The file just created stays empty, but is not left open.
      if (cflag_i == 0) {
        if (int rc = close_output(); rc != 0) return rc;
      }
      continue;
    }

    pksz_l = pack_bytes(slot_record(zz_.st.zzs_pk, slot).hed[1]);
    f_.ut_sclrl(10, 2);
    const std::string shown = fit_name(pfnb, 80 - 13);
    const int n = static_cast<int>(shown.size());
    if (aflag_i != 0) {
      f_.ut_disp(0, "%pAPPENDING", 33 - n / 2, 10);
    } else {
      f_.ut_disp(0, "%pSAVING", 35 - n / 2, 10);
    }
    f_.ut_disp(0, " TO %s\n\n\r", shown.c_str());
    mg_disp();

    // The read is checked at its end, wherever it stops.
    const SegmentsLeftChecked checked(zz_);
    if (int rc = walk(FileWalk::extract, slot); rc == R_BSTRC) {
      // A broken chain (a write cut short, a misread): what it cut is not
      // taken, the pack is not GOOD, and the run goes on.
      zz_.st.zzs_pk[slot].res = R_BSTRC;
      f_.ut_disp(0, "Warning: Failed to read from pak %d", slot);
    } else if (rc < 0) {
      // The run ends; the log names the pack that could not be read.
      if (rc == R_FRPAK) zz_.st.zzs_pk[slot].res = R_FRPAK;
      return rc;
    } else if (!pk_same_pack(zz_, slot)) {
      // A pack that left its socket, or a copier that stopped answering,
      // reads as 0x00 from then on, and the records read up to there would
      // pass for the whole file: the pack must still read as it did.
      zz_.st.zzs_pk[slot].res = R_FRPAK;
      f_.ut_disp(0, "Warning: Failed to read from pak %d", slot);
    }

    // The count stands under the slot's digit of the status table; longer
    // counts start one column to its left.
    char digits[8];
    const int nd = k_atos(digits, sizeof digits, "%u", reccnt[slot - 1]);
    f_.ut_disp(0, "%p%s", 7 * slot + 10 + (5 - nd) / 4, 8, digits);

    f_.ut_sclrl(14, 1);
    if (cflag_i == 0) {
      if (int rc = close_output(); rc != 0) return rc;
    }
    f_.slots_finished(static_cast<std::uint16_t>(1u << slot));
  }
  return 0;
}

int mg_walk(RecordChain& chain, std::uint8_t* iobf, const char* name, FileWalk mode,
            bool deleted_too, const std::function<int(int len, bool deleted)>& record) {
  std::uint8_t ftype = 0;
  const std::size_t name_len = std::strlen(name);
  // A record of the file that ends in an erased byte, held back until the
  // chain goes on behind it: its bytes, length (-1: none held), and
  // whether it is a deleted one.
  std::uint8_t held[255];
  int held_len = -1;
  bool held_deleted = false;
  for (;;) {
    RecordHead head;
    const int item = chain.next(head);
    // A record held back stands once the chain goes on behind it.
    if (item != RecordChain::kBroken && held_len >= 0) {
      const int len = held_len;
      held_len = -1;
      std::memcpy(iobf, held, static_cast<std::size_t>(len));
      if (int rc = record(len, held_deleted); rc != 0) return rc;
    }
    if (item < 0) return item;
    const std::uint8_t len = head.length();
    const std::uint8_t type = head.type();
    switch (item) {
      case RecordChain::kBroken:
        return R_BSTRC;
      case RecordChain::kEnd:
      case RecordChain::kFull:
        return 0;
      case RecordChain::kEntry:
        // The first entry with the wanted name fixes the type; every later
        // directory entry is passed over.
        if (ftype != 0) break;
        if (chain.read_body(iobf) != 0) return R_FRPAK;
        // The ninth byte is the record type, not part of the name.
        if (Frame::entry_names(iobf, name, name_len)) {
          if (mode == FileWalk::find) return 1;
          ftype = iobf[8];
        }
        break;
      case RecordChain::kRecord: {
        if (mode != FileWalk::extract || ftype == 0) break;
        const bool live = type == ftype;
        const bool deleted = deleted_too && type + 0x80 == ftype;
        if (!live && !deleted) break;
        if (chain.read_body(iobf) != 0) return R_FRPAK;
        if (!chain.ends_erased()) {
          if (int rc = record(len, deleted); rc != 0) return rc;
        } else {
          std::memcpy(held, iobf, len);
          held_len = len;
          held_deleted = deleted;
        }
        break;
      }
      default:  // a long record (or a deleted one): passed by its length
        break;
    }
  }
}

int mg_line(Frame& f, std::uint8_t* iobf, int len, bool deleted) {
  f.ut_repc(iobf, len);
  if (!deleted) return len;
  std::memmove(iobf + 2, iobf, static_cast<std::size_t>(len));
  iobf[0] = '*';
  iobf[1] = '*';
  return len + 2;
}

int Mcget::walk(FileWalk mode, int slot) {
  chain_.start(sbuf, PACK_DATA_START, pksz_l);
  return mg_walk(chain_, iobf, fn, mode, dflag_i != 0,
                 [&](int len, bool deleted) { return write_record(slot, len, deleted); });
}

int Mcget::write_record(int slot, int len, bool deleted) {
  const int n = mg_line(f_, iobf, len, deleted);
  if (f_.ut_fwrt(mg_fp, iobf, n) != 0) {
    f_._fname = pfnb;
    return R_FWFIL;
  }
  ++reccnt[slot - 1];
  return 0;
}

void Mcget::mg_disp() {
  const int slot = zz_.st.zzi_rsel;
  f_.ut_disp(1, "%pREADING FROM PAK %d", 0, f_.sflg_row, slot);
  f_.show_silent_slot(slot);
}

int Mcget::mg_log() { return f_.write_slot_log(".MGL", reccnt.data()); }

void Mcget::mg_help() {
  f_.ut_disp(0, "%p", 0, 3);
  f_.show_usage_line();
  static constexpr const char* kHead[] = {
      "Extract the named database file from each of the paks in the copier, and save\n\r",
      "as sequentially named files.\n\n\r",
      "[ -a]%12fAppend to existing data files instead of overwriting.\n\r",
      "[ -c]%12fConcatenate all data files to one file.\n\r",
      "[ -e]%12fOveride errors in initial testing.\n\r",
      "[ -f<ch>]%8fSpecifies the field delimiter character, or\n\r",
      "[ -f<Xnn>]%7ffield delimiter character in hexadecimal.\n\r",
      "[ -l<name>]%6fCreate log file <name>.MGL\n\r",
      "[ -w<nnn>|<Xnn>]  Only read paks for which a 1 appears in 8 bit mask.\n\r",
  };
  for (const char* line : kHead) f_.ut_disp(0, line);
  f_.show_port_usage();
  static constexpr const char* kTail[] = {
      "[ -s[<cc,rr>]]   Silence mode - do not display information to the screen, unless\n\r",
      "%17fscreen coordinate <cc,rr> is supplied where the pak number\n\r",
      "%17fonly will be displayed.\n\r",
      "[ -t]%12fTechnical mode - display pack status in technical format.\n\r",
      "[ -v]%12fVerify that file exists on pak during initial testing.\n\r",
      "[ -x]             Returns a status byte denoting copier status using DOS\n\r",
      "                  program exit status.\n\r",
  };
  for (const char* line : kTail) f_.ut_disp(0, line);
}

int Mcget::form_fn() {
  if (pfname == nullptr || f_.ut_gfnam(pfnb, pfname, 0, kExtension) != 0) return R_BFNAM;
  const char* name = nullptr;
  const std::size_t n = f_.name_component(pfnb, name);
  std::memcpy(fn, name, n);
  fn[n] = '\0';
  return 0;
}

int Mcget::close_output() {
  if (mg_fp == nullptr) return 0;
  // A write the file layer held back can still fail here.
  if (f_.ut_fcls(mg_fp) != 0) {
    f_._fname = pfnb;
    return R_FWFIL;
  }
  return 0;
}

int mcget_main(Frame& f, PackAccess& zz, int argc, char** argv) {
  Mcget tool(f, zz);
  return run_tool(f, zz, tool, argc, argv);
}

}  // namespace mc
