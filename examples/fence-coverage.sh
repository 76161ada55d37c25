#!/bin/sh
# Makes examples/fence-coverage.png, the README's picture of a fence's mip
# levels built by Quorvex with and without --keep-coverage, each level
# drawn as a game's alpha test at 128 draws it, scaled back up to the size
# of the first. Needs python3 and ImageMagick; run from the clone with the
# program built: sh examples/fence-coverage.sh build/release/Quorvex
set -eu
quorvex=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
make_m32=$(dirname "$quorvex")/make_m32
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A 128 x 128 fence of diagonal wires, their edges antialiased, in a TGA.
python3 - << 'PY'
import math, struct
n = 128
pixels = bytearray()
for y in range(n):
    for x in range(n):
        d = min(abs(math.fmod(x + y + 0.5, 13) - 6.5), abs(math.fmod(x + 2 * n - y + 0.5, 17) - 8.5))
        a = int(255 * min(1.0, max(0.0, (2.5 - d) / 1.5)))
        pixels += bytes((60, 90, 110, a))
open("fence.tga", "wb").write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, n, n, 32, 0x28) + pixels)
PY
"$make_m32" box.m32 128x128 mips
cp box.m32 kept.m32
"$quorvex" -q --replace fence.tga --mips box.m32
"$quorvex" -q --replace fence.tga --mips --keep-coverage 128 kept.m32
for t in box kept; do
  mkdir "$t"
  "$quorvex" -q --all -f png -o "$t/" "$t.m32"
  row=""
  for i in 0 1 2 3 4 5; do
    convert "$t/${t}_$i.png" -channel A -threshold 50% +channel -filter point -resize 128x128 \
      -background '#d8d8d0' -flatten "$t/drawn_$i.png"
    row="$row $t/drawn_$i.png"
  done
  convert $row -bordercolor white -border 4 +append "$t.png"
done
convert box.png kept.png -append "$here/fence-coverage.png"
