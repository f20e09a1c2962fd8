// SPDX-License-Identifier: GPL-2.0-or-later
// MCFLASH's frame: start-up, the command-line grammar, the copier line,
// the processor-speed gate, console output and LOCALEXIT.
#include "flash/mcflash.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "link/parallel/parallel_pack_access.h"
#include "platform/break.h"

namespace mc::flash {

namespace {

constexpr const char* kNotice = "Erases and programs flash packs, reads any pack";

// Calibration values the write command accepts, and where timing mode 2
// (the extra program-pulse delay of a fast processor) ends.
constexpr std::uint16_t kFastestCalibration = 1200;
constexpr std::uint16_t kSlowestCalibration = 5500;
constexpr std::uint16_t kMode1Calibration = 2500;

constexpr std::size_t kLine = 256;  // CC_PRINT's line buffer
constexpr std::size_t kErrText = 40;

const char* skip_spaces(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

}  // namespace

SpeedVerdict speed_gate(std::uint16_t calibration) {
  if (calibration > kSlowestCalibration) return {"Processor speed is too slow for Flash", 1};
  if (calibration < kFastestCalibration) return {"Processor speed is too fast for Flash", 1};
  return {nullptr, static_cast<std::uint16_t>(calibration < kMode1Calibration ? 2 : 1)};
}

// ---------------------------------------------------------------------------
// Output

void McFlash::print(const char* fmt, const FmtArg* args, int nargs, bool line_end) {
  char line[kLine];
  // A text of at most 255 characters, or 253 with the CR LF behind it.
  const int n = k_atob(line, line_end ? kLine - 2 : kLine, fmt, args, nargs);
  std::fwrite(line, 1, static_cast<std::size_t>(n), out_);
  if (line_end) std::fwrite("\r\n", 1, 2, out_);
  std::fflush(out_);
}

void McFlash::CC_PRINTCR() { CC_PRINT("\r\n"); }

void McFlash::OUT_ERR(const char* text) {
  CC_PRINT("ERROR");
  CC_PRINT(" - %s\a", text);
  CC_PRINTCR();
}

void McFlash::CP_ERR(int code) {
  char text[kErrText];
  k_errs(text, sizeof text, code);
  OUT_ERR(text);
}

void McFlash::usage() {
  CC_PRINTCR();
  CC_PRINTF("format:\tMCFLASH <command> <pack number> <filename>");
  CC_PRINTF("\t<command>\teither R for Read or W for Write");
  CC_PRINTF("\t<pack number>\t1 to 8");
  CC_PRINTF("\t<filename>\tdefault extension .BIN");
  CC_PRINTF(".BIN and .MCI files can both be read and writen.");
  CC_PRINTCR();
}

// ---------------------------------------------------------------------------
// Command line

bool McFlash::parse_tail(const char* tail) {
  usage_error.clear();
  const char* p = skip_spaces(tail);
  if (*p == '?') return false;
  if (*p == '\0') {
    usage_error = tail_refused ? "" : "no command given (R or W)";
    return false;
  }
  const char* word = p;
  const char command = static_cast<char>(k_tofold(static_cast<std::uint8_t>(*p)));
  if (command != 'R' && command != 'W') {
    usage_error = "the command is R or W: " + std::string(word, std::strcspn(word, " "));
    return false;
  }
  WRITEFLAG = command == 'W' ? 1 : 0;
  p = skip_spaces(p + 1);
  word = p;
  if (*p < '1' || *p > '8') {
    usage_error = *p == '\0'
                      ? "no pack number given (1 to 8)"
                      : "the pack number is 1 to 8: " + std::string(word, std::strcspn(word, " "));
    return false;
  }
  PACKNUM = static_cast<std::uint16_t>(*p - '0');
  p = skip_spaces(p + 1);
  // The name is one word; ".BIN" when it has no dot (and alone when the
  // name is missing).
  const std::size_t length = std::strcspn(p, " ");
  if (const char* rest = skip_spaces(p + length); *rest != '\0') {
    usage_error = "one file name, not more: " + std::string(rest);
    return false;
  }
  // "-" is no file here: the image comes from a file and goes to one.
  if (length == 1 && p[0] == '-') {
    usage_error = "- is not a file name (standard input and output are not used)";
    return false;
  }
  const std::string name(p, length);
  const bool dotted = name.find('.') != std::string::npos;
  // A name that would not fit FNAM is refused rather than cut short.
  if (length + (dotted ? 0 : 4) >= sizeof FNAM) {
    usage_error = "the file name has " + std::to_string(length) + " characters, at most " +
                  std::to_string(sizeof FNAM - 1 - (dotted ? 0 : 4)) + ": " + name;
    return false;
  }
  std::memcpy(FNAM, name.c_str(), length + 1);
  if (!dotted) std::strcat(FNAM, ".BIN");
  k_sconf(FNAM);
  return true;
}

// ---------------------------------------------------------------------------
// Start-up and end

Outcome McFlash::copier_check() {
  zz_.zz_pint();
  // A port that cannot be had, or that cannot read its data lines, ends
  // the run here; the reason goes to standard error.
  if (!port_.claimed()) {
    std::fprintf(stderr, "mcflash: %s\n", port_.claim_error().c_str());
    return {1, "Unable to open parallel port"};
  }
  if (!port_.present()) {
    std::fprintf(stderr, "mcflash: %s\n", port_.absence().c_str());
    return {1, "Copier not detected"};
  }
  if (const char* fault = ParallelPort::data_lines_fault(port_.check_data_lines());
      fault != nullptr) {
    std::fprintf(stderr, "mcflash: %s\n", fault);
    return {1, "Parallel port cannot read its data lines"};
  }
  zz_.zz_rtyp(kTypeFromHeader);
  zz_.zz_gtst();
  const std::uint16_t stat = zz_.st.zzu_stat;
  if (stat == 0x0000 || stat == 0xFFFF) {
    std::fprintf(stderr, "mcflash: %s\n", port_.status_fault(stat).c_str());
    return {1, "Copier not detected"};
  }
  const unsigned number = stat & 0x0FFF;
  const unsigned type = stat >> 12;
  CC_PRINT("   Copier no. %d [%04x] - %x", number, number, type);
  switch (type) {
    case 3:
      CC_PRINT("128k ram present");
      break;
    case 5:
      CC_PRINT("256k ram present");
      break;
    case 7:
      CC_PRINT("External board");
      break;
    default:
      break;
  }
  if (WRITEFLAG != 0) {
    const std::uint16_t calibration = port_.CALIBRATE();
    CC_PRINT(" (%d) ", calibration);
    port_.ZZI_FLSH = 1;
    // Timed on the host clock the pulse needs no calibrated loop, and a
    // present-day processor would fail the gate however fast it is.
    if (port_.pulse_timing() == FlashPort::PulseTiming::loop) {
      const SpeedVerdict verdict = speed_gate(calibration);
      if (verdict.refusal != nullptr) return {1, verdict.refusal};
      port_.ZZI_FLSH = verdict.mode;
    }
  }
  CC_PRINTCR();
  return {0, nullptr};
}

int McFlash::MAIN(const char* tail) {
  CC_PRINTF(kBanner);
  CC_PRINT(kNotice);
  if (!parse_tail(tail)) {
    usage();
    if (!usage_error.empty())
      std::fprintf(stderr, "mcflash: Invalid parameters: %s\n", usage_error.c_str());
    return 1;
  }
  if (!create_buffer()) return LOCALEXIT(1, "Not enough memory available to run MCFLASH");
  try {
    Outcome outcome = copier_check();
    if (outcome.msg == nullptr) {
      fill_buffer();
      outcome = WRITEFLAG != 0 ? CC_XFLASH() : LOCALREAD();
    }
    return LOCALEXIT(outcome.err, outcome.msg);
  } catch (const BreakSignal&) {
    // Further breaks are held back while the copier is powered down.
    sigset_t set;
    sigemptyset(&set);
    add_break_signals(set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    g_break_signal = 0;
    return LOCALEXIT(1, "Unexpected break in program");
  }
}

int McFlash::LOCALEXIT(std::uint16_t err, const char* msg) {
  CC_PRINT("\r\nStatus of Pack %u ", PACKNUM);
  CC_PRINT(WRITEFLAG != 0 ? "Write" : "Read");
  CC_PRINT(": ");
  if (err != 0) CC_PRINT("ERROR - ");
  CC_PRINTF("%s", msg);
  CC_PRINTCR();
  // A failure says so on standard error too, whatever became of the
  // output (a pipe, a file).
  if (err != 0)
    std::fprintf(stderr, "mcflash: pack %u %s: %s\n", PACKNUM, WRITEFLAG != 0 ? "write" : "read",
                 msg != nullptr ? msg : "failed");
  if (events != nullptr) {
    const std::string text = msg != nullptr ? msg : "";
    events->slot(PACKNUM, err, err != 0 ? "ERROR" : "GOOD", text, nullptr);
    end_message = err != 0 ? text : "";
  }
  // Before the port was opened there is nothing powered to switch off,
  // and no port address to write to.
  if (port_.is_open()) {
    port_.zz_pset(0);
    port_.zz_sled(0);
  }
  release_buffer();
  return err;
}

}  // namespace mc::flash
