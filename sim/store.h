// What a bench directory records beyond the bench itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mc::sim {

// The copier's power state (0-3) when the bench in dir was last saved, or
// nothing when bench.json does not record one. An opened bench always
// starts powered off; this tells how the last run left the copier.
// Throws BenchError naming bench.json when it cannot be read.
std::optional<int> saved_power_state(const std::string& dir);

// What the copier of the bench in dir refused (writes its packs did not
// take, and why) up to the last save, oldest first; empty when it refused
// nothing. An opened bench carries this record on in its trace.
std::vector<std::string> saved_refusals(const std::string& dir);

}  // namespace mc::sim
