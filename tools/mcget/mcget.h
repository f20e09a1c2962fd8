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
#include <functional>
#include <span>

#include "frame/frame.h"
#include "frame/k.h"
#include "frame/program.h"
#include "pack/pack_access.h"
#include "pack/record_cursor.h"

namespace mc {

// What a walk of a pack's records is for (mg_walk below).
enum class FileWalk { find, extract };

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

  int mg_extract();  // the batch loop
  int mg_chkpks();   // initial test of the slots
  int mg_flrdwt();   // extraction from every good slot of a batch
  void mg_disp();    // progress line for the selected slot
  int mg_log();      // the .MGL log
  void mg_help();    // usage screen

  // Switches.
  std::int16_t aflag_i = 0, cflag_i = 0, eflag_i = 0, tflag_i = 0, vflag_i = 0, dflag_i = 0,
               xflag_i = 0;
  std::uint8_t wmask = 0xFF;
  const char* pfname = nullptr;
  std::uint16_t fnum_i = 0;
  std::array<std::uint16_t, 8> reccnt{};

 private:
  // Walks the records of the selected pack from address 10 to pksz_l.
  // find: returns 1 at the first directory entry naming fn, 0 when there
  // is none. extract: writes the wanted file's records, returns 0.
  // Failures return their result code; a broken chain R_BSTRC (the
  // records before it are written, the one it cut is not).
  int walk(FileWalk mode, int slot);
  int write_record(int slot, int len, bool deleted);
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
};

// The extract tool's walk over a pack's records for the database file
// name (at most 8 characters), from where chain stands, by the chain
// rules every reader applies (RecordChain): the first directory entry
// naming the file (case ignored) fixes its record type and every later
// entry is passed over. find: returns 1 at that entry, 0 when there is
// none. extract: calls record(len, deleted) for each record of the file
// in pack order, with deleted_too also for its deleted records, iobf
// (room for 255 + 2 bytes) holding the record's data; a record that ends
// in an erased byte only once the chain goes on behind it. Returns 0, the
// first code record returned, R_BSTRC for a broken chain (the records
// before it given, the one it cut not), or R_FRPAK when the pack cannot
// be read.
int mg_walk(RecordChain& chain, std::uint8_t* iobf, const char* name, FileWalk mode,
            bool deleted_too, const std::function<int(int len, bool deleted)>& record);

// A record's text line in iobf (room for len + 2 bytes): each TAB turned
// into the frame's delimiter, "**" in front of a deleted record. Returns
// the line's length; written to a text file it gets its CR LF.
int mg_line(Frame& f, std::uint8_t* iobf, int len, bool deleted);

// The tool's main as the program harness runs it.
int mcget_main(Frame& f, PackAccess& zz, int argc, char** argv);

}  // namespace mc
