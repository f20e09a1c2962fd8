// The tool frame: shared flags, console, keyboard, files, names, log,
// copier connection, slot status table and messages. One Frame object
// holds what the frame keeps at module level.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame/k.h"
#include "pack/pack_access.h"

namespace mc {

class Screen;    // the "SCR:" stand-in
class Keyboard;  // the "KEY:" stand-in
class DosFile;   // a file channel of the DOS file layer

struct DateRec {
  std::uint8_t year = 0;  // years since 1900
  std::uint8_t month = 0; // 0 = January
  std::uint8_t day = 0;   // 0 = first day of the month
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint16_t yrday = 0;
};
DateRec k_date();  // the host's local time

struct Crk {
  std::uint8_t device = 0, path = 0, name = 0, ext = 0;
  std::uint16_t flags = 0;
};

// File modes of the DOS file layer.
inline constexpr std::uint16_t M_OPEN = 0x0, M_CREATE_NEW = 0x1, M_CREATE = 0x2,
                               M_APPEND = 0x3, M_TEXT = 0x20, M_WRITE = 0x100;

class Frame {
 public:
  Frame();
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Pack access behind the connection; set by the program before use.
  PackAccess* zz = nullptr;

  // Flags and shared values.
  void ut_init();
  int ut_flags(std::uint16_t col, std::uint16_t row, FlagRecord* pf, FlagRecord* pp);
  // -w: wmask from its value (0xFF when absent); returns 0 or R_BPARM.
  int ut_wmask(const FlagRecord& arg_w, std::uint8_t& wmask);
  FlagRecord arg_s, arg_l;
  const char* argv_s[1] = {nullptr};
  const char* argv_l[1] = {nullptr};
  std::uint16_t sflg_col = 0xFFFF, sflg_row = 0xFFFF;
  std::uint16_t uti_delim = 9;
  std::uint16_t uti_bidir = 0;
  char combuf[258] = {};
  bool silent() const { return argv_s[0] != nullptr; }

  // Screen.
  int ut_sinit();
  void ut_soff();
  int ut_spos(int x, int y);
  void ut_sclr();
  void ut_sclep(int y);
  void ut_sclrl(int y, int n);
  void ut_bell();
  void ut_disp(int just, const char* fmt, const FmtArg* args, int nargs);
  template <class... A>
  void ut_disp(int just, const char* fmt, const A&... a) {
    const FmtArg arr[] = {FmtArg(a)..., FmtArg(0)};
    ut_disp(just, fmt, arr, static_cast<int>(sizeof...(A)));
  }
  // Writes text at the cursor even in silence mode (the slot number or
  // address shown at the -s position).
  void ut_raw(const char* text);
  Screen* screen() { return pscb; }

  // Keyboard.
  int ut_kinit();
  void ut_koff();
  int ut_preskey();

  // Files.
  DosFile* ut_fopn(const char* name, std::uint16_t mode);
  int ut_fwrt(DosFile* h, const void* buffer, int count);
  int ut_fred(DosFile* h, void* buffer, int count);
  int ut_fcls(DosFile*& h);
  int ut_fpos(DosFile* h, std::int32_t position, int how);
  int ut_fxst(const char* name);
  int ut_fdel(const char* name);  // delete; 0 or the runtime error

  // Names and records.
  int ut_gfnam(char* result, const char* name, std::uint16_t number, const char* extension);
  void ut_repc(std::uint8_t* record, int length);
  void ut_reptab(std::uint8_t* record, int length);
  Crk crk;
  char namebuf[64] = {};
  const char* _fname = "";

  // Log.
  int ut_opnlog(const char* extension);
  int ut_wrtlog(const char* text);
  int ut_datlog(const DateRec& date);
  int ut_clslog();
  DateRec start_date, end_date;
  DosFile* plogf = nullptr;

  // Copier connection, status table, messages.
  int ut_zzinit(const char* port);
  void ut_zzend();
  int ut_dsppk(int tflag);
  void c_err(int code);
  // Serial builds show "Cannot open serial port %s" for R_PORT.
  bool serial_link = false;
  std::uint16_t res_good = 0;
  std::int16_t zzi_errflg = 0;

 private:
  Screen* pscb = nullptr;
  Keyboard* pkcb = nullptr;
};

}  // namespace mc
