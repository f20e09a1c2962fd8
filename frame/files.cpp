// SPDX-License-Identifier: GPL-2.0-or-later
// File wrappers of the tool frame, the log file and the clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "frame/frame.h"
#include "pack/pack.h"
#include "platform/dos_drive.h"
#include "platform/dos_file.h"

namespace mc {

namespace {

// Host path of a DOS name; 0 or a runtime error.
int host_of(const char* name, std::string& host, bool allow_wildcards = false,
            bool bare_extension = false) {
  char full[DOS_NAME_MAX + 1];
  Crk c;
  // The parse flags in c are what mark a wildcard here, so a name with any of them set fails with
  // E_NAME unless the caller allows it.
  if (const int rc = k_parse(full, name, "", c, bare_extension); rc != 0) return rc;
  if (!allow_wildcards && c.flags != 0) return dos::E_NAME;
  const int rc = dos::host_path(full, host);
  if (rc == 0) host = dos::system_path(host);
  return rc;
}

}  // namespace

// Compares the files behind the names, not the spelling, so two paths or links to one file count
// as the same. A name that cannot be resolved, or a failed comparison, gives false and never
// throws.
bool Frame::same_file(const char* a, const char* b) {
  std::string host_a, host_b;
  if (host_of(a, host_a) != 0 || host_of(b, host_b) != 0) return false;
  std::error_code ec;
  return std::filesystem::equivalent(host_a, host_b, ec);
}

// Gives null on failure, with the reason in ferr and file_error; success sets both to 0. The
// caller owns the handle and gives it back through ut_fcls.
DosFile* Frame::ut_fopn(const char* name, std::uint16_t mode) {
  std::string host;
  ferr = host_of(name, host, false, bare_extension_names);
  DosFile* f = ferr == 0 ? DosFile::open(host, mode, ferr) : nullptr;
  file_error = f == nullptr ? ferr : 0;
  return f;
}

// Only a negative result is recorded. A later success does not clear it, so the reason for an
// earlier failure survives until the next open or ut_fxst.
int Frame::file_result(int rc) {
  if (rc < 0) file_error = rc;
  return rc;
}

int Frame::ut_fwrt(DosFile* h, const void* buffer, int count) {
  if (h == nullptr) return dos::E_BADOP;
  return file_result(h->write(buffer, count));
}

int Frame::ut_fred(DosFile* h, void* buffer, int count) {
  if (h == nullptr) return dos::E_BADOP;
  return file_result(h->read(buffer, count));
}

// The handle is taken by reference and nulled, so a second close does nothing and returns 0. It is
// freed even when closing reports an error.
int Frame::ut_fcls(DosFile*& h) {
  if (h == nullptr) return 0;
  const int rc = h->close();
  delete h;
  h = nullptr;
  return file_result(rc);
}

int Frame::ut_fpos(DosFile* h, std::int32_t position, int how) {
  if (h == nullptr) return dos::E_BADOP;
  return file_result(h->seek(position, how));
}

// Returns 0 when the file is readable and 1 when it is not. Each check runs only while ferr is 0,
// so the first reason found is the one kept.
int Frame::ut_fxst(const char* name) {
  // Whether the file could be opened for reading, found without opening
  // it: the open of a FIFO would take what its writer gives, and the open
  // that reads the file would then wait for a writer that never comes.
  std::string host;
  ferr = host_of(name, host, false, bare_extension_names);
  struct stat st {};
  if (ferr == 0 && ::stat(host.c_str(), &st) != 0) ferr = dos::map_errno(errno, dos::E_OS);
  if (ferr == 0 && S_ISDIR(st.st_mode)) ferr = dos::E_ACCESS;
  // AT_EACCESS tests the effective user and group, the ones a real open would be judged by.
  if (ferr == 0 && ::faccessat(AT_FDCWD, host.c_str(), R_OK, AT_EACCESS) != 0)
    ferr = dos::map_errno(errno, dos::E_OS);
  file_error = ferr;
  return ferr == 0 ? 0 : 1;
}

// The reason is only returned; ferr and file_error keep their values.
int Frame::delete_file(const char* name) {
  std::string host;
  if (const int rc = host_of(name, host); rc != 0) return rc;
  if (::unlink(host.c_str()) != 0) return dos::map_errno(errno, dos::E_OS);
  return 0;
}

// Log.

int Frame::ut_opnlog(const char* extension) {
  _fname = namebuf;
  const char* name = argv_l[0];
  // The reason a log cannot be made is its own, never an earlier file's.
  file_error = 0;
  if (name == nullptr || name[0] == '\0' || ut_gfnam(namebuf, name, 0, extension) != 0)
    return R_FOPEN;
  plogf = ut_fopn(namebuf, M_WRITE | M_TEXT | M_CREATE);
  if (plogf == nullptr) return R_FOPEN;
  // The first record carries the time ut_init took at the start of the run, not the time the log
  // was opened.
  const int rc = ut_datlog(start_date);
  if (rc != 0) ut_fcls(plogf);
  return rc;
}

int Frame::ut_wrtlog(const char* text) {
  if (plogf == nullptr) return dos::E_BADOP;
  return ut_fwrt(plogf, text, static_cast<int>(std::strlen(text)));
}

int Frame::ut_datlog(const DateRec& date) {
  // The record counts day and month from 0; the year is printed as its
  // last two digits.
  char line[40];
  // The 9 is a tab. Hour 13, minute 5, second 9, day 0, month 0, year 124 give 13:05:09, a tab,
  // then 01/01/24.
  k_atos(line, sizeof line, "%02u:%02u:%02u%c%02u/%02u/%02u", date.hour, date.minute, date.second,
         9, date.day + 1, date.month + 1, date.year % 100);
  return ut_wrtlog(line);
}

// The file is closed even if the end date cannot be written, and the write's error then takes
// precedence over the close's.
int Frame::ut_clslog() {
  end_date = k_date();
  const int rc = ut_datlog(end_date);
  const int closed = ut_fcls(plogf);
  return rc != 0 ? rc : closed;
}

// Opening a log points _fname at namebuf and builds a new name there, so both are saved for
// show_name to put back.
Frame::NameShown Frame::name_shown() const {
  NameShown shown{_fname, {}};
  std::memcpy(shown.text, namebuf, sizeof namebuf);
  return shown;
}

void Frame::show_name(const NameShown& shown) {
  std::memcpy(namebuf, shown.text, sizeof namebuf);
  _fname = shown.fname;
}

int Frame::write_slot_log(const char* extension, const std::uint16_t* counts) {
  if (int rc = ut_opnlog(extension); rc != 0) return rc;
  int rc = 0;
  for (int slot = 1; rc == 0 && slot <= 8; ++slot) {
    char line[32];
    // Slots count from 1 but counts from 0: slot 1 takes counts[0].
    k_atos(line, sizeof line, "%d%c%u", logged_result(slot, zz->st.zzs_pk[slot].res), 9,
           counts[slot - 1]);
    rc = ut_wrtlog(line);
  }
  // A failed slot line closes the log without an end date and keeps the write's error.
  if (rc != 0) {
    ut_fcls(plogf);
    return rc;
  }
  return ut_clslog();
}

// Bit n of the masks stands for slot n. With slots_done 0x02, slots_begun 0x06 and a failed run, a
// good slot 1 stays good, slot 2 gets log_result and slot 3 R_NOSEL. If slots_begun is 0, every
// good slot not done gets log_result.
int Frame::logged_result(int slot, int res) const {
  if (res != R_GOOD || (slots_done & (1u << slot)) != 0) return res;
  if (log_result == R_GOOD) return R_NOSEL;
  if (slots_begun != 0 && (slots_begun & (1u << slot)) == 0) return R_NOSEL;
  return log_result;
}

int Frame::log_slot_header(int slot, const SlotRecord& record) {
  char line[80];
  int n = k_atos(line, sizeof line, "%d%c", logged_result(slot, record.res), 9);
  for (std::uint8_t b : record.hed) {
    // n is both the length so far and the place of the next byte, so the room passed shrinks as
    // the line grows.
    n += k_atos(line + n, sizeof line - static_cast<std::size_t>(n), "%02x ",
                static_cast<unsigned>(b));
  }
  // The header bytes are logged in lower-case hexadecimal.
  for (int i = 0; i < n; ++i) line[i] = static_cast<char>(std::tolower(line[i]));
  return ut_wrtlog(line);
}

DateRec k_date() {
  const time_t now = ::time(nullptr);
  tm t{};
  ::localtime_r(&now, &t);
  DateRec d;
  // tm_year counts from 1900, so 2024 is stored as 124; eight bits last until 2155.
  d.year = static_cast<std::uint8_t>(t.tm_year);
  d.month = static_cast<std::uint8_t>(t.tm_mon);
  // tm_mday starts at 1 while tm_mon starts at 0; taking one off makes both count from 0, as
  // ut_datlog expects.
  d.day = static_cast<std::uint8_t>(t.tm_mday - 1);
  d.hour = static_cast<std::uint8_t>(t.tm_hour);
  d.minute = static_cast<std::uint8_t>(t.tm_min);
  d.second = static_cast<std::uint8_t>(t.tm_sec);
  d.yrday = static_cast<std::uint16_t>(t.tm_yday);
  return d;
}

}  // namespace mc
