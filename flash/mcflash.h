// SPDX-License-Identifier: GPL-2.0-or-later
// MCFLASH: moves one pack image between a file and one slot of the
// parallel copier. W erases a flash pack and programs a file into it; R
// reads any pack into a file. One run, no keys read: banner, command line,
// image buffer, copier check, (W: processor-speed gate), one command, and
// LOCALEXIT with its status line and exit status 0 or 1. Output is plain
// lines on standard output, the same in a pipe as on a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flash/flash_access.h"
#include "frame/events.h"
#include "frame/frame.h"
#include "frame/k.h"

namespace mc::flash {

inline constexpr const char* kBanner = "MCFLASH - FLASH MEMCART COPIER UTILITY - V1.01 Beta";
// The version the banner gives.
inline constexpr const char* kVersion = "1.01 Beta";

// How a command ends: LOCALEXIT's status (0 success, 1 failure) and text.
struct Outcome {
  std::uint16_t err;
  const char* msg;
};

// The processor-speed gate for a calibration value: a refusal text (null
// when the value is usable) and the pulse timing mode it selects.
struct SpeedVerdict {
  const char* refusal;
  std::uint16_t mode;
};
SpeedVerdict speed_gate(std::uint16_t calibration);

// A flash chip of the identifier table.
struct FlashChip {
  std::uint8_t maker;
  std::uint8_t device;
  std::uint32_t size;  // bytes
};
// The chip of an identifier pair, or null when the pair is not in the table.
const FlashChip* find_chip(std::uint8_t maker, std::uint8_t device);

class McFlash {
 public:
  static constexpr std::uint32_t kBufferParagraphs = 0x4001;  // the "data" segment
  static constexpr std::uint32_t kImageSize = 262144;         // offsets in use
  static constexpr std::uint32_t kPiece = 16384;              // CCT_BUFF
  static constexpr std::uint32_t kHeaderSize = 10;

  // A tail with no name names the file .BIN: a name that is its extension
  // alone is a name here.
  McFlash(FlashPackAccess& zz, std::FILE* out) : zz_(zz), port_(zz.flash_port()), out_(out) {
    files_.bare_extension_names = true;
  }

  // The whole run on the command tail (the text after the program name);
  // returns the exit status.
  int MAIN(const char* tail);

  // Reads the command tail into WRITEFLAG, PACKNUM and FNAM; false when it
  // asks for the usage text, with usage_error saying why unless the tail
  // asked for it ("?").
  bool parse_tail(const char* tail);
  std::string usage_error;
  // The tail could not be read at all (its reason already said).
  bool tail_refused = false;
  // The usage text, as a tail that asks for it shows it.
  void usage();

  // The run's events (MCEVENTS), when a wrapper asked for them: the
  // status line is the pack's result, its text the end's message.
  Events* events = nullptr;
  std::string end_message;

  // Program-wide state.
  std::uint16_t PACKNUM = 0;
  std::uint16_t WRITEFLAG = 0;
  char FNAM[128] = {};
  std::uint8_t CCT_BUFF[kPiece] = {};
  std::uint32_t ZZL_PKEND = 0;
  std::uint32_t ZZL_FEND = 0;
  std::uint32_t FLL_RAND = 0;

  // Output: the formatter into a 256-byte line, then standard output.
  template <class... A>
  void CC_PRINT(const char* fmt, const A&... a) {
    const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
    print(fmt, args, static_cast<int>(sizeof...(A)), false);
  }
  template <class... A>
  void CC_PRINTF(const char* fmt, const A&... a) {
    const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
    print(fmt, args, static_cast<int>(sizeof...(A)), true);
  }
  void CC_PRINTCR();
  void CP_ERR(int code);
  void OUT_ERR(const char* text);
  // The status line, the copier powered down, the buffer released; the
  // exit status err.
  int LOCALEXIT(std::uint16_t err, const char* msg);

  // Image buffer (image.cpp).
  bool create_buffer();
  void release_buffer();
  void fill_buffer();
  int CC_INBIN(int flag);
  std::int16_t CC_FEND();
  // The data length the read command saves and whether the name asks for
  // an MCB header; then the saving itself (0 or a runtime error).
  std::uint32_t save_length() const;
  bool mcb_header() const;
  int save_image(DosFile* file, std::uint32_t length);

  // The write command and the flash additions (write.cpp).
  Outcome CC_XFLASH();
  std::uint16_t FL_WHED();
  void FL_NEXTADDR();
  std::uint16_t ZZ_WFLASH(std::uint8_t byte);
  // The flash pack header in CCT_BUFF[0-9], built from the image's bytes
  // there, for a pack of capacity bytes.
  void build_flash_header(std::uint32_t capacity);

  // The read command and the information line (read.cpp).
  Outcome LOCALREAD();
  void CC_DPAK(const std::uint8_t* hed);

 private:
  void print(const char* fmt, const FmtArg* args, int nargs, bool line_end);
  Outcome copier_check();
  // The slot alone: its LED, its select line, the read-slot field, the
  // packs' device.
  void select_slot();
  // The identifier code at address after the read-identifier command.
  std::uint8_t identifier(std::uint32_t address);

  FlashPackAccess& zz_;
  FlashPort& port_;
  std::FILE* out_;
  Frame files_;                 // the DOS file helpers
  bool write_protect_ = false;  // of the image being written
  std::vector<std::uint8_t> image_;
};

}  // namespace mc::flash
