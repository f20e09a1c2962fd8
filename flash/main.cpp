// mcflash R|W <pack number> <filename>
#include <cstdio>
#include <exception>

#include "flash/mcflash.h"
#include "flash/open_copier.h"
#include "frame/k.h"
#include "platform/break.h"

int main(int argc, char** argv) {
  using namespace mc;
  using namespace mc::flash;
  install_break_handlers();
  char tail[128] = {};
  // A tail too long to hold is not cut: it shows the usage text.
  if (k_getcom(tail, argc, argv) != 0) tail[0] = '\0';

  FlashCopier copier;
  if (!open_copier(copier)) return 1;
  FlashPort port(*copier.io, *copier.clock,
                 copier.hardware ? FlashPort::PulseTiming::host : FlashPort::PulseTiming::loop);
  FlashPackAccess zz(port);
  int status = 1;
  try {
    McFlash program(zz, stdout);
    status = program.MAIN(tail);
  } catch (const BreakSignal&) {
    // A second break while the copier was being powered down.
    g_break_signal = 0;
    if (port.data_port != 0) {
      port.zz_pset(0);
      port.zz_sled(0);
    }
    status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcflash: %s\n", e.what());
    status = 1;
  }
  try {
    copier.backend->finish();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcflash: %s\n", e.what());
    status = 1;
  }
  return status;
}
