#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs a build into a temporary prefix and makes its Debian package:
#   install_test.sh BUILD_DIR PROGRAM...
# Checks that every listed program is in bin/ and runs from there, that its
# page is in share/man/man1/ (compressed) and man shows it, that the
# programs are stripped, that the README, the copyright, the changelog, the
# examples (a bench without a lock file) and the sigrok decoder are
# installed (and sigrok-cli loads the decoder from there), that the package
# holds the same files under /usr, names its dependencies and describes
# every program, that each program has its bash completion, and that
# lintian finds no error and no warning in it, and (with
# MC_EXPECT_HARDENING=1, which the build sets for its optimised, hardened GCC
# builds) no program without the distribution's hardening.
set -euo pipefail
build=$1
shift
programs=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() {
  echo "FAIL: $*" >&2
  fail=1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || problem "bin/$p is not installed"
  [ -f "$prefix/share/man/man1/$p.1.gz" ] || problem "share/man/man1/$p.1.gz is not installed"
  [ ! -e "$prefix/share/man/man1/$p.1" ] || problem "share/man/man1/$p.1 is installed uncompressed"
  # Installed as a distribution ships them: without symbols.
  file -b "$prefix/bin/$p" | grep -q ', stripped' || problem "bin/$p is not stripped"
  # bash-completion finds the program's completion by its name, and it
  # completes the program.
  completion=$prefix/share/bash-completion/completions/$p
  if [ -f "$completion" ]; then
    bash -c "source '$completion' && complete -p $p" >/dev/null 2>&1 ||
      problem "share/bash-completion/completions/$p does not complete $p"
  else
    problem "share/bash-completion/completions/$p is not installed"
  fi
done
# Only the listed programs are installed: no benchmark, demo or test program.
for f in "$prefix"/bin/*; do
  name=$(basename "$f")
  [[ " ${programs[*]} " == *" $name "* ]] || problem "bin/$name is installed but not listed"
done

# man finds and shows the installed page.
page=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$prefix/share/man/man1/mcget.1.gz" 2>&1)
grep -q "mcget - extract a database file" <<<"$page" || problem "man -l does not show mcget's page"
MANPATH="$prefix/share/man" MANPAGER=cat PAGER=cat man -w mcrig | grep -q "$prefix" ||
  problem "man does not find mcrig's page under the prefix"

# The installed programs run from the prefix.
"$prefix/bin/mcrig" demo "$work/rig" >/dev/null || problem "the installed mcrig cannot make a bench"
out=$(cd "$work" && MCCOPIER="sim:$work/rig" "$prefix/bin/mcget" '?' </dev/null || true)
grep -q "Usage: MCGET <filename>" <<<"$out" || problem "the installed mcget shows no usage screen"

doc=$prefix/share/doc/memcart
[ -f "$doc/README.md" ] || problem "the README is not installed"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$doc/copyright" 2>/dev/null || problem "no machine-readable copyright file is installed"
grep -q '^License: GPL-2+' "$doc/copyright" 2>/dev/null ||
  problem "the copyright file does not give the licence GPL-2+"
zcat "$doc/changelog.gz" 2>/dev/null | head -1 | grep -q '^memcart (' ||
  problem "no changelog.gz is installed"
[ ! -e "$doc/examples/rig/bench.lock" ] || problem "the example bench holds a lock file"
for f in examples/MASTER.MCI examples/MASTER.vcd examples/rig/bench.json; do
  [ -f "$doc/$f" ] || problem "$f is not installed"
done
head -c 3 "$doc/examples/MASTER.MCI" | grep -q MCI || problem "the example image is no image"
# README's way to try the installed suite: the example bench copied, the
# master saved from it (a key at the prompt).
home=$work/home
mkdir -p "$home"
(cd "$home" && cp -r "$doc/examples/rig" "$home/rig" &&
  printf ' ' | HOME=$home MCCOPIER=sim:$home/rig "$prefix/bin/mcdump" master >"$work/try.out" 2>&1) ||
  problem "the installed mcdump does not save the master of the example bench: $(cat "$work/try.out")"
cmp -s "$home/MASTER.MCI" "$doc/examples/MASTER.MCI" ||
  problem "the master saved from the example bench is not the example image"

# sigrok loads the installed decoder and decodes the example trace with it.
decoders=$prefix/share/libsigrokdecode/decoders
[ -f "$decoders/memcart/pd.py" ] || problem "the decoder is not installed"
decoded=$(SIGROKDECODE_DIR=$decoders sigrok-cli -I vcd -i "$doc/examples/MASTER.vcd" \
  -P memcart -A memcart=segments 2>&1 || true)
grep -q "^memcart-1: segment 0 (master)" <<<"$decoded" ||
  problem "sigrok-cli does not decode the example trace with the installed decoder: $decoded"

# The package: the same files, under /usr.
(cd "$prefix" && find . -type f | sed 's|^\./|./usr/|' | sort) >"$work/installed"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; problem "cpack -G DEB failed"; }
deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -1)
if [ -z "$deb" ]; then
  problem "no .deb was made"
else
  dpkg --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/packaged"
  diff -u "$work/installed" "$work/packaged" >&2 ||
    problem "the package does not hold the files the install puts"
  depends=$(dpkg -f "$deb" Depends)
  for lib in libc6 libstdc++6; do
    grep -q "$lib" <<<"$depends" || problem "the package does not depend on $lib: '$depends'"
  done
  [ "$(dpkg -f "$deb" Package)" = memcart ] || problem "the package is not called memcart"
  # The changelog's version is the package's.
  version=$(dpkg -f "$deb" Version)
  zcat "$doc/changelog.gz" | head -1 | grep -qF "memcart ($version)" ||
    problem "the changelog's first entry is not version $version"
  description=$(dpkg -f "$deb" Description)
  for p in "${programs[@]}"; do
    grep -qw "$p" <<<"$description" || problem "the package description does not name $p"
  done
  for link in parallel serial; do
    grep -qw "$link" <<<"$description" || problem "the package description does not name the $link link"
  done
  # Debian's own check of the package: no error and no warning, and none
  # of its hints that a program lacks the distribution's hardening. lintian
  # says it would rather not run as root; that line is no finding. Its
  # scratch files go with this test's.
  if TMPDIR=$work lintian -I --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    :
  else
    grep -v 'running with root privileges' "$work/lintian.log" >&2
    problem "lintian finds errors or warnings in the package"
  fi
  if [ "${MC_EXPECT_HARDENING:-0}" = 1 ] && grep ' hardening-' "$work/lintian.log" >&2; then
    problem "lintian finds programs built without the distribution's hardening"
  fi
fi
exit "$fail"
