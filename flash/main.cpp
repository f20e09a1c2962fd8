// SPDX-License-Identifier: GPL-2.0-or-later
// mcflash R|W <pack number> <filename>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "flash/mcflash.h"
#include "flash/open_copier.h"
#include "frame/events.h"
#include "frame/k.h"
#include "frame/program.h"
#include "platform/break.h"
#include "platform/standard_fds.h"

int main(int argc, char** argv) {
  using namespace mc;
  using namespace mc::flash;
  open_closed_standard_fds();
  if (const InfoRequest info = info_request(argc, argv); info != InfoRequest::none) {
    if (info == InfoRequest::version) {
      std::printf("%s\n", version_line("mcflash", kVersion).c_str());
      return 0;
    }
    // The usage text, its lines ended as plain text ends them.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (out == nullptr) return 1;
    {
      ClosedCopier closed;
      FlashPort idle(closed, closed, FlashPort::PulseTiming::loop);
      FlashPackAccess idle_zz(idle);
      McFlash(idle_zz, out).usage();
    }
    std::fclose(out);
    std::string plain(text, size);
    std::free(text);
    std::erase(plain, '\r');
    const std::size_t first = plain.find_first_not_of('\n');
    std::fputs(first == std::string::npos ? "" : plain.c_str() + first, stdout);
    return 0;
  }
  install_break_handlers();
  // The events a wrapper asked for; a stream that cannot be opened ends
  // the run before it starts.
  std::string events_error;
  const std::unique_ptr<Events> events = Events::from_environment(events_error);
  if (!events_error.empty()) {
    std::fprintf(stderr, "mcflash: %s\n", events_error.c_str());
    return 1;
  }
  std::string end_message;
  const auto finish = [&](int status) {
    if (events) events->end(status, end_message, status);
    return status;
  };
  if (events) {
    CopierChoice choice;
    std::string error;
    const std::string where = !choose_copier(choice, error)           ? ""
                              : choice.kind == CopierChoice::Kind::hw ? "hw"
                                                                      : "sim:" + choice.dir;
    events->start("mcflash", kVersion,
                  std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), "parallel",
                  where);
  }
  char tail[128] = {};
  // A tail too long to hold is not cut: it shows the usage text.
  const bool tail_refused = k_getcom(tail, argc, argv) != 0;
  if (tail_refused) tail[0] = '\0';

  // A tail that asks for the usage text never touches the copier: it is
  // read before the copier is opened.
  {
    ClosedCopier closed;
    FlashPort idle(closed, closed, FlashPort::PulseTiming::loop);
    FlashPackAccess idle_zz(idle);
    McFlash probe(idle_zz, stdout);
    probe.tail_refused = tail_refused;
    if (!probe.parse_tail(tail)) {
      end_message = "usage";
      return finish(probe.MAIN(tail));
    }
  }

  FlashCopier copier;
  if (!open_copier(copier)) {
    end_message = "the copier cannot be opened";
    return finish(1);
  }
  FlashPort port(*copier.io, *copier.clock,
                 copier.hardware ? FlashPort::PulseTiming::host : FlashPort::PulseTiming::loop);
  FlashPackAccess zz(port);
  int status = 1;
  try {
    McFlash program(zz, stdout);
    program.events = events.get();
    status = program.MAIN(tail);
    end_message = program.end_message;
  } catch (const BreakSignal&) {
    // A second break while the copier was being powered down.
    g_break_signal = 0;
    if (port.data_port != 0) {
      port.zz_pset(0);
      port.zz_sled(0);
    }
    status = 1;
    end_message = "Unexpected break in program";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcflash: %s\n", e.what());
    status = 1;
  }
  try {
    copier.backend->finish();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcflash: %s\n", e.what());
    status = 1;
    if (end_message.empty()) end_message = e.what();
  }
  return finish(status);
}
