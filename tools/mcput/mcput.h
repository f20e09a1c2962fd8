// SPDX-License-Identifier: GPL-2.0-or-later
// MCPUT: puts an ASCII data file onto every pack in the copier as a
// database file, one record per line. The data file is converted once
// into the temporary record file TEMPREC.MPT (the directory entry and the
// records in the pack's layout); then, pack by pack, the file's directory
// entry is found (or a free record type taken), the old records are marked
// deleted unless appending, the new records are written behind the last
// record on the pack and checked by their sum.
//
// The tool runs over whichever pack access it is given, so the parallel
// and the serial builds share this code; the program's descriptor gives
// the banner, the usage name, the port lines and the copier display.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "frame/frame.h"
#include "frame/k.h"
#include "frame/program.h"
#include "pack/pack_access.h"
#include "pack/record_cursor.h"
#include "pack/slots.h"

namespace mc {

class Mcput final : public Tool {
 public:
  Mcput(Frame& f, PackAccess& zz);
  // Closes the files and removes the temporary record file, also when a
  // break or an error unwinds the run.
  ~Mcput() override;
  Mcput(const Mcput&) = delete;
  Mcput& operator=(const Mcput&) = delete;

  // The tool's steps in the frame's run sequence.
  const char* flag_list() const override;
  std::span<void* const> flag_targets() override { return targets_; }
  const char* positional() const override { return arg_pos.argc > 0 ? argv_pos[0] : nullptr; }
  const char* port() const override { return argv_p[0]; }
  int check_flags(int result) override;
  void help() override { ma_help(); }
  int work() override;
  // The data and temporary files closed, the temporary file removed.
  int after_work(int result) override;
  int write_log() override { return ma_log(); }

  int ma_addfile();                   // preparation and the batch loop
  int ma_prepare();                   // name, data file, temporary file, conversion
  int ma_convert();                   // builds the temporary record file
  int ma_chkpks();                    // initial test of the slots
  void ma_prompt(int result);         // the test's prompt after a result
  int ma_alike();                     // the good packs alike and of the size -b asks
  int ma_scan(int slot);              // the file, the free types and the end on one pack
  int ma_pkrd(int len);               // next len pack bytes into the record buffer
  int ma_write(int slot);             // the file onto one pack
  int ma_delete(int slot, int type);  // marks the pack's records of a type deleted
  void ma_disp(int slot);             // progress lines
  int ma_log();                       // the .MPL log
  void ma_help();                     // usage screen

  // The data file onto the one pack of slot, as a batch puts it onto each
  // good pack, for a caller that holds a pack of its own and asks for no
  // keys (an image): the data file prepared, the pack scanned, the file
  // refused when it does not fit (R_TSMAL), then written and checked.
  // Returns 0, the slot's failure code, or the run's.
  int add_to_pack(int slot);
  // The scan alone, for a caller that only asks where the records end
  // and what room is behind them (ma_info of the slot). 0 or its code.
  int scan_pack(int slot);
  // The name the conversion gives the file on the packs instead of the
  // data file's name component (nullptr: that name), at most 8
  // characters in capitals.
  const char* pack_name = nullptr;
  // Where the records of the pack written last end (its end marker).
  std::uint32_t records_end(int slot) const { return ma_info[slot_index(slot)].addr + ma_wcnt; }

  // Per-slot findings of the scan.
  struct Info {
    std::uint8_t typeid_ = 0;    // record type of the file on this pack
    std::uint32_t addr = 0;      // where new records go (the end marker)
    std::uint32_t free = 0;      // pack size minus addr
    std::uint16_t found = 0;     // 1: the file's directory entry exists
    std::uint32_t entry_at = 0;  // where that entry's head stands
  };

  // Switches and values of the command line.
  std::int16_t aflag_i = 0, mflag_i = 0, tflag_i = 0, eflag_i = 0;
  std::int16_t bsize_i = -1;  // -b in KiB; -1 absent; 0 mixed packs allowed
  std::uint8_t wmask = 0xFF;
  const char* pfname = nullptr;

  std::uint16_t ma_fnum = 0;  // packs written so far (next data file in -m)
  std::uint16_t ma_badname = 0, ma_nofile = 0;
  std::uint32_t ma_tsize = 0;  // bytes in the temporary record file
  std::array<Info, 8> ma_info{};
  std::array<std::uint16_t, 8> reccnt{};
  std::uint32_t ma_wcnt = 0;  // bytes written to the pack being written
  std::uint16_t ma_csum = 0;  // their sum, modulo 65536

 private:
  // The read window ma_buf, or R_NOMEM.
  int alloc_window();
  // How a walk over a pack's records ended.
  enum class WalkEnd { marker, full };
  // Walks the records of the selected read pack from address 10. With
  // delete_type 0 it fills ma_used and the slot's found and typeid_; with a
  // type it marks that type's short records deleted. pos_out gets the end
  // marker's address, or the pack size when there is none. Returns 0,
  // R_FRPAK, R_FWRIT (a deleting write failed) or R_BSTRC (the chain is
  // broken, two live entries name one type, the space behind the end does
  // not read erased, or a record to delete stands before the file's entry).
  int walk(int slot, int delete_type, std::uint32_t& pos_out);
  bool entry_names_file() const;  // the record buffer holds a directory entry
  // After the scan met the end marker: the start of the space behind it
  // reads erased; 0, R_FRPAK or R_BSTRC.
  int erased_behind_end();
  // Puts n bytes for the pack into the block being gathered, writing each
  // full block; record: the bytes end a record. 0 or R_FWRIT.
  int put_bytes(int slot, const std::uint8_t* buf, int n, bool record);
  // Writes the gathered block at the write address into the one target and
  // counts the records whose bytes all went out; 0 or R_FWRIT.
  int flush_block(int slot);
  void close_files();
  // Creates the temporary record file, never opening a file that exists;
  // 0 or R_FOPEN with the file's name shown.
  int open_temp();
  void remove_temp();

  Frame& f_;
  PackAccess& zz_;

  // Flag records.
  FlagRecord arg_w, arg_f, arg_p, arg_b, arg_pos;
  const char* argv_w[1] = {nullptr};
  const char* argv_f[1] = {nullptr};
  const char* argv_p[1] = {nullptr};
  const char* argv_b[1] = {nullptr};
  const char* argv_pos[1] = {nullptr};

  void* const targets_[11] = {&arg_w, &mflag_i,  &f_.arg_s, &tflag_i, &arg_f,  &aflag_i,
                              &arg_p, &f_.arg_l, &arg_b,    &eflag_i, &arg_pos};

  char fnbuf[DOS_NAME_MAX + 1] = {};
  char* pfnb = fnbuf;
  std::uint16_t prep_num_ = 0;  // sequence number of the prepared data file

  DosFile* ma_dfp = nullptr;
  DosFile* ma_tfp = nullptr;
  bool temp_made_ = false;  // this run created the temporary record file
  std::string temp_host_;   // its host path
  std::string temp_shown_;  // its name as messages show it

  // The directory entry of the temporary file: 9, 0x81, the name, 0.
  std::array<std::uint8_t, 11> entry_{};

  // Pack window and walk state.
  std::unique_ptr<std::uint8_t[]> ma_buf;
  std::uint32_t pksz_ = 0;                  // size of the selected pack
  RecordChain chain_{zz_};                  // the walk's position in the pack
  std::array<std::uint8_t, 111> ma_used{};  // live entries naming 0x90 + k
  // A record with its 2-byte head and the next record's length.
  std::uint8_t recbuf[254 + 2 + 1] = {};

  // The bytes for the pack are written in blocks of up to a window, as an
  // image is, so a pack takes a few long writes rather than one per
  // record. A block holds the offsets where its records end, so that a
  // failure inside it counts only the records before the failing byte.
  static constexpr int kBlock = static_cast<int>(PACK_WINDOW);
  std::uint8_t block_[kBlock] = {};
  int block_n_ = 0;
  std::uint16_t block_ends_[kBlock / 2 + 1] = {};  // a record takes 2 bytes or more
  int block_recs_ = 0;
  std::uint32_t ma_wout = 0;  // bytes known to be on the pack
};

// The tool's main as the program harness runs it.
int mcput_main(Frame& f, PackAccess& zz, int argc, char** argv);

}  // namespace mc
