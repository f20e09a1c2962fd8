#include "sim/faults.h"

#include <algorithm>

#include "sim/numbers.h"

namespace mc::sim {

namespace {

constexpr std::uint32_t kMaxCount = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxLateMs = 3600u * 1000u;  // an hour

const std::vector<FaultKind> kKinds = {
    {"silent", "silent", "the serial controller never answers", 0, 0, {}, true},
    {"vanish",
     "vanish=N",
     "the serial controller answers N exchanges, then nothing",
     1,
     0,
     {kMaxCount},
     true},
    {"short",
     "short=N",
     "every serial reply is N bytes shorter than it announces",
     1,
     0,
     {kMaxCount},
     true},
    {"late", "late=MS", "every serial reply comes MS milliseconds late", 1, 0, {kMaxLateMs}, true},
    {"oversize", "oversize", "every serial reply announces 5000 bytes", 0, 0, {}, true},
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
  for (std::size_t i = 0; i < args.size(); ++i) t += (i == 0 ? "=" : ":") + std::to_string(args[i]);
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
    fault.args.push_back(parse_number(parts[i], kind->max[i], "fault \"" + spec + "\""));
  }
  return fault;
}

std::vector<CopierFault> add_faults(std::vector<CopierFault> faults,
                                    const std::vector<CopierFault>& added) {
  for (const CopierFault& f : added) {
    const FaultKind* kind = kind_named(f.name);
    std::erase_if(faults, [&](const CopierFault& old) {
      return old == f || (kind != nullptr && kind->single && old.name == f.name);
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
