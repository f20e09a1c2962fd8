// SPDX-License-Identifier: GPL-2.0-or-later
// The tool frame: shared flags, console, keyboard, files, names, log,
// copier connection, slot status table and messages. One Frame object
// holds what the frame keeps at module level.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/k.h"
#include "pack/pack_access.h"

namespace mc {

class Events;    // the run's events for a wrapper (events.h)
class Screen;    // the "SCR:" stand-in
class Keyboard;  // the "KEY:" stand-in
class DosFile;   // a file channel of the DOS file layer
struct ProgramDescriptor;
class Connection;

struct DateRec {
  std::uint8_t year = 0;   // years since 1900
  std::uint8_t month = 0;  // 0 = January
  std::uint8_t day = 0;    // 0 = first day of the month
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint16_t yrday = 0;
};
DateRec k_date();  // the host's local time

struct Crk {
  std::uint8_t device = 0;
  std::uint16_t path = 0;  // the current directory in front may be long
  std::uint8_t name = 0, ext = 0;
  std::uint16_t flags = 0;
};

// Longest name a user types: device 2, path 50, name 8, extension 4.
inline constexpr int DOS_TYPED_MAX = 64;
// Longest completed DOS name: what the user typed behind the current
// directory the host supplies, which may be as long as a host path. Every
// buffer that receives a completed name holds DOS_NAME_MAX + 1 bytes.
inline constexpr int DOS_HOST_PATH_MAX = 4096;
inline constexpr int DOS_NAME_MAX = DOS_HOST_PATH_MAX + DOS_TYPED_MAX;

// A full name as the 80-column screen shows it in a place of width
// characters: whole when it fits or is no longer than a name a user can
// type (DOS_TYPED_MAX, shown as it always was); otherwise its drive,
// "..." and as much of its end as fits (from a backslash where one is
// near), so that the cut is plain to see. The log and standard error get
// names whole.
std::string fit_name(const char* name, std::size_t width);

// Completes a file name into a full DOS name in capitals (result:
// DOS_NAME_MAX + 1 bytes; it may be the same buffer as file). Components
// missing from file come from defaults, then the current drive and its
// current directory; a name without any extension gets a lone dot. Returns
// 0, -138 (bad device), -139 (bad path) or -135 (bad name or extension).
// A name is required unless bare_extension lets an extension stand alone
// (".BIN": a file whose name is its extension).
int k_parse(char* result, const char* file, const char* defaults, Crk& crk,
            bool bare_extension = false);
// Which limit of a typed name file passes, in words ("the name has 9
// characters, at most 8"); "" when it passes none.
std::string name_limit(const char* file);

// The tools' initial test found a bad pack and -e was not given. Its low
// 8 bits are 0: in silence mode such a run ends with exit status 0.
inline constexpr int R_BADPACKS = -256;

// File modes of the DOS file layer.
inline constexpr std::uint16_t M_OPEN = 0x0, M_CREATE_NEW = 0x1, M_CREATE = 0x2, M_APPEND = 0x3,
                               M_TEXT = 0x20, M_WRITE = 0x100;

class Frame {
 public:
  Frame();
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Pack access behind the connection; set by the program before use.
  PackAccess* zz = nullptr;
  // The running program (its banner, usage and port texts and its link);
  // set by the program before the banner or the usage screen are shown.
  const ProgramDescriptor* program = nullptr;
  // The connection of the running program; nullptr outside a run.
  Connection* connection = nullptr;
  // The run's events (MCEVENTS); nullptr when none are asked for.
  Events* events = nullptr;
  // What the events say of the slots at the end of the work, as the log
  // does: the slots the tool logs (bit n: slot n, 0 the master) and, for
  // a tool whose log counts records, its count of each slot 1 to 8.
  std::uint16_t logged_slots = 0;
  const std::uint16_t* slot_counts = nullptr;
  // The slot events of the work's end (nothing without events).
  void report_slots();
  // The end of the address field's count (the "OF" the screen shows).
  std::uint32_t address_of = 0;
  // The message of the run's result, kept with end_line for the events.
  std::string end_message;

  // Flags and shared values.
  void ut_init();
  // The start of every tool: ut_init, the screen and the keyboard, then the
  // command tail read, folded and parsed by the flag list into targets.
  // Returns the code of a channel that cannot be opened (the tool ends at
  // once with it); otherwise 0, with result set to R_BPARM when the command
  // tail or its flags are bad.
  int start_run(int argc, char** argv, const char* flag_list, void* const* targets, int ntargets,
                int& result);
  int ut_flags(std::uint16_t col, std::uint16_t row, FlagRecord* pf, FlagRecord* pp);
  // -w: wmask from its value (0xFF when absent); returns 0 or R_BPARM.
  int parse_slot_mask(const FlagRecord& arg_w, std::uint8_t& wmask);
  FlagRecord arg_s, arg_l;
  const char* argv_s[1] = {nullptr};
  const char* argv_l[1] = {nullptr};
  // The -s position; kNoPosition in both when none is given.
  static constexpr std::uint16_t kNoPosition = 0xFFFF;
  std::uint16_t sflg_col = kNoPosition, sflg_row = kNoPosition;
  std::uint16_t uti_delim = 9;
  std::uint16_t uti_bidir = 0;
  char combuf[258] = {};
  bool silent() const { return argv_s[0] != nullptr; }
  // R_BPARM for an argument that is refused (its folded text, as the
  // command buffer holds it): the failure line names it as it was typed.
  int refuse(const std::string& folded);
  // R_BPARM for flag -letter with its value (nullptr: the flag alone).
  int refuse_flag(char letter, const char* value);
  // R_BPARM for a command line without the file name.
  int no_file_name();
  // The arguments as they were typed (set by start_run).
  std::vector<std::string> typed_args;

  // Screen. ut_soff is also the end-of-program flush: the last snapshot,
  // or the terminal left below the text.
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
  // address shown at the -s position): a running value, whose earlier
  // values the plain-text screen does not keep.
  void write_raw(const char* text);
  // In silence mode with a -s position: the slot number there. Outside
  // silence mode, or without a position, nothing.
  void show_silent_slot(int slot);
  // The address a read or write has reached, as five hexadecimal digits
  // at the address field (the -s position, or the tool's default one).
  // Nothing in silence mode without a position.
  void show_address(std::uint32_t address);
  // The program's banner: the screen cleared, its title centred on row 0,
  // then the version line ("VERSION 1.4", the gap, the notice) on row 1.
  void show_banner();
  // The usage screen's first line ("Usage: NAME <filename>[ options]",
  // with the program's usage name and the word for the options).
  void show_usage_line(const char* options = "options");
  // The usage lines of -p for the program's link.
  void show_port_usage();
  Screen* screen() { return pscb; }
  // Where ut_sinit and ut_kinit open the screen and the keyboard.
  int screen_fd = 1;
  // The screen as plain text written once at its end (a usage text).
  bool plain_screen = false;
  int keyboard_fd = 0;

  // Keyboard. ut_koff puts the terminal's mode back; safe to call twice.
  int ut_kinit();
  void ut_koff();
  int ut_preskey();

  // Files. Names are DOS names, completed against the current drive and
  // directory. ut_fopn keeps the runtime error of a failed open in ferr.
  DosFile* ut_fopn(const char* name, std::uint16_t mode);
  int ferr = 0;
  // The runtime error of the last file operation that failed (0 after a
  // good open): the system's reason a file message gives on standard
  // error.
  int file_error = 0;
  // ut_fopn also takes a name that is an extension alone (".BIN").
  bool bare_extension_names = false;
  int ut_fwrt(DosFile* h, const void* buffer, int count);
  int ut_fred(DosFile* h, void* buffer, int count);
  int ut_fcls(DosFile*& h);
  int ut_fpos(DosFile* h, std::int32_t position, int how);
  // 0 when the file exists and may be read, else 1 with the reason in
  // ferr. The file is not opened (a FIFO keeps what its writer gives for
  // the open that reads it).
  int ut_fxst(const char* name);
  int delete_file(const char* name);  // delete; 0 or the runtime error
  // Whether two names lead to the same host file (false when either
  // cannot be completed or does not exist).
  bool same_file(const char* a, const char* b);

  // Names and records.
  int ut_gfnam(char* result, const char* name, std::uint16_t number, const char* extension);
  void ut_repc(std::uint8_t* record, int length);
  void ut_reptab(std::uint8_t* record, int length);
  // The name component of the name ut_gfnam completed last (into
  // `completed`): its first character and its length, at most 8.
  std::size_t name_component(const char* completed, const char*& start) const;
  // Whether the 8 name bytes of a directory entry (the name ending at the
  // first blank) hold the n characters of name, folded alike.
  static bool entry_names(const std::uint8_t* entry_name, const char* name, std::size_t n);
  Crk crk;
  // Why the last name ut_gfnam refused is bad (a runtime error code), and
  // which limit it passes, in words ("" when none: a drive that does not
  // exist).
  int name_error = 0;
  std::string name_limit;
  char namebuf[DOS_NAME_MAX + 1] = {};
  const char* _fname = "";

  // Log.
  int ut_opnlog(const char* extension);
  int ut_wrtlog(const char* text);
  int ut_datlog(const DateRec& date);
  int ut_clslog();
  // A whole slot log: for slots 1 to 8 the line "res TAB count", with the
  // results of the slot table and counts[slot - 1]. Closes the log also
  // when a write fails.
  int write_slot_log(const char* extension, const std::uint16_t* counts);
  // A slot's log line: its result, TAB, then its ten header bytes in
  // lower-case hexadecimal, each followed by a blank.
  int log_slot_header(int slot, const SlotRecord& record);
  // What the log says of the slots (bit n: slot n, 0 the master): a slot
  // whose result the run did not finish is never logged as GOOD. A tool
  // calls slots_begin when a batch starts on the slot table, and
  // slots_finished for the slots whose results are then final.
  void slots_begin() { slots_done = slots_begun = 0; }
  void slots_finished(std::uint16_t slots = 0x1FF) { slots_done |= slots; }
  // A tool that works on its slots one after another says which it has
  // begun: a GOOD slot the run did not begin is then logged R_NOSEL
  // whatever ended the run.
  void slot_begun(int slot) { slots_begun |= static_cast<std::uint16_t>(1u << slot); }
  // The result a log gives slot: its own, or, for a GOOD that the run did
  // not finish, why: R_NOSEL when the run ended before it came to the
  // slot (an Escape, a copier test), R_BREAK after a break, otherwise the
  // run's own failure.
  int logged_result(int slot, int res) const;
  std::uint16_t slots_done = 0;
  std::uint16_t slots_begun = 0;
  int log_result = 0;  // the run's result, as the log step sees it
  // The log step after a run that ended with result: log() opens, fills
  // and closes the log. Its code becomes the result only when the result
  // was 0; otherwise the message keeps naming the file the run failed on.
  template <class Log>
  int with_log(int result, Log log) {
    log_result = result;
    const NameShown shown = name_shown();
    const int kept_error = file_error;
    const int rc = log();
    if (result != 0 && rc != 0) log_failed_too(rc);
    // The run's failure keeps its own reason, whatever the log met.
    if (result != 0) file_error = kept_error;
    if (result != 0 || rc == 0) show_name(shown);
    return result != 0 ? result : rc;
  }
  // A log that failed after the run had failed already: said on a line of
  // its own on standard error (log_line), with the log's name and reason.
  void log_failed_too(int rc);
  std::string log_line;
  DateRec start_date, end_date;
  DosFile* plogf = nullptr;

  // Copier connection, status table, messages.
  int ut_zzinit(const char* port);
  void ut_zzend();
  int ut_dsppk(int tflag);
  void c_err(int code);
  // The message of a runtime error code, from the runtime's texts, and
  // after it, when given, what it concerns ("file does not exist: dedad").
  void show_runtime_error(int code, const char* about = nullptr);
  // The text c_err shows for a result code after "ERROR: " (with the
  // name for the messages that take one, cut to room; empty for 0).
  std::string message_text(int code, std::size_t room = std::string::npos) const;
  // The frame's own message of a result code (a format that may take
  // the name); null for a code the runtime's texts give.
  const char* message_format(int code) const;
  // What a run's failure concerns, for its line on standard error: the
  // refused argument, the file or the device with the system's reason.
  // The first one said is kept.
  void concern(const std::string& what);
  const std::string& concerns() const { return concern_; }
  // The line a run that ends with result code writes on standard error
  // (after the program's name): the result's text and what it concerns.
  // Empty for a run that succeeded.
  std::string failure_line(int code) const;
  // The packs of the run's last batch that ended neither GOOD nor empty
  // (of the slots in pack_slots), as the line on standard error names
  // them: "2 of 8 packs failed: slot 3 Verify failed on pak, slot 5 ...".
  // Empty when none failed. Packs the initial test failed and -e passed
  // over count as failed.
  std::string failed_packs(const char* failed_what = "failed") const;
  // What failed_packs says of a pack's result.
  std::string pack_text(int res) const;
  // The slots whose packs a run counts (bit n: slot n): slots 1 to 8, or
  // the master alone for a tool that works on it.
  std::uint16_t pack_slots = 0x1FE;
  // The exit status of a run that ended with result: its low 8 bits, or
  // 1 (a status no result code has) when those are 0 but packs failed.
  // Every end of a run takes its status from here.
  int run_status(int result) const;
  // failure_line of the run's result, kept when the run is closed (the
  // names it shows may belong to the tool, which ends before the line is
  // written).
  std::string end_line;
  // The end of every tool: the screen, the keyboard, then the copier
  // connection closed.
  void close_run();
  // A batch that wrote packs saves them before its table shows them: when
  // the copier cannot keep what was written (a simulated bench that cannot
  // be saved: a full disk, a directory that cannot be written, no file
  // descriptor left), every pack the table would show as GOOD is a failed
  // write (R_FWRIT) in the table and the log, and the run ends with the
  // save's failure (save_failure).
  void save_batch();
  int save_failure = 0;
  std::uint16_t res_good = 0;
  std::int16_t zzi_errflg = 0;
  // Set while the PS/2 port is switched to bidirectional mode by ut_zzinit.
  bool bidir_switched = false;

 private:
  // What _fname shows, kept across a step that completes other names.
  struct NameShown {
    const char* fname;
    char text[DOS_NAME_MAX + 1];
  };
  NameShown name_shown() const;
  // rc of a file operation, its failure kept in file_error.
  int file_result(int rc);
  void show_name(const NameShown& shown);

  std::string device_;  // the port ut_zzinit named
  Screen* pscb = nullptr;
  Keyboard* pkcb = nullptr;
  std::string concern_;
  bool runtime_message_ = false;  // the message shown was a runtime error's
};

}  // namespace mc
