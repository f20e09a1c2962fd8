// Faults a bench's copier shows, as `mcrig fault` takes them and bench.json
// keeps them: NAME or NAME=N[:N...]. Each kind is one row of a table (its
// name, syntax, the range of each number, whether a bench holds one or
// many of it), so a new kind of fault is a new row and the code that acts
// on it.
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
  std::uint32_t max[3];  // the largest value of each number
  bool single;           // a new one replaces the bench's old one
};

// Every kind, in the order of the usage text.
const std::vector<FaultKind>& fault_kinds();

// A SPEC parsed; BenchError naming it when it is unknown or malformed.
CopierFault parse_fault(const std::string& spec);

// Faults with the new ones added (a single kind replaces the old one, an
// equal fault is not repeated).
std::vector<CopierFault> add_faults(std::vector<CopierFault> faults,
                                    const std::vector<CopierFault>& added);

// The first fault of that name, if the bench has one.
const CopierFault* find_fault(const std::vector<CopierFault>& faults, const std::string& name);

}  // namespace mc::sim
