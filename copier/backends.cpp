// SPDX-License-Identifier: GPL-2.0-or-later
// The table of copier back ends: MCCOPIER read, and the back end of a
// link opened. Each link's back ends and its row live in a file of
// their own (copier/<link>_backends.cpp); the table lists the rows.
#include "copier/backends.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "pack/pack.h"

namespace mc {

// Being [[noreturn]] lets the overrides below that return a value end in this call without a
// return statement.
[[noreturn]] static void refuse_closed() { throw std::logic_error("the copier is not open yet"); }

std::uint8_t ClosedCopier::in(std::uint16_t /*port*/) { refuse_closed(); }
void ClosedCopier::out(std::uint16_t /*port*/, std::uint8_t /*value*/) { refuse_closed(); }
void ClosedCopier::wait_ms(std::uint32_t /*n*/) { refuse_closed(); }
void ClosedCopier::wait_us(std::uint32_t /*n*/) { refuse_closed(); }
std::uint32_t ClosedCopier::tick_passes() { refuse_closed(); }
bool ClosedCopier::wait_input(int /*fd*/, std::uint64_t /*deadline_us*/) { refuse_closed(); }
bool ClosedCopier::wait_sent(int /*fd*/, std::uint64_t /*deadline_us*/) { refuse_closed(); }

namespace {

// Holds only the addresses of rows defined in other files, so the table is a compile-time constant
// and does not depend on the order in which files are initialised.
constexpr const LinkBackends* kLinks[] = {&kParallelBackends, &kSerialBackends};

}  // namespace

bool choose_copier(CopierChoice& choice, std::string& error) {
  const char* env = std::getenv("MCCOPIER");
  const std::string value = env != nullptr ? env : "";
  // Clears what an earlier call left, since the branches below set only the fields that differ
  // from the defaults.
  choice = CopierChoice{};
  if (value.empty() || value == "sim") {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset: "data" falls through to HOME, while "/data" gives
    // /data/memcart/rig.
    if (xdg != nullptr && xdg[0] == '/') {
      base = xdg;
    } else {
      const char* home = std::getenv("HOME");
      if (home == nullptr || home[0] == '\0') {
        error =
            "neither XDG_DATA_HOME nor HOME is set, so there is no place for the "
            "simulated bench; set MCCOPIER=sim:DIR";
        return false;
      }
      base = std::string(home) + "/.local/share";
    }
    choice.kind = CopierChoice::Kind::sim;
    choice.dir = base + "/memcart/rig";
    choice.create_demo = true;
    // A plain "sim" leads to the same directory but leaves this false, so open_bench prints no
    // notice about a missing MCCOPIER.
    choice.unnamed = value.empty();
    return true;
  }
  // Searching back from position 0 can match only at the start, so this is a prefix test:
  // "sim:/tmp/b" gives "/tmp/b". create_demo stays false, so a named bench that does not exist is
  // refused, not made.
  if (value.rfind("sim:", 0) == 0) {
    choice.kind = CopierChoice::Kind::sim;
    choice.dir = value.substr(4);
    if (choice.dir.empty()) {
      error = "MCCOPIER=sim: names no bench directory (use sim:DIR)";
      return false;
    }
    return true;
  }
  if (value == "hw") {
    choice.kind = CopierChoice::Kind::hw;
    return true;
  }
  error = "MCCOPIER=" + value + " is not a copier: use sim, sim:DIR or hw";
  return false;
}

// The span refers to the static table and stays valid for the whole run.
std::span<const LinkBackends* const> link_backends() { return kLinks; }

std::unique_ptr<Backend> open_backend(const LinkBackends& link, const std::string& program,
                                      PackState& state, int& result) {
  CopierChoice choice;
  std::string error;
  if (!choose_copier(choice, error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    result = R_BPARM;
    return nullptr;
  }
  // A null entry in the row means that the link has no back end for this kind of copier.
  const OpenBackend open = choice.kind == CopierChoice::Kind::hw ? link.hardware : link.simulated;
  if (open == nullptr) {
    std::fprintf(stderr, "%s: this copier is not available over this link\n", program.c_str());
    result = R_NOCOP;
    return nullptr;
  }
  // From here the opener reports its own failures and sets result; on success nothing in this
  // function has written to it.
  return open(choice, program, state, result);
}

}  // namespace mc
