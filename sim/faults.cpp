// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/faults.h"

#include <algorithm>

#include "sim/numbers.h"

namespace mc::sim {

namespace {

constexpr std::uint32_t kMaxCount = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxLateMs = 3600u * 1000u;  // an hour

constexpr FaultKind::Range kCount = {0, kMaxCount};
constexpr FaultKind::Range kSlot = {0, 9};  // master, slots 1-8, internal RAM
constexpr FaultKind::Range kSocket = {0, 8};
constexpr FaultKind::Range kAddress = {0, 0x3FFFF};  // within 256 KiB
constexpr FaultKind::Range kByte = {0, 0xFF};
constexpr FaultKind::Range kMask = {1, 0xFF};
constexpr FaultKind::Range kPpm = {1, 1000000};

const std::vector<FaultKind> kKinds = {
    // The serial controller.
    {"silent", "silent", "the serial controller never answers", 0, 0, {}, 0},
    {"vanish",
     "vanish=N",
     "the serial controller answers N exchanges, then nothing",
     1,
     0,
     {kCount},
     0},
    {"short",
     "short=N",
     "every serial reply is N bytes shorter than it announces",
     1,
     0,
     {kCount},
     0},
    {"late",
     "late=MS",
     "every serial reply comes MS milliseconds late",
     1,
     0,
     {{0, kMaxLateMs}},
     0},
    {"oversize", "oversize", "every serial reply announces 5000 bytes", 0, 0, {}, 0},
    // The parallel front end and the packs. SLOT 9 is the internal RAM;
    // accesses are counted from the moment a program opens the bench.
    {"flip",
     "flip=SLOT:ADDR[:MASK]",
     "reads of the byte at ADDR in SLOT give it XOR MASK (default 1), a dirty contact",
     2,
     1,
     {kSlot, kAddress, kMask},
     2},
    {"noise",
     "noise=PPM[:SEED]",
     "each device read flips one bit with a chance of PPM in a million, drawn from SEED "
     "(default 1)",
     1,
     1,
     {kPpm, kCount},
     0},
    {"unplug",
     "unplug=N",
     "after N port accesses the copier stops answering: reads and status give 0",
     1,
     0,
     {kCount},
     0},
    {"break",
     "break=N",
     "at the Nth port access the program driving the bench gets SIGINT (a Ctrl-C)",
     1,
     0,
     {kCount},
     0},
    {"pull",
     "pull=SLOT:N",
     "the pack in SLOT leaves its socket after N port accesses",
     2,
     0,
     {kSocket, kCount},
     1},
    {"vpp",
     "vpp=MS",
     "the programming voltage settles MS milliseconds later than its table says",
     1,
     0,
     {{1, kMaxLateMs}},
     0},
    {"stuck",
     "stuck=SLOT:ADDR:VALUE",
     "the byte at ADDR in SLOT always reads VALUE and takes no writes",
     3,
     0,
     {kSlot, kAddress, kByte},
     2},
};

[[noreturn]] void bad(const std::string& spec, const std::string& why) {
  throw BenchError("fault \"" + spec + "\": " + why);
}

const FaultKind* kind_named(const std::string& name) {
  for (const FaultKind& k : kKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

std::string known_syntax() {
  std::string text;
  for (const FaultKind& k : kKinds) text += (text.empty() ? "" : ", ") + std::string(k.syntax);
  return text;
}

}  // namespace

std::string CopierFault::text() const {
  std::string t = name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    t += i == 0 ? '=' : ':';
    t += std::to_string(args[i]);
  }
  return t;
}

const std::vector<FaultKind>& fault_kinds() { return kKinds; }

CopierFault parse_fault(const std::string& spec) {
  const auto eq = spec.find('=');
  CopierFault fault;
  fault.name = spec.substr(0, eq);
  const FaultKind* kind = kind_named(fault.name);
  if (kind == nullptr) bad(spec, "unknown; the faults are " + known_syntax());
  std::vector<std::string> parts;
  if (eq != std::string::npos) {
    const std::string rest = spec.substr(eq + 1);
    std::string::size_type start = 0;
    for (;;) {
      const auto colon = rest.find(':', start);
      parts.push_back(rest.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  if (parts.size() < kind->required || parts.size() > kind->required + kind->optional) {
    bad(spec, std::string("expected ") + kind->syntax);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const FaultKind::Range range = kind->range[i];
    const std::uint32_t value = parse_number(parts[i], range.max, "fault \"" + spec + "\"");
    if (value < range.min) bad(spec, parts[i] + " is smaller than " + std::to_string(range.min));
    fault.args.push_back(value);
  }
  return fault;
}

std::vector<CopierFault> add_faults(std::vector<CopierFault> faults,
                                    const std::vector<CopierFault>& added) {
  for (const CopierFault& f : added) {
    const FaultKind* kind = kind_named(f.name);
    std::erase_if(faults, [&](const CopierFault& old) {
      if (old == f) return true;
      if (kind == nullptr || old.name != f.name) return false;
      const std::size_t key = kind->key;
      return old.args.size() >= key && f.args.size() >= key &&
             std::equal(f.args.begin(), f.args.begin() + static_cast<long>(key), old.args.begin());
    });
    faults.push_back(f);
  }
  return faults;
}

const CopierFault* find_fault(const std::vector<CopierFault>& faults, const std::string& name) {
  for (const CopierFault& f : faults) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace mc::sim
