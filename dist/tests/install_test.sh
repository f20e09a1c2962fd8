#!/usr/bin/env bash
# Installs a build into a temporary prefix and makes its Debian package:
#   install_test.sh BUILD_DIR PROGRAM...
# Checks that every listed program is in bin/ and runs from there, that its
# page is in share/man/man1/ and man shows it, that the README, the examples
# and the sigrok decoder are installed (and sigrok-cli loads the decoder
# from there), and that the package holds the same files under /usr and
# names its dependencies.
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
  [ -f "$prefix/share/man/man1/$p.1" ] || problem "share/man/man1/$p.1 is not installed"
done
# Only the listed programs are installed: no benchmark, demo or test program.
for f in "$prefix"/bin/*; do
  name=$(basename "$f")
  [[ " ${programs[*]} " == *" $name "* ]] || problem "bin/$name is installed but not listed"
done

# man finds and shows the installed page.
page=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$prefix/share/man/man1/mcget.1" 2>&1)
grep -q "mcget - extract a database file" <<<"$page" || problem "man -l does not show mcget's page"
MANPATH="$prefix/share/man" MANPAGER=cat PAGER=cat man -w mcrig | grep -q "$prefix" ||
  problem "man does not find mcrig's page under the prefix"

# The installed programs run from the prefix.
"$prefix/bin/mcrig" demo "$work/rig" >/dev/null || problem "the installed mcrig cannot make a bench"
out=$(cd "$work" && MCCOPIER="sim:$work/rig" "$prefix/bin/mcget" '?' </dev/null || true)
grep -q "Usage: MCGET <filename>" <<<"$out" || problem "the installed mcget shows no usage screen"

doc=$prefix/share/doc/memcart
[ -f "$doc/README.md" ] || problem "the README is not installed"
for f in examples/MASTER.MCI examples/MASTER.vcd examples/rig/bench.json; do
  [ -f "$doc/$f" ] || problem "$f is not installed"
done
head -c 3 "$doc/examples/MASTER.MCI" | grep -q MCI || problem "the example image is no image"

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
fi
exit "$fail"
