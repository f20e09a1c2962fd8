// SPDX-License-Identifier: GPL-2.0-or-later
// mcframe: the tool frame on its own. It runs the same frame sequence as
// the pack tools (flags, banner, copier connection and presence test,
// status table, prompt, final message, exit status) without a tool's
// work, so the frame can be seen and driven on its own.
//
//   mcframe [?] [-t] [-s[cc,rr]] [-p<port>[b]] [-r<res>,<res>,...] [-m<code>]
//           [-n<name>] [-h] [-k<fault>]
//
//   -r  result codes of slots 1, 2, ... for the status table (slots not
//       given are empty); without -r the packs in the copier are tested
//   -m  the run's result code, shown as its message at the end and
//       returned as the exit status
//   -n  a file name, completed as the tools do (default extension .MCT),
//       for the messages that show a name
//   -h  hold the copier under programming voltage until a key is pressed
//   -k  instead of waiting for the key, fail with a real fault of the
//       program: SEGV (a write through a null pointer), BUS (a read of a
//       mapping past its file's end), FPE (a division by zero), ILL (an
//       undefined instruction), TRAP (a breakpoint), ABRT (abort())
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "copier/backends.h"
#include "frame/frame.h"
#include "frame/k.h"
#include "frame/program.h"
#include "link/parallel/parallel_pack_access.h"
#include "pack/pack.h"
#include "pack/slots.h"
#include "tools/programs.h"

namespace {

using namespace mc;

constexpr const char* kFlags = "T!,S*,P*,R*,M*,N*,H!,K*";

constexpr ProgramDescriptor kMcframeProgram{
    .name = "MCFRAME",
    .banner_title = "COPIER TOOL FRAME DEMONSTRATION (IBM PARALLEL)",
    .banner_gap = "   ",
    .usage_name = "MCFRAME",
    .version = "1.4",
    .display_title = nullptr,
    .link = kParallelTexts};

// A signed 16-bit decimal number from s up to end; false when it is not one.
bool read_code(const char* s, const char* end, std::int16_t& code) {
  if (s == end) return false;
  char text[16];
  const auto n = static_cast<std::size_t>(end - s);
  if (n >= sizeof text) return false;
  std::memcpy(text, s, n);
  text[n] = '\0';
  char* stop = nullptr;
  errno = 0;
  const long v = std::strtol(text, &stop, 10);
  if (errno != 0 || *stop != '\0' || v < -32768 || v > 32767) return false;
  code = static_cast<std::int16_t>(v);
  return true;
}

// "-r" value: comma-separated result codes of slots 1 to 8.
bool read_slots(const char* value, PackState& st) {
  mark_unasked_empty(st.zzs_pk, 0);
  if (value[0] == '\0') return false;
  int slot = 1;
  const char* p = value;
  while (true) {
    const char* comma = std::strchr(p, ',');
    const char* end = comma != nullptr ? comma : p + std::strlen(p);
    if (slot > kLastSlot || !read_code(p, end, slot_record(st.zzs_pk, slot).res)) return false;
    ++slot;
    if (comma == nullptr) return true;
    p = comma + 1;
  }
}

// A real fault of the kind named (folded to capitals); false for a name
// that is none.
bool known_fault(const char* kind) {
  for (const char* k : {"SEGV", "BUS", "FPE", "ILL", "TRAP", "ABRT"})
    if (std::strcmp(kind, k) == 0) return true;
  return false;
}

void fault(const char* kind) {
  if (std::strcmp(kind, "SEGV") == 0) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (std::strcmp(kind, "BUS") == 0) {
    // A page of a file that has no bytes.
    const int fd = ::memfd_create("mcframe", MFD_CLOEXEC);
    auto* page = static_cast<volatile char*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (page != MAP_FAILED) page[0] = page[1];
  } else if (std::strcmp(kind, "FPE") == 0) {
    volatile int zero = 0;
    volatile int one = 1;
    one = one / zero;
  } else if (std::strcmp(kind, "ILL") == 0) {
    __builtin_trap();
  } else if (std::strcmp(kind, "TRAP") == 0) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#else
    __builtin_debugtrap();
#endif
  } else if (std::strcmp(kind, "ABRT") == 0) {
    std::abort();
  }
}

void help(Frame& f) {
  f.ut_disp(0, "%p", 0, 3);
  f.ut_disp(0, "Usage: MCFRAME[ options]\n\r");
  f.ut_disp(0, "Show the status table and the messages of the pack tools.\n\n\r");
  f.ut_disp(0, "[ -h]%12fHold the copier under programming voltage until a key.\n\r");
  f.ut_disp(0, "[ -k<fault>]     Fail with a real fault (SEGV, BUS, FPE, ILL, TRAP, ABRT).\n\r");
  f.ut_disp(0, "[ -m<code>]%6fEnd with this result code and its message.\n\r");
  f.ut_disp(0, "[ -n<name>]%6fFile name shown by the messages that take a name.\n\r");
  f.show_port_usage();
  f.ut_disp(0, "[ -r<r1,r2..>]   Result codes of slots 1 to 8 for the status table,\n\r");
  f.ut_disp(0, "%17finstead of testing the paks in the copier.\n\r");
  f.ut_disp(0, "[ -s[<cc,rr>]]   Silence mode - do not display information to the screen.\n\r");
  f.ut_disp(0, "[ -t]%12fTechnical mode - display pack status in technical format.\n\r");
}

int mcframe_main(Frame& f, PackAccess& zz, int argc, char** argv) {
  // The table only shows packs: the exit status is the -m code alone.
  f.pack_slots = 0;
  std::int16_t tflag = 0, hflag = 0;
  FlagRecord arg_p, arg_r, arg_m, arg_n, arg_k, arg_pos;
  const char* argv_p[1] = {nullptr};
  const char* argv_r[1] = {nullptr};
  const char* argv_m[1] = {nullptr};
  const char* argv_n[1] = {nullptr};
  const char* argv_k[1] = {nullptr};
  const char* argv_pos[1] = {nullptr};
  arg_p.argp = argv_p;
  arg_r.argp = argv_r;
  arg_m.argp = argv_m;
  arg_n.argp = argv_n;
  arg_k.argp = argv_k;
  arg_pos.argp = argv_pos;

  int result = 0;
  void* const targets[] = {&tflag, &f.arg_s, &arg_p, &arg_r,  &arg_m,
                           &arg_n, &hflag,   &arg_k, &arg_pos};
  if (int rc = f.start_run(argc, argv, kFlags, targets, 9, result); rc != 0) return rc;
  if (argv_k[0] != nullptr && !known_fault(argv_k[0])) result = R_BPARM;
  if (f.ut_flags(40, 12, nullptr, &arg_p) != 0) result = R_BPARM;

  std::int16_t final_code = 0;
  if (argv_m[0] != nullptr &&
      !read_code(argv_m[0], argv_m[0] + std::strlen(argv_m[0]), final_code)) {
    result = R_BPARM;
  }
  if (argv_r[0] != nullptr && !read_slots(argv_r[0], zz.st)) result = R_BPARM;

  f.show_banner();

  char fnbuf[DOS_NAME_MAX + 1] = {};
  if (argv_pos[0] != nullptr && argv_pos[0][0] == '?') {
    help(f);
  } else if (result == 0) {
    if (argv_n[0] != nullptr && f.ut_gfnam(fnbuf, argv_n[0], 0, ".MCT") != 0) result = R_BFNAM;
    if (result == 0) result = f.ut_zzinit(argv_p[0]);
    if (result == 0) {
      zz.zz_gtst();
      if (zz.st.zzu_stat < 0x1000) result = R_NOCOP;
    }
    if (result == 0) {
      if (argv_r[0] == nullptr) {
        zz.zz_rtyp(0x80);
        for (int slot : copier_slots()) zz.zz_rsel(static_cast<std::int16_t>(slot));
        zz.zz_poff();
      }
      f.ut_sclep(6);
      f.ut_dsppk(tflag);
      if (hflag != 0) {
        // The demo drives the parallel port's power state itself.
        if (auto* parallel = dynamic_cast<ParallelPackAccess*>(&zz.realisation())) {
          parallel->port().zz_pset(3);
          if (f.connection != nullptr) f.connection->save();
        }
        f.ut_disp(1, "%pPROGRAMMING VOLTAGE ON\n\r", 0, 10);
      } else {
        f.ut_spos(0, 10);
      }
      if (argv_k[0] != nullptr) fault(argv_k[0]);
      f.ut_preskey();
      zz.zz_poff();
      result = final_code;
    }
  }

  f.c_err(result);
  f.close_run();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  return mc::run_copier_program(kMcframeProgram, kParallelBackends, argc, argv, mcframe_main);
}
