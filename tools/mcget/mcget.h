// SPDX-License-Identifier: GPL-2.0-or-later
// MCGET: copies one named database file out of every pack in the copier
// into numbered text files (NAME.MCT, NAME1.MCT, ...), one line per record,
// batch after batch until the user presses Escape.
//
// The tool runs over whichever pack access it is given, so the parallel
// and the serial builds share this code; the program's descriptor gives
// the banner, the usage name, the port lines and the copier display.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "frame/frame.h"
#include "frame/k.h"
#include "frame/program.h"
#include "pack/pack_access.h"
#include "pack/record_cursor.h"

namespace mc {

class Mcget final : public Tool {
 public:
  Mcget(Frame& f, PackAccess& zz);
  ~Mcget() override;
  Mcget(const Mcget&) = delete;
  Mcget& operator=(const Mcget&) = delete;

  // The tool's steps in the frame's run sequence.
  const char* flag_list() const override;
  std::span<void* const> flag_targets() override { return targets_; }
  const char* positional() const override { return arg_pos.argc > 0 ? argv_pos[0] : nullptr; }
  const char* port() const override { return argv_p[0]; }
  int check_flags(int result) override;
  void help() override { mg_help(); }
  int work() override;
  // -c keeps the one output file open to the end of the work.
  int after_work(int result) override;
  int write_log() override { return mg_log(); }

  int mg_extract();      // the batch loop
  int mg_chkpks();       // initial test of the slots
  int mg_flrdwt();       // extraction from every good slot of a batch
  int mg_pkrd(int len);  // next len pack bytes into iobf
  void mg_disp();        // progress line for the selected slot
  int mg_log();          // the .MGL log
  void mg_help();        // usage screen

  // Switches.
  std::int16_t aflag_i = 0, cflag_i = 0, eflag_i = 0, tflag_i = 0, vflag_i = 0, dflag_i = 0,
               xflag_i = 0;
  std::uint8_t wmask = 0xFF;
  const char* pfname = nullptr;
  std::uint16_t fnum_i = 0;
  std::array<std::uint16_t, 8> reccnt{};

 private:
  // What a walk of the selected pack is for.
  enum class Walk { find, extract };
  // Walks the records of the selected pack from address 10 to pksz_l.
  // find: returns 1 at the first directory entry naming fn, 0 when there
  // is none. extract: writes the wanted file's records, returns 0.
  // Failures return their result code; a broken chain R_BSTRC (the
  // records before it are written, the one it cut is not).
  int walk(Walk mode, int slot);
  bool entry_names_fn() const;  // iobf holds a directory entry
  int write_record(int slot, int len, bool deleted);
  // Writes the record iobf holds now (len bytes), or holds it back when
  // it ends in an erased byte; then writes the one held back before.
  int take_record(int slot, int len, bool deleted);
  int write_held(int slot);
  int form_fn();  // fn from the number-0 output name; 0 or R_BFNAM
  int close_output();

  Frame& f_;
  PackAccess& zz_;

  // Flag records.
  FlagRecord arg_w, arg_f, arg_p, arg_pos;
  const char* argv_w[1] = {nullptr};
  const char* argv_f[1] = {nullptr};
  const char* argv_p[1] = {nullptr};
  const char* argv_pos[1] = {nullptr};

  void* const targets_[13] = {&arg_w,   &cflag_i,  &aflag_i, &f_.arg_s, &tflag_i, &arg_f,  &eflag_i,
                              &vflag_i, &f_.arg_l, &arg_p,   &xflag_i,  &dflag_i, &arg_pos};

  char fnbuf[DOS_NAME_MAX + 1] = {};
  char* pfnb = fnbuf;
  char fn[9] = {};
  DosFile* mg_fp = nullptr;

  // Pack walk state.
  std::uint32_t pksz_l = 0;
  std::uint8_t sbuf[PACK_WINDOW] = {};
  RecordChain chain_{zz_};  // the walk's position in the pack
  std::uint8_t iobf[255 + 2] = {};
  // A record of the file that ends in an erased byte, held back until the
  // chain goes on behind it (RecordChain): its bytes, length, and whether
  // it is a deleted one; held_len_ -1 when none is held.
  std::uint8_t held_[255] = {};
  int held_len_ = -1;
  bool held_deleted_ = false;
  std::uint8_t ftype = 0;
};

// The tool's main as the program harness runs it.
int mcget_main(Frame& f, PackAccess& zz, int argc, char** argv);

}  // namespace mc
