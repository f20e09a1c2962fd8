// SPDX-License-Identifier: GPL-2.0-or-later
// The realisations of PackAccess that the contract suite runs over, each on
// a simulated bench of its own. A link joins the suite with its fixture in
// its own testing/ folder and one entry in kRealisations.
#pragma once

#include "copier/testing/connection_under_test.h"
#include "link/parallel/testing/parallel_under_test.h"
#include "link/serial/testing/serial_under_test.h"
#include "pack/testing/realisation_under_test.h"

namespace mc::test {

inline const Realisation kRealisations[] = {
    realisation<ParallelUnderTest>("Parallel"),
    realisation<ParallelThroughConnection>("ParallelThroughConnection"),
    realisation<SerialUnderTest>("Serial"),
};

}  // namespace mc::test
