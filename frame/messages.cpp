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

std::string Frame::failure_line(int code) const {
  if (code == 0) return "";
  // The initial test's bad packs end a silent run with status 0 and no
  // message of their own.
  // The text the screen showed: the runtime's, where a tool gave a
  // runtime error of its own (a program it could not start).
  std::string line = code == R_BADPACKS
                         ? "packs failed the initial test (-e carries on without them)"
                     : runtime_message_ ? k_errs(code)
                                        : message_text(code);
  std::string about = concern_;
  // A file's failure says why the system refused it.
  if (about.empty()) {
    int why = 0;
    if (code == R_FOPEN || code == R_FWFIL || code == R_FRFIL) why = file_error;
    if (code == R_BFNAM) why = name_error;
    if (why != 0) about = k_errs(why);
  }
  if (!about.empty()) line += ": " + about;
  return line;
}

void Frame::log_failed_too(int rc) {
  log_line = message_text(rc);
  if (file_error != 0) log_line += ": " + k_errs(file_error);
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
