#!/usr/bin/env bash
# Writes the stored runs the replay targets start from: four steps of NVT dynamics of
# the sodium cation with two waters, reported every two steps, stored as text
# (naw.xvg) and in binary form (nawb.xvg, nawb.xvg.bin).
#   fuzz/tra/make_seeds.sh [quendar executable]   (default build/quendar)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
exe="$(realpath "${1:-$root/build/quendar}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ff" "$work/w"
cp "$root"/tests/data/ff/*.FFM "$work/ff"
for s in naw nawb; do
  cp "$root/tests/data/terms/naw.sle" "$work/w/$s.sle"
  cp "$root/tests/data/terms/naw.xyz" "$work/w/$s.xyz"
done
cp "$here/dyn_text" "$here/dyn_bin" "$work"
(cd "$work" && OMP_NUM_THREADS=1 "$exe" dyn_text >/dev/null && OMP_NUM_THREADS=1 "$exe" dyn_bin >/dev/null)
cp "$work/w/naw.xvg" "$work/w/nawb.xvg" "$work/w/nawb.xvg.bin" "$here"
