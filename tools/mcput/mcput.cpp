// SPDX-License-Identifier: GPL-2.0-or-later
// MCPUT: the add-file tool.
#include "tools/mcput/mcput.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "pack/geometry.h"
#include "pack/pack.h"
#include "pack/slots.h"
#include "platform/dos_drive.h"
#include "platform/dos_file.h"

namespace mc {

namespace {

constexpr const char* kFlags = "W*,M!,S*,T!,F*,A!,P*,L*,B*,E!";
constexpr const char* kExtension = ".MCT";
constexpr const char* kTempName = "TEMPREC.MPT";

constexpr std::uint16_t kModeData = M_TEXT;  // 0x20
// The temporary record file is made new: a file already there (another
// run's, the user's own, a symbolic link) is never opened or emptied.
constexpr std::uint16_t kModeTemp = 0x200 | M_WRITE | M_CREATE_NEW | dos::MODE_PRIVATE;
constexpr int kTempNames = 64;  // names tried in one directory
constexpr int kTempFailed = 2;  // the conversion could not write the record file

constexpr int kLineMax = 254;         // longest line a record holds
constexpr std::uint32_t kEntry = 11;  // directory entry: length, type, 9 bytes
constexpr std::uint8_t kLastType = 0xFE;
// Bytes behind a pack's end (end marker included) that must read erased
// before new records go there.
constexpr std::uint32_t kErasedCheck = 256;

}  // namespace

Mcput::Mcput(Frame& f, PackAccess& zz) : f_(f), zz_(zz) {
  arg_w.argp = argv_w;
  arg_f.argp = argv_f;
  arg_p.argp = argv_p;
  arg_b.argp = argv_b;
  arg_pos.argp = argv_pos;
  f_.logged_slots = 0x1FE;
  f_.slot_counts = reccnt.data();
}

int Mcput::alloc_window() {
  ma_buf.reset(new (std::nothrow) std::uint8_t[PACK_WINDOW]);
  return ma_buf ? 0 : R_NOMEM;
}

Mcput::~Mcput() {
  close_files();
  remove_temp();
}

void Mcput::close_files() {
  f_.ut_fcls(ma_dfp);
  f_.ut_fcls(ma_tfp);
}

void Mcput::remove_temp() {
  // Only the file this run made.
  if (!temp_made_) return;
  ::unlink(temp_host_.c_str());
  temp_made_ = false;
}

int Mcput::open_temp() {
  // TEMPREC.MPT in the current directory; when that name is taken, a name
  // of this run's own beside it (TEMPxxxx.MPT); when the current
  // directory cannot take a new file, the same in the temporary directory
  // (shown by its host path).
  const auto name = [](int attempt) {
    if (attempt == 0) return std::string(kTempName);
    char text[16];
    const unsigned tag =
        (static_cast<unsigned>(::getpid()) * 31u + static_cast<unsigned>(attempt) * 7919u) &
        0xFFFFu;
    std::snprintf(text, sizeof text, "TEMP%04X.MPT", tag);
    return std::string(text);
  };
  const char* tmp = std::getenv("TMPDIR");
  const std::string tmp_dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string first_shown = kTempName;
  int first_error = 0;  // why the record file could not be made where it is shown
  for (const bool here : {true, false}) {
    for (int attempt = 0; attempt < kTempNames; ++attempt) {
      std::string host, shown;
      if (here) {
        char full[DOS_NAME_MAX + 1];
        Crk c;
        if (k_parse(full, name(attempt).c_str(), "", c) != 0 || dos::host_path(full, host) != 0)
          break;
        host = dos::system_path(host);
        shown = full;
        if (attempt == 0) first_shown = shown;
      } else {
        host = shown = tmp_dir + "/" + name(attempt);
      }
      int err = 0;
      ma_tfp = DosFile::open(host, kModeTemp, err);
      if (ma_tfp != nullptr) {
        temp_host_ = host;
        temp_shown_ = shown;
        temp_made_ = true;
        return 0;
      }
      if (here && first_error == 0) first_error = err;
      if (err != dos::E_EXISTS) break;  // this directory takes no new file
    }
  }
  temp_shown_ = first_shown;
  f_._fname = temp_shown_.c_str();
  f_.file_error = first_error;
  return R_FOPEN;
}

const char* Mcput::flag_list() const { return kFlags; }

int Mcput::check_flags(int result) {
  if (positional() == nullptr) result = f_.no_file_name();
  if (f_.ut_flags(47, 12, &arg_f, &arg_p) != 0) result = R_BPARM;

  bsize_i = -1;
  if (const char* b = argv_b[0]; b != nullptr) {
    const char* cursor = b;
    std::uint16_t v = 0;
    if (k_stog(cursor, v, 10) != 0 || !pack_size_option_ok(v)) {
      result = f_.refuse_flag('B', b);
    } else {
      bsize_i = static_cast<std::int16_t>(v);
    }
  }
  if (f_.parse_slot_mask(arg_w, wmask) != 0) result = R_BPARM;
  return result;
}

int Mcput::work() {
  pfname = positional();
  return ma_addfile();
}

int Mcput::after_work(int result) {
  close_files();
  remove_temp();
  return result;
}

int Mcput::ma_addfile() {
  if (const int rc = alloc_window(); rc != 0) return rc;
  ma_fnum = 0;
  pfnb = fnbuf;

  if (int rc = ma_prepare(); rc != 0) return rc;

  zz_.zz_gtst();
  if (zz_.st.zzu_stat < 0x1000) return R_NOCOP;
  zz_.zz_poff();

  for (;;) {
    zz_.zz_rtyp(0x80);
    if (int rc = ma_chkpks(); rc != 0) return rc == R_BREAK ? 0 : rc;

    auto& pk = zz_.st.zzs_pk;
    for (int slot : copier_slots()) {
      SlotRecord& r = slot_record(pk, slot);
      if (r.res != 0) continue;
      if (int rc = ma_scan(slot); rc != 0) r.res = static_cast<std::int16_t>(rc);
    }

    // Every count belongs to this batch, also those of slots the loop
    // below never reaches.
    reccnt.fill(0);
    bool no_more = false;
    for (int slot : copier_slots()) {
      SlotRecord& r = slot_record(pk, slot);
      if (r.res != 0) continue;

      if (mflag_i != 0 && ma_fnum != 0) {
        close_files();
        remove_temp();
        if (int rc = ma_prepare(); rc != 0) {
          if (rc != R_FOPEN || ma_nofile == 0) return rc;
          for (int s : copier_slots(slot)) {
            if (slot_record(pk, s).res == 0) slot_record(pk, s).res = R_FVERY;
          }
          no_more = true;
          break;
        }
      }

      const Info& in = ma_info[slot_index(slot)];
      if (ma_tsize > in.free) {
        f_.ut_disp(1, "%pWarning: FILE %s CANNOT FIT ON PAK %d\n\r", 0, 14,
                   fit_name(pfnb, 80 - 34).c_str(), slot);
        r.res = R_TSMAL;
        continue;
      }

      const int rc = ma_write(slot);
      if (rc == 0) {
        ++ma_fnum;
      } else if (rc == R_FWRIT || rc == R_FRPAK || rc == R_BSTRC) {
        r.res = static_cast<std::int16_t>(rc);
      } else {
        return rc;
      }
      f_.slots_finished(static_cast<std::uint16_t>(1u << slot));
    }

    f_.save_batch();
    f_.ut_dsppk(tflag_i);
    f_.ut_sclep(10);
    f_.ut_disp(1, "FINISHED WRITING TO PAK(S)\n\n\r");
    zz_.zz_poff();
    if (no_more) {
      f_.ut_disp(1, "NO MORE DATA FILES FOUND\n\r");
      return 0;
    }

    if (f_.silent()) return 0;
    if (f_.ut_preskey() != 0) return 0;
  }
}

int Mcput::add_to_pack(int slot) {
  if (const int rc = alloc_window(); rc != 0) return rc;
  ma_fnum = 0;
  pfnb = fnbuf;
  if (int rc = ma_prepare(); rc != 0) return rc;
  reccnt.fill(0);
  zz_.zz_rtyp(0x80);
  SlotRecord& r = slot_record(zz_.st.zzs_pk, slot);
  if (zz_.zz_rsel(static_cast<std::int16_t>(slot)) != 0) return r.res;
  if ((r.hed[0] & HF_WRITABLE) == 0) return R_WPROT;
  if (int rc = ma_scan(slot); rc != 0) return rc;
  if (ma_tsize > ma_info[slot_index(slot)].free) return R_TSMAL;
  if (int rc = ma_write(slot); rc != 0) return rc;
  return r.res;
}

int Mcput::scan_pack(int slot) {
  if (const int rc = alloc_window(); rc != 0) return rc;
  entry_.fill(' ');  // no file is looked for
  return ma_scan(slot);
}

int Mcput::ma_prepare() {
  prep_num_ = mflag_i != 0 ? ma_fnum : 0;
  ma_badname = 0;
  ma_nofile = 0;
  if (f_.ut_gfnam(pfnb, pfname, prep_num_, kExtension) != 0) {
    ma_badname = 1;
  } else {
    ma_nofile = static_cast<std::uint16_t>(f_.ut_fxst(pfnb));
  }
  if (ma_badname != 0) return R_BFNAM;
  if (ma_nofile != 0) return R_FOPEN;

  f_._fname = pfnb;
  // Emptying the temporary file would destroy a data file of that name.
  if (f_.same_file(pfnb, kTempName)) return R_FOPEN;
  ma_dfp = f_.ut_fopn(pfnb, kModeData);
  if (ma_dfp == nullptr) return R_FOPEN;
  // The conversion ends at the first line too long for a record.
  ma_dfp->stop_at_long_lines();
  if (int rc = open_temp(); rc != 0) return rc;

  if (int rc = ma_convert(); rc != 0) {
    // A record file that cannot be written is named, not the data file.
    if (rc == kTempFailed) {
      f_._fname = temp_shown_.c_str();
      return R_FWFIL;
    }
    return R_FRFIL;
  }
  return 0;
}

int Mcput::ma_convert() {
  // The pack file name: the name component of the data file, at most 8
  // characters, without the sequence number the completion appended.
  entry_.fill(' ');
  entry_[0] = REC_DIR_LEN;
  entry_[1] = REC_DIR;
  entry_[10] = 0;
  const char* name = nullptr;
  std::size_t n = 0;
  if (pack_name != nullptr) {
    name = pack_name;
    n = std::min<std::size_t>(std::strlen(pack_name), 8);
  } else {
    n = f_.name_component(pfnb, name);
  }
  std::size_t keep = n;
  if (pack_name == nullptr && mflag_i != 0 && prep_num_ > 0) {
    char digits[8];
    const auto nd = static_cast<std::size_t>(k_atos(digits, sizeof digits, "%u", prep_num_));
    keep = n > nd ? n - nd : 0;
  }
  std::memcpy(entry_.data() + 2, name, keep);

  if (f_.ut_fwrt(ma_tfp, entry_.data(), static_cast<int>(entry_.size())) != 0) return kTempFailed;
  ma_tsize = kEntry;

  for (;;) {
    const int len = f_.ut_fred(ma_dfp, recbuf + 2, kLineMax);
    if (len == dos::E_EOF) return 0;
    if (len < 0 || len > kLineMax) return 1;  // a line too long, or a read failure
    f_.ut_reptab(recbuf + 2, len);
    recbuf[0] = static_cast<std::uint8_t>(len);
    recbuf[1] = 0;
    if (f_.ut_fwrt(ma_tfp, recbuf, len + 2) != 0) return kTempFailed;
    ma_tsize += static_cast<std::uint32_t>(len) + 2;
  }
}

int Mcput::ma_chkpks() {
  f_.ut_sclep(6);
  ma_info.fill(Info{});
  auto& pk = zz_.st.zzs_pk;
  int result = 0;

  for (;;) {
    ma_prompt(result);
    if (f_.silent() && result != 0) {
      if (result == R_NSAME) f_.concern("-b0 takes packs of mixed sizes and kinds");
      return result;
    }
    zz_.zz_poff();
    if (f_.ut_preskey() != 0) return R_BREAK;
    // The slot table is this batch's from here on.
    f_.slots_begin();

    f_.ut_sclep(10);
    f_.ut_disp(1, "CHECKING MEMCART(S)");
    zz_.zz_wsel(wmask);
    mark_unasked_empty(pk, wmask);
    zz_.zz_wlon(0x80);

    // Only packs that already carry a good header receive the file; blank
    // packs keep their verdict.
    for (int slot : copier_slots()) {
      SlotRecord& r = slot_record(pk, slot);
      if (r.res != 0) continue;
      zz_.zz_rsel(static_cast<std::int16_t>(slot));
      if (r.res == 0 && (r.hed[0] & HF_WRITABLE) == 0) r.res = R_WPROT;
    }

    result = ma_alike();
    if (result != 0) continue;

    const SlotCensus census = slot_census(pk);
    if (census.bad > 0 && eflag_i == 0) result = R_BADPACKS;
    if (census.all_empty()) result = R_NPRES;

    f_.ut_dsppk(tflag_i);
    if (result != 0) continue;
    zz_.zz_poff();
    return 0;
  }
}

void Mcput::ma_prompt(int result) {
  f_.ut_sclep(10);
  switch (result) {
    case 0:
      f_.ut_disp(1, "INSERT MEMCART(S)\n\r");
      break;
    case R_NPRES:
      f_.ut_disp(1, "NO PAKS PRESENT - INSERT MEMCART(S)\n\r");
      break;
    case R_NSAME:
      f_.ut_disp(1, "PAKS ARE NOT ALL THE SAME SIZE/TYPE - CHECK MEMCARTS\n\r");
      break;
    case R_NSIZE:
      f_.ut_disp(1, "PAK(S) NOT SPECIFIED SIZE - REPLACE MEMCART(S)\n\r");
      break;
    default:
      f_.ut_disp(1, "REPLACE/REMOVE BAD MEMCART(S)\n\r");
      break;
  }
}

int Mcput::ma_alike() {
  // All good packs alike, then each of the size -b asks for; a pack of
  // the wrong size outweighs packs that merely differ.
  auto& pk = zz_.st.zzs_pk;
  int result = 0;
  if (bsize_i != 0) {
    const SlotRecord* ref = nullptr;
    for (int slot : copier_slots()) {
      const SlotRecord& r = slot_record(pk, slot);
      if (r.res != 0) continue;
      if (ref == nullptr) ref = &r;
      if (r.hed[0] != ref->hed[0] || r.hed[1] != ref->hed[1]) result = R_NSAME;
    }
  }
  for (int slot : copier_slots()) {
    SlotRecord& r = slot_record(pk, slot);
    if (r.res == 0 && wrong_pack_size(r.hed[1], bsize_i)) {
      r.res = R_NSIZE;
      result = R_NSIZE;
    }
  }
  return result;
}

int Mcput::ma_pkrd(int len) { return chain_.read(recbuf, static_cast<std::uint32_t>(len)); }

int Mcput::walk(int slot, int delete_type, std::uint32_t& pos_out) {
  Info& in = ma_info[slot - 1];
  chain_.start(ma_buf.get(), PACK_DATA_START, pksz_);
  zz_.zz_radd(PACK_DATA_START);

  for (;;) {
    RecordHead head;
    const int item = chain_.next(head);
    if (item < 0) return item;
    const std::uint8_t type = head.type();
    switch (item) {
      case RecordChain::kBroken:
        return R_BSTRC;
      case RecordChain::kFull:
        // No end marker before the end of the pack: it counts as full.
        pos_out = pksz_;
        return 0;
      case RecordChain::kEnd:
        pos_out = chain_.end();
        return delete_type != 0 ? 0 : erased_behind_end();
      case RecordChain::kEntry: {
        // Both walks step over an entry alike, so the deleting walk ends
        // where the scan found the end and the records go where they are
        // checked.
        if (!chain_.fits(REC_DIR_LEN)) {
          pos_out = pksz_;
          return 0;
        }
        if (delete_type != 0) break;
        if (chain_.read_body(recbuf) != 0) return R_FRPAK;
        const std::uint8_t named = recbuf[8];
        if (named >= REC_MAIN && named <= kLastType) {
          // Two live entries naming one type: one of them was misread,
          // and new records would join another file's.
          std::uint8_t& used = ma_used[named - REC_MAIN];
          if (used != 0) return R_BSTRC;
          used = 1;
        }
        if (in.found == 0 && entry_names_file()) {
          in.found = 1;
          in.typeid_ = named;
          in.entry_at = chain_.pos() - REC_DIR_LEN - 2;
        }
        break;
      }
      case RecordChain::kRecord:
        if (delete_type != 0 && type == delete_type) {
          // A file's records follow its entry: one before it is some other
          // record (an entry among them) whose type byte was misread, and
          // marking it would delete what it is.
          const std::uint32_t at = chain_.pos() - 1;
          if (at < in.entry_at) return R_BSTRC;
          // Clear bit 7 of the type byte in place; the reading goes on
          // where the window has read to.
          zz_.write_in_place(at, static_cast<std::uint8_t>(type & 0x7F));
          if (zz_.st.zzs_pk[slot].res != 0) return R_FWRIT;
        }
        break;
      default:  // a long record (or a deleted one): passed by its length
        break;
    }
  }
}

int Mcput::erased_behind_end() {
  // The records written last end right before the erased space: were an
  // end marker read inside live records (a length byte misread), what
  // follows it would not read erased. The start of the space new records
  // take is read, a window's part at most.
  const std::uint32_t room = pksz_ - chain_.end();
  std::uint32_t n = std::min<std::uint32_t>(room, kErasedCheck) - 2;
  while (n > 0) {
    const std::uint32_t k = std::min<std::uint32_t>(n, sizeof recbuf);
    if (ma_pkrd(static_cast<int>(k)) != 0) return R_FRPAK;
    for (std::uint32_t i = 0; i < k; ++i) {
      if (recbuf[i] != 0xFF) return R_BSTRC;
    }
    n -= k;
  }
  return 0;
}

bool Mcput::entry_names_file() const {
  // The ninth byte is the record type, not part of the name.
  std::size_t n = 0;
  while (n < 8 && entry_[2 + n] != ' ') ++n;
  return Frame::entry_names(recbuf, reinterpret_cast<const char*>(entry_.data() + 2), n);
}

int Mcput::ma_scan(int slot) {
  zz_.zz_rtyp(0x80);
  if (zz_.zz_rsel(static_cast<std::int16_t>(slot)) != 0) {
    zz_.zz_poff();
    return R_FRPAK;
  }
  pksz_ = pack_bytes(zz_.st.zzs_pk[slot].hed[1]);

  f_.ut_sclep(12);
  f_.ut_disp(1, "SCANNING PAK %d", slot);
  Info& in = ma_info[slot - 1];
  in.found = 0;
  ma_used.fill(0);

  std::uint32_t pos = 0;
  const int rc = walk(slot, 0, pos);
  zz_.zz_poff();
  if (rc != 0) return rc;

  if (in.found != 0 && !file_record_type(in.typeid_)) return R_BSTRC;
  if (in.found == 0) {
    int k = 1;
    while (k <= kLastType - REC_MAIN && ma_used[static_cast<std::size_t>(k)] != 0) ++k;
    if (k > kLastType - REC_MAIN) return R_DIRFL;
    in.typeid_ = static_cast<std::uint8_t>(REC_MAIN + k);
  }
  in.addr = pos;
  in.free = pksz_ - pos;
  return 0;
}

int Mcput::put_bytes(int slot, const std::uint8_t* buf, int n, bool record) {
  for (;;) {
    const int k = std::min(n, kBlock - block_n_);
    std::memcpy(block_ + block_n_, buf, static_cast<std::size_t>(k));
    block_n_ += k;
    buf += k;
    n -= k;
    if (n == 0 && record) block_ends_[block_recs_++] = static_cast<std::uint16_t>(block_n_);
    if (block_n_ < kBlock) return 0;
    if (int rc = flush_block(slot); rc != 0) return rc;
    if (n == 0) return 0;
  }
}

int Mcput::flush_block(int slot) {
  if (block_n_ == 0) return 0;
  const int n = block_n_;
  const int recs = block_recs_;
  block_n_ = 0;
  block_recs_ = 0;
  for (int i = 0; i < n; ++i) ma_csum = static_cast<std::uint16_t>(ma_csum + block_[i]);
  const std::uint32_t start = zz_.st.zzl_wadd;
  zz_.zz_writ(block_, static_cast<std::uint16_t>(n), Progress{});
  ma_wcnt += static_cast<std::uint32_t>(n);
  const std::uint32_t end = zz_.write_confirmed();
  const std::uint32_t out = end <= start ? 0 : std::min(end - start, static_cast<std::uint32_t>(n));
  ma_wout += out;
  for (int i = 0; i < recs; ++i) {
    if (block_ends_[i] <= out) ++reccnt[slot - 1];
  }
  if (zz_.st.zzs_pk[slot].res != 0) {
    zz_.end_write_run();
    zz_.clear_write_selection();
    return R_FWRIT;
  }
  return 0;
}

int Mcput::ma_delete(int slot, int type) {
  SlotRecord& r = zz_.st.zzs_pk[slot];
  if (zz_.zz_rsel(static_cast<std::int16_t>(slot)) != 0) {
    r.res = R_FRPAK;
    return 0;
  }
  pksz_ = pack_bytes(r.hed[1]);
  std::uint32_t pos = 0;
  int rc = walk(slot, type, pos);
  // The deleting walk must end where the scan found the end, or one of
  // them misread the chain.
  if (rc == 0 && pos != ma_info[slot - 1].addr) rc = R_BSTRC;
  if (rc == R_FRPAK || rc == R_FWRIT || rc == R_BSTRC) {
    r.res = static_cast<std::int16_t>(rc);
    return 0;
  }
  zz_.zz_wadd(pos);
  return 0;
}

int Mcput::ma_write(int slot) {
  ma_disp(slot);
  const Info& in = ma_info[slot_index(slot)];
  auto& pk = zz_.st.zzs_pk;
  // The other slots' results are theirs again however the write ends, a
  // break included: the one-slot selection marks them not selected.
  struct KeepOthers {
    std::array<SlotRecord, 10>& pk;
    int slot;
    std::array<std::int16_t, 8> saved{};
    KeepOthers(std::array<SlotRecord, 10>& p, int s) : pk(p), slot(s) {
      for (int o : copier_slots()) saved[slot_index(o)] = slot_record(pk, o).res;
    }
    ~KeepOthers() {
      for (int o : copier_slots()) {
        if (o != slot) slot_record(pk, o).res = saved[slot_index(o)];
      }
    }
    KeepOthers(const KeepOthers&) = delete;
    KeepOthers& operator=(const KeepOthers&) = delete;
  };
  const KeepOthers others(pk, slot);
  f_.slot_begun(slot);

  zz_.zz_wsel(slot_bit(slot));
  const int logged_on = zz_.zz_wlon(0x80);
  zz_.zz_wadd(in.addr);

  int rc = 0;
  int head = 0;
  if (f_.ut_fpos(ma_tfp, 0, 6) == 0) head = f_.ut_fred(ma_tfp, recbuf, 12);
  if (head != static_cast<int>(kEntry) && head != 12) {
    f_._fname = kTempName;
    rc = R_FRFIL;
  }
  recbuf[10] = in.typeid_;
  ma_wcnt = 0;
  ma_csum = 0;

  bool started = false;
  if (rc == 0 && (logged_on != 0 || pk[slot].res != 0)) {
    // The pack is not the one that was scanned any more.
    rc = R_FWRIT;
  } else if (rc == 0 && in.found != 0 && aflag_i == 0) {
    ma_delete(slot, in.typeid_);
    // Old records left undeleted must not get a second set beside them.
    if (pk[slot].res != 0) rc = pk[slot].res;
    started = rc == 0;
  } else if (rc == 0) {
    started = in.found != 0;
  }

  if (rc == 0) {
    // The entry and the records go out in blocks, one run of writes that
    // continue one another.
    WriteRun run(zz_);
    block_n_ = 0;
    block_recs_ = 0;
    ma_wout = 0;
    if (in.found == 0) rc = put_bytes(slot, recbuf, static_cast<int>(kEntry), false);
    bool more = rc == 0 && head == 12;
    std::uint8_t len = recbuf[11];
    std::uint8_t rec[254 + 2 + 1];
    while (more) {
      const int want = len + 2;
      const int got = f_.ut_fred(ma_tfp, rec + 1, want);
      if (got != want && got != want - 1) {
        f_._fname = kTempName;
        rc = R_FRFIL;
        break;
      }
      more = got == want;
      const std::uint8_t next = rec[want];
      rec[0] = len;
      rec[1] = in.typeid_;
      rc = put_bytes(slot, rec, want, true);
      if (rc != 0) break;
      len = next;
    }
    // What was gathered goes out also when the record file failed.
    if (rc == 0 || rc == R_FRFIL) {
      if (const int wr = flush_block(slot); wr != 0) rc = wr;
    }
    run.end();
    block_n_ = 0;
    block_recs_ = 0;
    // A new entry that went out starts the check, as the records do.
    if (in.found == 0) started = ma_wout >= kEntry;
  }

  if (started) {
    // The sum covers the bytes written and the end marker behind them (as
    // much of it as the pack holds): the new records end the chain. The
    // scan has made sure that the end it found was the pack's, not one
    // misread inside its records, by the erased space behind it.
    const std::uint32_t behind = std::min<std::uint32_t>(in.free - ma_wcnt, 2);
    const auto sum = static_cast<std::uint16_t>(ma_csum + behind * 0xFF);
    zz_.zz_wadd(in.addr);
    zz_.zz_vcpy(3, ma_wcnt + behind, nullptr, sum);
  }

  zz_.zz_poff();
  return rc;
}

void Mcput::ma_disp(int slot) {
  // Each line shows only outside silence mode, the slot number only in it.
  f_.ut_sclep(10);
  f_.ut_disp(1, "READING FROM %s", fit_name(pfnb, 80 - 13).c_str());
  f_.ut_disp(1, "%pWRITING TO PAK %d", 0, f_.sflg_row, slot);
  f_.show_silent_slot(slot);
}

int Mcput::ma_log() { return f_.write_slot_log(".MPL", reccnt.data()); }

void Mcput::ma_help() {
  f_.ut_disp(0, "%p", 0, 3);
  f_.show_usage_line("Options");
  static constexpr const char* kHead[] = {
      "Add an ASCII data file (extension of .mct assumed) to the\n\r",
      "paks in the occupied slots.\n\n\r",
      "[ -a]%12fAppend data file(s) to existing file(s) instead of replacing.\n\r",
      "[ -b<nnn>]%7fOnly blow paks of size nnn (8,16,32,64,128).\n\r",
      "%17fIf nnn=0 then blow to mixed paks.\n\r",
      "[ -w<nnn>]%7fOnly blow paks for which a 1 appears in 8 bit mask nnn.\n\r",
      "[ -w<xnn>]%7fOnly blow paks for which a 1 appears in hex 8 bit mask nn.\n\r",
      "[ -e]%12fOveride errors in initial testing.\n\r",
      "[ -f<ch>]%8fSpecifies the field delimiter character, or\n\r",
      "[ -f<Xnn>]%7ffield delimiter character in hexadecimal.\n\r",
      "[ -l<name>]      Create log file <name>.MPL.\n\r",
      "[ -m]%12fInstead of blowing the data file to all paks, a sequence of\n\r",
      "%17fdata files will be written to the paks by slot order.\n\r",
  };
  for (const char* line : kHead) f_.ut_disp(0, line);
  f_.show_port_usage();
  static constexpr const char* kTail[] = {
      "[ -s[<cc,rr>]]   Silence mode - do not display information to the screen, unless\n\r",
      "%17fscreen coordinate <cc,rr> is supplied where the pak number\n\r",
      "%17fonly will be displayed.\n\r",
      "[ -t]%12fTechnical mode - display pack status in technical format.\n\r",
  };
  for (const char* line : kTail) f_.ut_disp(0, line);
}

int mcput_main(Frame& f, PackAccess& zz, int argc, char** argv) {
  Mcput tool(f, zz);
  return run_tool(f, zz, tool, argc, argv);
}

}  // namespace mc
