// SPDX-License-Identifier: GPL-2.0-or-later
// The one message a run ends with: the text for the final result code.
#include <cstddef>
#include <cstring>
#include <string>

#include "frame/frame.h"
#include "frame/k.h"
#include "frame/program.h"
#include "pack/pack.h"

namespace mc {

namespace {

// Indexed by the negated result code; entry 0 is not used.
constexpr const char* e_error[25] = {
    nullptr,
    "Pak is blank",
    "Bad GEN2 size byte on pak",
    "Pak not present",
    "No paks selected",
    "Pak is not blank",
    "Not all the paks are the same",
    "Failed to write to pak",
    "Pak is not a gen2 pak",
    "Target pak is too small",
    "Bad structure on pak",
    "Verify failed on pak",
    "Pak is bad",
    "Unexpected break in program",
    "Bad filename %s",
    "Copier not present",
    "Cannot open file %s",
    "Failed to write to file %s",
    "Failed to read from file %s",
    "Failed to read from pak",
    "Invalid header in file %s",
    "Directory full",
    "Cannot open parallel port %s",
    "Not enough memory to run",
    "Invalid parameters",
};

}  // namespace

const char* Frame::message_format(int code) const {
  const int index = -code;
  if (index < 1 || index > 24) return nullptr;
  // The port's message is the link's own.
  if (code == R_PORT && program != nullptr && program->link.port_error != nullptr)
    return program->link.port_error;
  return e_error[index];
}

std::string Frame::message_text(int code, std::size_t room) const {
  if (code == 0) return "";
  const char* text = message_format(code);
  if (text == nullptr) return k_errs(code);
  // Only the texts that take a name have a directive; the name itself
  // is an argument, never a format.
  const char* fname = _fname != nullptr ? _fname : "";
  const std::string name = room == std::string::npos ? std::string(fname) : fit_name(fname, room);
  const FmtArg args[] = {FmtArg(name.c_str())};
  std::string line(std::strlen(text) + name.size() + 1, '\0');
  const int n = k_atob(line.data(), line.size(), text, args, 1);
  line.resize(static_cast<std::size_t>(n));
  return line;
}

void Frame::c_err(int code) {
  if (code == 0) return;
  const int index = -code;
  if (index < 1 || index > 24) {
    show_runtime_error(code);
    return;
  }
  ut_disp(0, "\n\r\n\n\nERROR: ");
  // The message may take two rows; a name too long for them is cut.
  const std::size_t room =
      2 * 80 - std::strlen("ERROR: ") - (std::strlen(message_format(code)) - 2);
  ut_disp(0, "%s", message_text(code, room).c_str());
  ut_disp(0, "\n\n\r");
}

void Frame::concern(const std::string& what) {
  if (concern_.empty()) concern_ = what;
}

std::string Frame::pack_text(int res) const {
  // The tools' own pack verdicts have no message of their own; the line
  // says what they mean.
  switch (res) {
    case R_WPROT:
      return "Pak is write protected";
    case R_NSIZE:
      return "Pak is not of the size asked for";
    case R_NFILE:
      return "File not on pak";
    default:
      return message_text(res);
  }
}

std::string Frame::failed_packs(const char* failed_what) const {
  if (zz == nullptr) return "";
  int present = 0;
  int failed = 0;
  std::string which;
  for (int slot = 0; slot <= 8; ++slot) {
    if ((pack_slots & (1u << slot)) == 0) continue;
    const int res = zz->st.zzs_pk[slot].res;
    if (res == R_NPRES) continue;
    ++present;
    if (res == R_GOOD) continue;
    ++failed;
    which += which.empty() ? ": " : ", ";
    which += (slot == 0 ? std::string("master ") : "slot " + std::to_string(slot) + " ") +
             pack_text(res);
  }
  if (failed == 0) return "";
  return std::to_string(failed) + " of " + std::to_string(present) +
         (present == 1 ? " pack " : " packs ") + failed_what + which;
}

int Frame::run_status(int result) const {
  const int status = exit_status(result);
  if (status == 0 && !failed_packs().empty()) return 1;
  return status;
}

std::string Frame::failure_line(int code) const {
  // A run whose own result is good still fails when its packs did.
  if (code == 0) return failed_packs();
  // The initial test's bad packs end a silent run with no message of
  // their own.
  if (code == R_BADPACKS) {
    const std::string packs = failed_packs("failed the initial test");
    return (packs.empty() ? "packs failed the initial test" : packs) +
           " (-e carries on without them)";
  }
  // The text the screen showed: the runtime's, where a tool gave a
  // runtime error of its own (a program it could not start).
  std::string line = runtime_message_ ? k_errs(code) : message_text(code);
  std::string about = concern_;
  // A file's failure says why the system refused it.
  if (about.empty()) {
    int why = 0;
    if (code == R_FOPEN || code == R_FWFIL || code == R_FRFIL) why = file_error;
    if (code == R_BFNAM) why = name_error;
    // A log name past a limit cannot be opened: the limit is the reason.
    if ((code == R_BFNAM || (code == R_FOPEN && why == 0)) && !name_limit.empty()) {
      about = name_limit;
    } else if (why != 0) {
      about = k_errs(why);
    }
  }
  if (!about.empty()) line += ": " + about;
  return line;
}

void Frame::log_failed_too(int rc) {
  log_line = message_text(rc);
  if (file_error != 0) {
    log_line += ": " + k_errs(file_error);
  } else if (!name_limit.empty()) {
    log_line += ": " + name_limit;  // a log name past a limit
  }
}

void Frame::show_runtime_error(int code, const char* about) {
  runtime_message_ = true;
  char text[100];
  k_errs(text, sizeof text, code);
  ut_disp(0, "\n\r\n\n\nERROR: ");
  ut_disp(0, "%s", text);
  if (about != nullptr) ut_disp(0, ": %s", about);
  ut_disp(0, "\n\n\r");
}

}  // namespace mc
