#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages the suite needs to build and test, when any
# of them is missing. Another install running at the same time (an
# unattended upgrade, a second setup) holds the package manager's locks:
# then this waits for them, up to MC_APT_LOCK_WAIT seconds (default 600),
# instead of failing at once. dpkg's own lock apt waits for itself
# (DPkg::Lock::Timeout); for the others (the package lists', the download
# cache's) apt gives up at once, so the command is tried again.
#   scripts/setup.sh             the suite's own build and test packages
#   scripts/setup.sh PKG...      those and the packages named (a stage of
#                                its own, such as scripts/vm_test.sh, lists
#                                what it needs beyond the suite)
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          nlohmann-json3-dev libcli11-dev sigrok-cli clang-format man-db groff-base dpkg-dev file lintian python3
          "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  wait=${MC_APT_LOCK_WAIT:-600}
  deadline=$((SECONDS + wait))
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  apt_get() {
    while true; do
      if DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o "DPkg::Lock::Timeout=$wait" \
        "$@" 2>&1 | tee "$log"; [ "${PIPESTATUS[0]}" -eq 0 ]; then
        return 0
      fi
      if grep -q 'Could not get lock' "$log" && [ "$SECONDS" -lt "$deadline" ]; then
        echo "apt is busy with another install: trying again in 5 s" >&2
        sleep 5
      else
        return 1
      fi
    done
  }
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}"
fi
