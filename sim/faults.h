// SPDX-License-Identifier: GPL-2.0-or-later
// Faults a bench's copier shows, as `mcrig fault` takes them and bench.json
// keeps them: NAME or NAME=N[:N...]. Each kind is one row of a table (its
// name, syntax, the range of each number, which numbers name one fault of
// the kind), so a new kind of fault is a new row and the code that acts on
// it. The serial controller's faults are its own (sim/serial_controller.cpp);
// those of the parallel front end and the packs act in sim/bench.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace mc::sim {

struct FaultKind {
  const char* name;
  const char* syntax;   // "late=MS"
  const char* meaning;  // for the usage text
  std::uint32_t required;
  std::uint32_t optional;
  struct Range {
    std::uint32_t min, max;
  };
  Range range[3];  // of each number
  // A new fault replaces an old one of its kind whose first `key` numbers
  // are the same (0: a bench has one of the kind); others are kept.
  std::uint32_t key;
};

// Every kind, in the order of the usage text.
const std::vector<FaultKind>& fault_kinds();

// A SPEC parsed; BenchError naming it when it is unknown or malformed.
CopierFault parse_fault(const std::string& spec);

// Faults with the new ones added (one that names the same fault as an old
// one replaces it).
std::vector<CopierFault> add_faults(std::vector<CopierFault> faults,
                                    const std::vector<CopierFault>& added);

// The first fault of that name, if the bench has one.
const CopierFault* find_fault(const std::vector<CopierFault>& faults, const std::string& name);

}  // namespace mc::sim
