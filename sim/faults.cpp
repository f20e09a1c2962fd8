// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/faults.h"

#include <algorithm>

#include "sim/numbers.h"

namespace mc::sim {

namespace {

// Parses fault specs into CopierFault values, turns them back into text, and merges and looks them
// up in a bench's list. All rests on the table kKinds: parse_fault takes the count and ranges of
// the numbers from a row, and add_faults takes from it how many leading numbers identify a fault.
// Nothing here makes a fault happen; the list is plain data that callers pass in and get back. The
// functions keep no state, and bad specs end in a BenchError.
constexpr std::uint32_t kMaxCount = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxLateMs = 3600u * 1000u;  // an hour

constexpr FaultKind::Range kCount = {0, kMaxCount};
constexpr FaultKind::Range kSlot = {0, 9};  // master, slots 1-8, internal RAM
constexpr FaultKind::Range kSocket = {0, 8};
// 0x3FFFF is 262143, the last byte of 256 KiB; the bound is the same for every slot, whatever pack
// sits in it.
constexpr FaultKind::Range kAddress = {0, 0x3FFFF};  // within 256 KiB
constexpr FaultKind::Range kByte = {0, 0xFF};
// Starts at 1 because XOR with 0 would leave the byte as it is.
constexpr FaultKind::Range kMask = {1, 0xFF};
constexpr FaultKind::Range kPpm = {1, 1000000};

// In each row required + optional must stay within the three entries of range, and key within
// required, so that the numbers compared are always given. The initializers must follow the order
// of FaultKind's members.
const std::vector<FaultKind> kKinds = {
    // The serial controller.
    {.name = "silent",
     .syntax = "silent",
     .meaning = "the serial controller never answers",
     .required = 0,
     .optional = 0,
     .range = {},
     .key = 0},
    {.name = "vanish",
     .syntax = "vanish=N",
     .meaning = "the serial controller answers N exchanges, then nothing",
     .required = 1,
     .optional = 0,
     .range = {kCount},
     .key = 0},
    {.name = "short",
     .syntax = "short=N",
     .meaning = "every serial reply is N bytes shorter than it announces",
     .required = 1,
     .optional = 0,
     .range = {kCount},
     .key = 0},
    {.name = "late",
     .syntax = "late=MS",
     .meaning = "every serial reply comes MS milliseconds late",
     .required = 1,
     .optional = 0,
     .range = {{0, kMaxLateMs}},
     .key = 0},
    {.name = "oversize",
     .syntax = "oversize",
     .meaning = "every serial reply announces 5000 bytes",
     .required = 0,
     .optional = 0,
     .range = {},
     .key = 0},
    // The parallel front end and the packs. SLOT 9 is the internal RAM;
    // accesses are counted from the moment a program opens the bench.
    {.name = "flip",
     .syntax = "flip=SLOT:ADDR[:MASK]",
     .meaning = "reads of the byte at ADDR in SLOT give it XOR MASK (default 1), a dirty contact",
     .required = 2,
     .optional = 1,
     .range = {kSlot, kAddress, kMask},
     .key = 2},
    {.name = "noise",
     .syntax = "noise=PPM[:SEED]",
     .meaning = "each device read flips one bit with a chance of PPM in a million, drawn from SEED "
                "(default 1)",
     .required = 1,
     .optional = 1,
     .range = {kPpm, kCount},
     .key = 0},
    {.name = "unplug",
     .syntax = "unplug=N",
     .meaning = "after N port accesses the copier stops answering: reads and status give 0",
     .required = 1,
     .optional = 0,
     .range = {kCount},
     .key = 0},
    {.name = "break",
     .syntax = "break=N",
     .meaning = "at the Nth port access the program driving the bench gets SIGINT (a Ctrl-C)",
     .required = 1,
     .optional = 0,
     .range = {kCount},
     .key = 0},
    {.name = "pull",
     .syntax = "pull=SLOT:N",
     .meaning = "the pack in SLOT leaves its socket after N port accesses",
     .required = 2,
     .optional = 0,
     .range = {kSocket, kCount},
     .key = 1},
    {.name = "vpp",
     .syntax = "vpp=MS",
     .meaning = "the programming voltage settles MS milliseconds later than its table says",
     .required = 1,
     .optional = 0,
     .range = {{1, kMaxLateMs}},
     .key = 0},
    {.name = "stuck",
     .syntax = "stuck=SLOT:ADDR:VALUE",
     .meaning = "the byte at ADDR in SLOT always reads VALUE and takes no writes",
     .required = 3,
     .optional = 0,
     .range = {kSlot, kAddress, kByte},
     .key = 2},
};

// Being noreturn, it lets parse_fault use the kind pointer right after the null check.
[[noreturn]] void bad(const std::string& spec, const std::string& why) {
  throw BenchError("fault \"" + spec + "\": " + why);
}

// The match is exact, case included. The pointer leads into kKinds, which never changes, so it
// stays valid.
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
    // {"flip", {1, 16, 2}} gives "flip=1:16:2"; without numbers the name stands alone, with no
    // '='.
    t += i == 0 ? '=' : ':';
    t += std::to_string(args[i]);
  }
  return t;
}

const std::vector<FaultKind>& fault_kinds() { return kKinds; }

CopierFault parse_fault(const std::string& spec) {
  const auto eq = spec.find('=');
  CopierFault fault;
  // Without '=' eq is npos, and substr then takes the whole spec as the name.
  fault.name = spec.substr(0, eq);
  const FaultKind* kind = kind_named(fault.name);
  if (kind == nullptr) bad(spec, "unknown; the faults are " + known_syntax());
  std::vector<std::string> parts;
  if (eq != std::string::npos) {
    const std::string rest = spec.substr(eq + 1);
    std::string::size_type start = 0;
    for (;;) {
      const auto colon = rest.find(':', start);
      // For the last part colon is npos; the count is then larger than what remains, and substr
      // stops at the end of the text. An empty part is kept, so "silent=" has one part and is
      // refused below.
      parts.push_back(rest.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  // This check also keeps the index into kind->range in bounds below.
  if (parts.size() < kind->required || parts.size() > kind->required + kind->optional) {
    bad(spec, std::string("expected ") + kind->syntax);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const FaultKind::Range range = kind->range[i];
    // The upper bound goes to parse_number; the lower one is checked here. An optional number left
    // out is not filled in, so "flip=1:16" yields two args and whoever reads them must supply the
    // default.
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
    // With key 2, flip=1:16:4 removes flip=1:16:2 but leaves flip=1:17. With key 0 the compared
    // range is empty, hence equal, and any fault of that name goes. The size checks keep
    // std::equal within args for faults not built by parse_fault.
    std::erase_if(faults, [&](const CopierFault& old) {
      if (old == f) return true;
      if (kind == nullptr || old.name != f.name) return false;
      const std::size_t key = kind->key;
      return old.args.size() >= key && f.args.size() >= key &&
             std::equal(f.args.begin(), f.args.begin() + static_cast<long>(key), old.args.begin());
    });
    // A replacement goes to the end, not to the old one's place; later entries of added also
    // replace earlier ones.
    faults.push_back(f);
  }
  return faults;
}

// The pointer leads into the caller's vector and is good only until that changes. Kinds with a
// key, such as pull, can occur several times; the others need a loop of the caller's own.
const CopierFault* find_fault(const std::vector<CopierFault>& faults, const std::string& name) {
  for (const CopierFault& f : faults) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace mc::sim
