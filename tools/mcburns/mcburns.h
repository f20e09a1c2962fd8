// SPDX-License-Identifier: GPL-2.0-or-later
// MCBURNS: programs (blows) a pack image file into the blank EPROM packs in
// the copier's slots. In normal mode one image goes to every selected pack,
// packs of the same type and size being written together; with -m a
// numbered series of images NAME.MCI, NAME1.MCI, ... goes one image per
// pack, in slot order. The packs are sized and checked first, the header
// is adapted to each group of targets, the data is written and verified by
// a sum, and a status table ends every batch.
//
// The tool runs over whichever pack access it is given; the program itself
// exists only as a serial build, whose descriptor gives the banner, the
// usage name, the port line and the copier display's title.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "frame/frame.h"
#include "frame/k.h"
#include "frame/program.h"
#include "pack/pack_access.h"
#include "tools/image/image_file.h"

namespace mc {

class Mcburns final : public Tool {
 public:
  Mcburns(Frame& f, PackAccess& zz);
  Mcburns(const Mcburns&) = delete;
  Mcburns& operator=(const Mcburns&) = delete;

  // The tool's steps in the frame's run sequence.
  const char* flag_list() const override;
  std::span<void* const> flag_targets() override { return targets_; }
  const char* positional() const override { return arg_pos.argc > 0 ? argv_pos[0] : nullptr; }
  const char* port() const override { return argv_p[0]; }
  int check_flags(int result) override;
  void help() override { mb_help(); }
  int work() override { return mb_make(); }
  // The image file closed.
  int after_work(int result) override;
  int write_log() override { return mb_log(); }

  int mb_make();                   // the batches
  int mb_chkpks();                 // the check loop of one batch
  void mb_prompt(int status);      // the check's prompt after a status
  int mb_size();                   // the targets sized; R_NOCOP without a copier
  int mb_fits();                   // each pack holds the image, of the size -b asks
  int mb_group();                  // the targets' group: alike, or mixed with -b0
  int mb_census();                 // the verdict of the batch from the slots
  void mb_fname();                 // the current image name
  int mb_rdhdr();                  // the current image's lead and header
  int mb_write(std::uint8_t sel);  // the image into the slots of sel
  int mb_blk(std::uint32_t n);     // n image bytes into the selected packs
  void mb_verf();                  // the sum check of one write
  void mb_disp(std::uint32_t address);
  int mb_log();    // the .MBL log
  void mb_help();  // usage screen

  // Switches and values of the command line.
  std::int16_t mflag_i = 0, tflag_i = 0, eflag_i = 0;
  std::int16_t bsize_i = -1;  // -b in KiB; -1 absent; 0 mixed packs
  std::uint8_t wmask = 0xFF;

  // Image state.
  std::uint16_t mb_seq = 0;  // number of the current image in the series
  bool mb_badname = false, mb_nomore = false;
  std::array<std::uint8_t, MCI_HEADER> mb_hed{};  // the image's pack header

  // Per-batch state.
  std::array<std::int16_t, 8> mb_saved{};  // each slot's result after the check
  // Each slot's flag and size bytes as the check found them.
  std::array<std::array<std::uint8_t, 2>, 8> mb_kind{};
  // The header each pack of the batch was given: a later group's sizing
  // leaves its own flag byte in every slot record, and the log shows what
  // each pack got.
  std::array<std::array<std::uint8_t, 10>, 8> mb_given{};
  std::uint8_t mb_written = 0;  // the slots a header was written to
  std::uint8_t mb_failed = 0;   // slots not yet verified good
  std::uint16_t mb_sum = 0;     // sum of the data bytes written

 private:
  // The slots of the write selection as an 8-bit mask. The value for
  // nothing selected, which sizing leaves when the packs are not alike,
  // has every bit set: all eight slots, for the tool's own checks.
  std::uint8_t selection() const;
  std::uint32_t length() const { return image_.length(); }

  Frame& f_;
  PackAccess& zz_;

  // Flag records.
  FlagRecord arg_w, arg_p, arg_b, arg_pos;
  const char* argv_w[1] = {nullptr};
  const char* argv_p[1] = {nullptr};
  const char* argv_b[1] = {nullptr};
  const char* argv_pos[1] = {nullptr};

  void* const targets_[9] = {&arg_w,    &mflag_i, &f_.arg_s, &tflag_i, &arg_p,
                             &f_.arg_l, &arg_b,   &eflag_i,  &arg_pos};

  char fnbuf[DOS_NAME_MAX + 1] = {};  // the current image's completed name
  ImageReader image_;
  std::array<std::uint8_t, MCI_CHUNK> buf_{};
  std::array<std::uint8_t, MCI_HEADER> header_{};  // the header as written
};

// The tool's main as the program harness runs it.
int mcburns_main(Frame& f, PackAccess& zz, int argc, char** argv);

}  // namespace mc
