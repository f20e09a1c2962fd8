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

void Frame::c_err(int code) {
  if (code == 0) return;
  const int index = -code;
  if (index < 1 || index > 24) {
    show_runtime_error(code);
    return;
  }
  const char* text = e_error[index];
  // The port's message is the link's own.
  if (code == R_PORT && program != nullptr && program->link.port_error != nullptr) {
    text = program->link.port_error;
  }
  ut_disp(0, "\n\r\n\n\nERROR: ");
  // Only the texts that take a name have a directive; the name itself
  // is an argument, never a format. The message may take two rows; a
  // name too long for them is cut.
  const std::size_t room = 2 * 80 - std::strlen("ERROR: ") - (std::strlen(text) - 2);
  ut_disp(0, text, fit_name(_fname, room).c_str());
  ut_disp(0, "\n\n\r");
}

void Frame::show_runtime_error(int code, const char* about) {
  char text[100];
  k_errs(text, sizeof text, code);
  ut_disp(0, "\n\r\n\n\nERROR: ");
  ut_disp(0, "%s", text);
  if (about != nullptr) ut_disp(0, ": %s", about);
  ut_disp(0, "\n\n\r");
}

}  // namespace mc
