// SPDX-License-Identifier: GPL-2.0-or-later
// MCDUMP: reads the pack in the copier's master slot into a pack image
// file (NAME.MCI) and, with -u, starts DEDAD to break the image into its
// files.
//
// The tool runs over whichever pack access it is given, so the parallel
// and the serial builds share this code; the program's descriptor gives
// the banner, the usage name, the port lines and the copier display.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "frame/frame.h"
#include "frame/k.h"
#include "frame/program.h"
#include "pack/pack_access.h"
#include "pack/record_cursor.h"
#include "tools/image/image_file.h"

namespace mc {

class Mcdump final : public Tool {
 public:
  Mcdump(Frame& f, PackAccess& zz);
  Mcdump(const Mcdump&) = delete;
  Mcdump& operator=(const Mcdump&) = delete;

  // The tool's steps in the frame's run sequence.
  const char* flag_list() const override;
  std::span<void* const> flag_targets() override { return targets_; }
  const char* positional() const override { return arg_pos.argc > 0 ? argv_pos[0] : nullptr; }
  const char* port() const override { return argv_p[0]; }
  int check_flags(int result) override;
  void help() override { md_help(); }
  int work() override { return md_unmake(); }
  int write_log() override { return md_log(); }
  void show_message(Frame& f, int result) override;

  int md_unmake();              // test the master pack, save it, optionally DEDAD
  int md_valid();               // select the master slot; its result code
  int md_save();                // write the image file
  int md_copy(std::int32_t n);  // n pack bytes into the image file
  void md_disp();               // the read address in the address field
  int md_log();                 // the .MDL log
  void md_help();               // usage screen
  int start_dedad();            // start DEDAD with the command tail; its outcome
  // The message of a failed program start: the runtime's own text, laid
  // out as every other message. (Its codes -1 and -3 are also pack result
  // codes, whose texts would name the wrong failure.)

  // Switches.
  std::int16_t uflag_i = 0, tflag_i = 0, aflag_i = 0, oflag_i = 0, dflag_i = 0;

 private:
  Frame& f_;
  PackAccess& zz_;

  // Flag records.
  FlagRecord arg_e, arg_f, arg_p, arg_r, arg_pos;
  const char* argv_e[1] = {nullptr};
  const char* argv_f[1] = {nullptr};
  const char* argv_p[1] = {nullptr};
  const char* argv_r[1] = {nullptr};
  const char* argv_pos[1] = {nullptr};

  void* const targets_[12] = {&arg_e, &uflag_i,  &tflag_i, &aflag_i,  &oflag_i, &dflag_i,
                              &arg_f, &f_.arg_s, &arg_p,   &f_.arg_l, &arg_r,   &arg_pos};

  char fnbuf[DOS_NAME_MAX + 1] = {};  // the image file's completed name
  ImageWriter image_;
  char tail_[258] = {};
  int dedad_error_ = 0;     // a failed start of DEDAD (a runtime error code)
  std::string dedad_file_;  // the program that failed to start

  // Save state: the pack read buffer (the window the cursor reads
  // through), the cursor (its bytes left are the walk's remaining), and
  // the chunk moved last (the walk looks at its bytes).
  std::array<std::uint8_t, PACK_WINDOW> rbuf_{};
  RecordCursor cursor_{zz_};
  std::array<std::uint8_t, PACK_WINDOW> chunk_{};
  std::uint32_t moved_ = 0;  // bytes in chunk_ from the last md_copy
};

// The tool's main as the program harness runs it.
int mcdump_main(Frame& f, PackAccess& zz, int argc, char** argv);

}  // namespace mc
