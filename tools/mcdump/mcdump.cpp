// SPDX-License-Identifier: GPL-2.0-or-later
// MCDUMP: the unmake tool.
#include "tools/mcdump/mcdump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "pack/pack.h"
#include "platform/break.h"
#include "platform/spawn.h"

namespace mc {

namespace {

constexpr const char* kFlags = "E*,U!,T!,A!,O!,D!,F*,S*,P*,L*,R*";
constexpr const char* kExtension = ".MCI";
constexpr const char* kDedad = "dedad";

// Saved with header errors overridden: the first 128K of the pack.
constexpr std::int32_t kOverrideLength = 0x20000;

const char* status_label(int r, bool technical) {
  if (technical) {
    switch (r) {
      case R_GOOD:
        return "  GOOD ";
      case R_NPRES:
        return " ----- ";
      case R_BHEAD:
        return " BHEAD ";
      case R_BLANK:
        return " BLANK ";
      case R_BSIZE:
        return " BSIZE ";
      default:
        return "  BAD  ";
    }
  }
  switch (r) {
    case R_NPRES:
      return "-----";
    case R_GOOD:
      return " GOOD";
    default:
      return " BAD ";
  }
}

// Appends text to the command tail unless it would not fit.
void append(char* tail, std::size_t cap, const char* text) {
  const std::size_t have = std::strlen(tail);
  const std::size_t add = std::strlen(text);
  if (have + add + 1 > cap) return;
  std::memcpy(tail + have, text, add + 1);
}

}  // namespace

Mcdump::Mcdump(Frame& f, PackAccess& zz) : f_(f), zz_(zz), image_(f) {
  f_.pack_slots = 0x001;  // the master alone
  arg_e.argp = argv_e;
  arg_f.argp = argv_f;
  arg_p.argp = argv_p;
  arg_r.argp = argv_r;
  arg_pos.argp = argv_pos;
  f_.logged_slots = 0x001;  // the master
}

const char* Mcdump::flag_list() const { return kFlags; }

int Mcdump::check_flags(int result) {
  if (positional() == nullptr) result = f_.no_file_name();
  if (argv_r[0] != nullptr && argv_r[0][0] == '\0') result = f_.refuse_flag('R', "");
  if (argv_e[0] != nullptr && argv_e[0][0] != '\0') result = f_.refuse_flag('E', argv_e[0]);
  if (f_.ut_flags(48, 12, &arg_f, &arg_p) != 0) result = R_BPARM;
  return result;
}

void Mcdump::show_message(Frame& f, int result) {
  // A failed start of DEDAD is a runtime error, not a pack result; the
  // message names the program that did not start.
  if (result != R_GOOD && result == dedad_error_) {
    f.show_runtime_error(result, dedad_file_.c_str());
    f.concern(dedad_file_);
  } else {
    f.c_err(result);
  }
}

int Mcdump::md_unmake() {
  zz_.zz_poff();
  zz_.zz_gtst();
  if ((zz_.st.zzu_stat & 0xF000) == 0) return R_NOCOP;

  if (f_.ut_gfnam(fnbuf, argv_pos[0], 0, kExtension) != 0) return R_BFNAM;

  f_.ut_disp(1, "%pINSERT MEMCART IN MASTER SLOT\n\r", 0, 10);
  if (f_.ut_preskey() != 0) return R_GOOD;

  int r = R_GOOD;
  f_.slots_begin();
  do {
    f_.ut_sclep(6);
    f_.ut_disp(1, "%pVALIDATING MEMCART\n\n\r", 0, 10);
    r = md_valid();
    f_.ut_disp(1, "%pPAK      0\n\r", 0, 6);
    f_.ut_disp(1, "STATUS  %s\n\r", status_label(r, tflag_i != 0));
    if (r == R_GOOD) break;

    f_.ut_bell();
    zz_.zz_poff();
    if (f_.silent()) return R_FRPAK;
    f_.ut_sclep(10);
    if (r == R_NPRES) {
      f_.ut_disp(1, "%pINSERT PAK", 0, 10);
    } else if (argv_e[0] != nullptr && r != R_BLANK) {
      r = R_GOOD;  // the master is taken as it is
    } else {
      f_.ut_disp(1, "%pREPLACE PAK", 0, 10);
    }
    f_.ut_disp(0, "%p", 0, 11);
    if (f_.ut_preskey() != 0) return R_GOOD;
  } while (r != R_GOOD);

  r = md_save();
  if (r == R_GOOD) f_.slots_finished();
  if (r == R_GOOD && uflag_i != 0) r = start_dedad();
  zz_.zz_poff();
  return r;
}

int Mcdump::md_valid() {
  zz_.zz_rtyp(0x80);
  zz_.zz_rsel(0);
  return zz_.st.zzs_pk[0].res;
}

int Mcdump::md_save() {
  const SlotRecord& master = zz_.st.zzs_pk[0];
  const bool overridden = master.res != R_GOOD;
  // A master -e takes as it is is no failure of the run.
  if (overridden) f_.pack_slots = 0;
  const std::int32_t length =
      overridden ? kOverrideLength : static_cast<std::int32_t>(pack_bytes(master.hed[1]));

  if (image_.create(fnbuf) != R_GOOD) return R_FOPEN;

  f_.ut_sclrl(10, 2);
  f_.ut_disp(1, "SAVING TO %s\n\n\r", fit_name(fnbuf, 80 - 10).c_str());
  f_.ut_disp(1, "READING FROM MASTER AT ADDRESS  00000 (OF %05X)",
             static_cast<std::uint32_t>(length - 1));
  f_.address_of = static_cast<std::uint32_t>(length - 1);

  if (int rc = image_.write_lead(); rc != R_GOOD) return rc;

  zz_.zz_radd(0);

  if (overridden) {
    zz_.zz_rsel(0);
    cursor_.start(rbuf_.data(), 0, static_cast<std::uint32_t>(length));
    if (int rc = md_copy(length); rc != R_GOOD) return rc;
  } else {
    cursor_.start(rbuf_.data(), 0, static_cast<std::uint32_t>(length));
    if (int rc = md_copy(PACK_DATA_START); rc != R_GOOD) return rc;
    // The walk is the tool's own: every head is copied as it is, a length
    // byte 0 included, and only a type with bits 0-6 clear brings a
    // 16-bit length. A head that the pack's end cuts ends the image.
    while (cursor_.left() > 0) {
      RecordHead head;
      if (int rc = md_copy(2); rc != R_GOOD) return rc;
      if (moved_ < 2) break;
      head.bytes[0] = chunk_[0];
      head.bytes[1] = chunk_[1];
      if (head.is_long()) {
        if (int rc = md_copy(2); rc != R_GOOD) return rc;
        if (moved_ < 2) break;
        head.bytes[2] = chunk_[0];
        head.bytes[3] = chunk_[1];
      } else if (head.is_end()) {
        break;
      }
      if (int rc = md_copy(static_cast<std::int32_t>(head.body())); rc != R_GOOD) return rc;
    }
  }

  // A master that left its socket, or a copier that stopped answering,
  // reads as 0x00 from then on, which would pass for records: the master
  // must still read as it did. Otherwise the image keeps blanks for its
  // length, as after any failure during the save.
  if (!pk_same_pack(zz_, 0)) return R_FRPAK;

  f_.ut_disp(1, "%pEND OF PAK", 0, 14);
  return image_.finish();
}

int Mcdump::md_copy(std::int32_t n) {
  // The image holds the pack's bytes only: a record chain that runs on
  // past the pack's end is cut there.
  n = std::min<std::int32_t>(n, static_cast<std::int32_t>(cursor_.left()));
  moved_ = 0;
  while (n > 0) {
    const std::uint32_t chunk = static_cast<std::uint32_t>(
        std::min<std::int32_t>(n, static_cast<std::int32_t>(PACK_WINDOW)));
    if (cursor_.read(chunk_.data(), chunk) != 0) return R_FRPAK;
    if (int rc = image_.write(chunk_.data(), chunk); rc != R_GOOD) return rc;
    moved_ = chunk;
    md_disp();
    n -= static_cast<std::int32_t>(chunk);
  }
  return R_GOOD;
}

void Mcdump::md_disp() { f_.show_address(zz_.st.zzl_radd); }

int Mcdump::start_dedad() {
  tail_[0] = '\0';
  append(tail_, sizeof tail_, argv_pos[0]);
  if (aflag_i != 0) append(tail_, sizeof tail_, " -a");
  if (f_.argv_s[0] != nullptr) append(tail_, sizeof tail_, " -s");
  if (f_.argv_l[0] != nullptr) {
    append(tail_, sizeof tail_, " -l");
    append(tail_, sizeof tail_, f_.argv_l[0]);
  }
  if (argv_f[0] != nullptr) {
    append(tail_, sizeof tail_, " -f");
    append(tail_, sizeof tail_, argv_f[0]);
  }
  if (argv_r[0] != nullptr) {
    append(tail_, sizeof tail_, " -r");
    append(tail_, sizeof tail_, argv_r[0]);
  }
  if (dflag_i != 0) append(tail_, sizeof tail_, " -d");
  if (oflag_i != 0) append(tail_, sizeof tail_, " -o");

  // DEDAD owns the console while it runs.
  zz_.zz_poff();
  f_.ut_spos(0, 23);
  f_.ut_soff();
  f_.ut_koff();
  std::fflush(nullptr);
  const SpawnResult outcome = spawn_wait(kDedad, tail_);
  // The console comes back for the message that reports the outcome.
  f_.ut_sinit();
  f_.ut_kinit();
  check_break();
  // DEDAD's own failure is its exit status, which the failure line names.
  if (outcome.code > 0) f_.concern("the exit status of " + std::string(kDedad));
  if (outcome.code < 0) {
    dedad_error_ = outcome.code;
    // The file it found, or the name it looked for beside the program
    // and in PATH.
    dedad_file_ = find_program(kDedad);
    if (dedad_file_.empty()) dedad_file_ = kDedad;
  }
  return outcome.code;
}

int Mcdump::md_log() {
  if (int rc = f_.ut_opnlog(".MDL"); rc != 0) return rc;
  const int rc = f_.log_slot_header(0, zz_.st.zzs_pk[0]);
  const int closed = f_.ut_clslog();
  return rc != 0 ? rc : closed;
}

void Mcdump::md_help() {
  f_.ut_disp(0, "%p", 0, 3);
  f_.show_usage_line();
  f_.ut_disp(0, "Upload the contents of the memcart in the master copier slot, and save as a\n\r");
  f_.ut_disp(0, "memcart image file <filename>.MCI.\n\n\r");
  f_.ut_disp(0, "[ -e]%12fOveride errors in initial testing.\n\r");
  f_.ut_disp(0, "[ -l<name>]      Create log file <name>.MDL\n\r");
  f_.show_port_usage();
  f_.ut_disp(
      0, "[ -s[<cc,rr>]]   Silence mode - do not display information to the screen, unless\n\r");
  f_.ut_disp(0, "%17fscreen coordinate <cc,rr> is supplied where the pak address\n\r");
  f_.ut_disp(0, "%17fonly will be displayed.\n\r");
  f_.ut_disp(0, "[ -t]%12fTechnical mode - display pack status in technical format.\n\r");
  f_.ut_disp(0, "[ -u]%12f'Unmake' memcart into constituent files using DEDAD.\n\r");
  f_.ut_disp(0, "[ -a]%12fFlag to be passed to DEDAD.\n\r");
  f_.ut_disp(0, "[ -d]%12fFlag to be passed to DEDAD.\n\r");
  f_.ut_disp(0, "[ -f<ch>]%8fFlag to be passed to DEDAD, or\n\r");
  f_.ut_disp(0, "[ -f<Xnn>]%7fFlag to be passed to DEDAD.\n\r");
  f_.ut_disp(0, "[ -o]%12fFlag to be passed to DEDAD.\n\r");
  f_.ut_disp(0, "[ -r<name>]      Flagged parameter to be passed to DEDAD.\n\r");
}

int mcdump_main(Frame& f, PackAccess& zz, int argc, char** argv) {
  Mcdump tool(f, zz);
  return run_tool(f, zz, tool, argc, argv);
}

}  // namespace mc
