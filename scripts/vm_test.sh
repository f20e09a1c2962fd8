#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The hardware back ends under a real Linux kernel: installs what the
# guest is made of (besides the suite's own packages), builds the suite in
# build/ when it is not built, and runs vm/vm_test.py, which boots two QEMU
# guests (TCG; MC_VM_KVM=1 for KVM) and checks the serial and parallel back
# ends there. Extra arguments go to vm/vm_test.py (--seed S, --keep DIR).
#   qemu-system-x86    the emulator
#   linux-image-amd64  the guest's kernel and its parport, parport_pc,
#                      ppdev and lp modules
#   busybox-static     the guest's shell and tools
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh qemu-system-x86 linux-image-amd64 busybox-static
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DMC_WERROR=ON
fi
cmake --build build
exec python3 vm/vm_test.py "$@"
