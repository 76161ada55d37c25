#!/bin/bash
# Times Quorvex against a plain block copy of the same files (the limit:
# every byte read and written once) and, when installed, against ffmpeg's
# and ImageMagick's conversion of the same raw pixels to TGA.
#
#   bench/run.sh [runs]      (default 7 runs per command, after a warm-up)
#
# Rows: single textures of 256 x 256, 2048 x 2048 and 8192 x 8192; every
# image of a 2048 x 2048 texture with its mip chain, in one run with --all
# and in one run per index; a batch of
# 2000 small textures (half 64 x 64, half 256 x 256) converted one process
# each, one after another and then $(nproc) at a time; and the start-up cost
# of one run beside that of an empty static C program, the floor. The way
# back: one image of 256 x 256, 2048 x 2048 and 8192 x 8192 replaced in
# place from a TGA in each form the benchmark's TGA maker writes, beside a
# block copy of the uncompressed TGA; a 4096 x 4096 base image replaced
# with its mip chain rebuilt, beside a block copy of the texture; and an
# 8192 x 8192 base image put in with --mips into its own chain, and with
# --resize --mips into its own chain and into a 4096 x 4096 chain that
# grows to it. PNG out and back on an 8192 x 8192 photo-like image, beside
# Pillow, ImageMagick and ffmpeg writing the same raw RGBA as PNG and
# decoding Quorvex's PNG to raw RGBA, and PNG out of a 4096 x 4096 painted
# texture on one core beside the same two. Each replacement runs beside the
# floor (bench/replace_floor.cpp: the least a program can do for it, with
# the same bytes, which the script checks). The TGA forms include run-length
# noise: photo-like (long
# raw packets broken by runs of two) and speckled (runs of two and raw
# packets of a few pixels, the hardest case for a decoder).
#
# A pack of 2000 textures of 64 x 64 with their chains in 20 folders, to TGA
# and to PNG: one run of --tree, one process per texture from xargs on
# every core, and a Pillow script; and --tree's way back from the full
# export.
#
# Commands alternate run by run (A B C D A B C D ...); the tables give
# medians of wall time, MB/s of the texture files, the ratio to the block
# copy, and the peak resident memory reported by GNU time.
set -euo pipefail
runs=${1:-7}
names=()
commands=()
root=$(cd "$(dirname "$0")/.." && pwd)

step="building the release-static preset"
trap 'echo "bench: failed while $step" >&2' ERR

# The static program, as the tarball ships it: it starts in about half the
# time, which counts where a run is started for each texture.
cmake --workflow --preset release-static > /dev/null
quorvex=$root/build/release-static/Quorvex
make_m32=$root/build/release-static/make_m32
make_tga=$root/build/release-static/make_tga
floor=$root/build/release-static/bench/replace_floor

step="looking for GNU time"
[ -x /usr/bin/time ] || { echo "bench: needs GNU time (Debian package time)" >&2; exit 1; }
base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/quorvex-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

have() { command -v "$1" > /dev/null; }

# Runs "$@" once; prints wall microseconds and peak KiB. A command that
# fails stops the benchmark with its name.
measure() {
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -f %M -o rss "$@" > /dev/null 2> err; then
    echo "bench: '$*' failed:" >&2
    cat err >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(tail -1 rss)"
}

# same_as_floor TGA TEXTURE [--mips]: the floor must give Quorvex's bytes,
# or its figures mean nothing.
same_as_floor() {
  cp "$2" by-quorvex.m32
  cp "$2" by-floor.m32
  if [ "${3:-}" = --mips ]; then
    "$quorvex" -q --replace "$1" --mips by-quorvex.m32
    "$floor" "$1" by-floor.m32 --mips
  else
    "$quorvex" -q --replace "$1" by-quorvex.m32
    "$floor" "$1" by-floor.m32
  fi
  cmp -s by-quorvex.m32 by-floor.m32 || { echo "bench: the floor's texture differs from Quorvex's ($1)" >&2; exit 1; }
  rm -f by-quorvex.m32 by-floor.m32
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# add NAME COMMAND...: one more command to compare, quoted so that names
# with spaces survive.
add() {
  local name=$1 quoted
  shift
  printf -v quoted '%q ' "$@"
  names+=("$name")
  commands+=("$quoted")
}

# Times the added commands alternately, the block copy first, and prints
# one table row each: label, bytes handled per run.
compare() {
  local label=$1 bytes=$2 c copy_us us kib
  for c in "${!commands[@]}"; do
    eval "measure ${commands[$c]}" > /dev/null
    : > "times.$c"
  done
  for _ in $(seq "$runs"); do
    for c in "${!commands[@]}"; do
      eval "measure ${commands[$c]}" >> "times.$c"
    done
  done
  copy_us=$(cut -d' ' -f1 times.0 | median)
  for c in "${!commands[@]}"; do
    us=$(cut -d' ' -f1 "times.$c" | median)
    kib=$(cut -d' ' -f2 "times.$c" | median)
    awk -v s="$label" -v n="${names[$c]}" -v us="$us" -v kib="$kib" -v b="$bytes" -v copy="$copy_us" 'BEGIN {
      printf "| %s | %s | %.4f | %.0f | %.2f | %.1f |\n", s, n, us / 1e6, b / us, us / copy, kib / 1024 }'
  done
  names=()
  commands=()
}

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), files in $base"
echo "Medians of $runs runs after a warm-up."
echo
echo "| texture | command | wall (s) | MB/s | vs. block copy | peak RSS (MiB) |"
echo "|---|---|---|---|---|---|"

for side in 256 2048 8192; do
  size=${side}x${side}
  step="writing a $size texture"
  "$make_m32" tex.m32 "$size"
  tail -c +969 tex.m32 > pixels.raw
  step="timing the $size texture"
  add block-copy dd if=tex.m32 of=copy.bin bs=1M status=none
  add Quorvex "$quorvex" tex.m32
  if have ffmpeg; then
    add ffmpeg ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s "$size" -i pixels.raw -rle 0 ffmpeg.tga
  fi
  if have convert && convert -version 2> /dev/null | grep -q ImageMagick; then
    add ImageMagick convert -size "$size" -depth 8 rgba:pixels.raw -compress None magick.tga
  fi
  compare "$side x $side" "$(stat -c %s tex.m32)"
  rm -f ./*.tga copy.bin
done

tga_forms="rgba rgba-bottom rgba-rle-bottom rgb rgb-rle rgb-rle-photo rgb-rle-speckle grey mapped mapped-rle mapped-rle-photo"
for side in 256 2048 8192; do
  size=${side}x${side}
  step="writing a $size texture and its TGA forms"
  "$make_m32" tex.m32 "$size"
  for form in $tga_forms; do
    "$make_tga" "$form.tga" "$size" "$form"
  done
  step="checking that the floor gives Quorvex's bytes for a $size image"
  for form in $tga_forms; do
    same_as_floor "$form.tga" tex.m32
  done
  step="timing the replacement of a $size image"
  add block-copy dd if=rgba.tga of=copy.bin bs=1M status=none
  for form in $tga_forms; do
    add "Quorvex --replace ($form)" "$quorvex" --replace "$form.tga" tex.m32
    add "floor ($form)" "$floor" "$form.tga" tex.m32
  done
  compare "$side x $side, replaced" "$(stat -c %s rgba.tga)"
  rm -f ./*.tga copy.bin
done

step="writing a 4096 x 4096 texture with its mip chain"
"$make_m32" chain.m32 4096x4096 mips
"$make_tga" base.tga 4096x4096 rgba
step="timing the replacement with the mip chain rebuilt"
add block-copy dd if=chain.m32 of=copy.bin bs=1M status=none
add "Quorvex --replace --mips" "$quorvex" --replace base.tga --mips chain.m32
add "floor --mips" "$floor" base.tga chain.m32 --mips
compare "4096 x 4096 and its mip chain, replaced and rebuilt" "$(stat -c %s chain.m32)"
rm -f chain.m32 base.tga copy.bin

step="writing 8192 x 8192 and 4096 x 4096 textures with their mip chains"
"$make_m32" chain8.m32 8192x8192 mips
"$make_m32" chain4.m32 4096x4096 mips
"$make_tga" base8.tga 8192x8192 rgba
# With alpha that varies, whose coverage has something to keep.
"$make_m32" alpha8.m32 8192x8192
"$quorvex" -q -o alpha8.tga alpha8.m32
step="timing the replacement with --resize and the mip chain rebuilt"
add block-copy dd if=chain8.m32 of=copy.bin bs=1M status=none
same_as_floor base8.tga chain8.m32 --mips
add "Quorvex --replace --mips" "$quorvex" --replace base8.tga --mips chain8.m32
add "floor --mips" "$floor" base8.tga chain8.m32 --mips
add "Quorvex --replace --mips --srgb" "$quorvex" --replace base8.tga --mips --srgb chain8.m32
add "Quorvex --replace --mips --keep-coverage 128" "$quorvex" --replace alpha8.tga --mips --keep-coverage 128 chain8.m32
add "Quorvex --replace --mips --srgb --keep-coverage 128" \
  "$quorvex" --replace alpha8.tga --mips --srgb --keep-coverage 128 chain8.m32
add "Quorvex --replace --mips --mip-filter kaiser" "$quorvex" --replace base8.tga --mips --mip-filter kaiser chain8.m32
add "Quorvex --replace --mips --mip-filter kaiser --srgb" \
  "$quorvex" --replace base8.tga --mips --mip-filter kaiser --srgb chain8.m32
add "Quorvex --replace --resize --mips" "$quorvex" --replace base8.tga --resize --mips chain8.m32
add "Quorvex --replace --resize --mips, grown from 4096 x 4096" \
  "$quorvex" --replace base8.tga --resize --mips -o grown.m32 chain4.m32
compare "8192 x 8192 and its mip chain, rebuilt, with --resize in place or grown from 4096 x 4096" "$(stat -c %s chain8.m32)"
rm -f chain8.m32 chain4.m32 grown.m32 base8.tga alpha8.m32 alpha8.tga copy.bin

step="writing an 8192 x 8192 photo-like texture"
"$make_m32" photo.m32 8192x8192
"$make_tga" photo.tga 8192x8192 rgb-rle-photo
"$quorvex" -q --replace photo.tga photo.m32
tail -c +969 photo.m32 > photo.raw
have_pillow=
/usr/bin/python3 -c 'import PIL.Image' 2> /dev/null && have_pillow=1
step="timing PNG out"
add block-copy dd if=photo.m32 of=copy.bin bs=1M status=none
add "Quorvex -f png" "$quorvex" -q -f png -o quorvex.png photo.m32
if [ -n "$have_pillow" ]; then
  add Pillow /usr/bin/python3 -c 'import PIL.Image as I; I.frombytes("RGBA", (8192, 8192), open("photo.raw", "rb").read()).save("pillow.png")'
fi
if have convert && convert -version 2> /dev/null | grep -q ImageMagick; then
  add ImageMagick convert -size 8192x8192 -depth 8 rgba:photo.raw magick.png
fi
if have ffmpeg; then
  add ffmpeg ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 8192x8192 -i photo.raw ffmpeg.png
fi
compare "8192 x 8192 photo-like, to PNG" "$(stat -c %s photo.m32)"
echo
echo "PNG sizes: $(ls -l ./*.png | awk '{ printf "%s %s  ", $9, $5 }')"
echo
step="timing PNG back"
add block-copy dd if=photo.m32 of=copy.bin bs=1M status=none
add "Quorvex --replace (PNG)" "$quorvex" -q --replace quorvex.png photo.m32
if [ -n "$have_pillow" ]; then
  add "Pillow, decode to raw" /usr/bin/python3 -c 'import PIL.Image as I; open("decoded.raw", "wb").write(I.open("quorvex.png").tobytes())'
fi
if have convert && convert -version 2> /dev/null | grep -q ImageMagick; then
  add "ImageMagick, decode to raw" convert quorvex.png -depth 8 rgba:decoded.raw
fi
if have ffmpeg; then
  add "ffmpeg, decode to raw" ffmpeg -v error -y -i quorvex.png -f rawvideo -pix_fmt rgba decoded.raw
fi
compare "8192 x 8192 photo-like, from PNG" "$(stat -c %s photo.m32)"
rm -f photo.m32 photo.tga photo.raw decoded.raw ./*.png copy.bin

step="writing a 4096 x 4096 painted texture"
# A tree converts each texture on one core: PNG out of one painted texture
# (smooth shapes with grain and cut-outs), every command pinned to the same
# core, with the files' sizes.
"$make_m32" painted.m32 4096x4096
"$make_tga" painted.tga 4096x4096 rgba-painted
"$quorvex" -q --replace painted.tga painted.m32
tail -c +969 painted.m32 > painted.raw
core=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
step="timing PNG out on one core"
add block-copy taskset -c "$core" dd if=painted.m32 of=copy.bin bs=1M status=none
add "Quorvex -f png, one core" taskset -c "$core" "$quorvex" -q -f png -o quorvex.png painted.m32
if [ -n "$have_pillow" ]; then
  add "Pillow, one core" taskset -c "$core" /usr/bin/python3 -c 'import PIL.Image as I; I.frombytes("RGBA", (4096, 4096), open("painted.raw", "rb").read()).save("pillow.png")'
fi
if have convert && convert -version 2> /dev/null | grep -q ImageMagick; then
  add "ImageMagick, one core" taskset -c "$core" convert -size 4096x4096 -depth 8 rgba:painted.raw magick.png
fi
compare "4096 x 4096 painted, to PNG on one core" "$(stat -c %s painted.m32)"
echo
echo "PNG sizes: $(ls -l ./*.png | awk '{ printf "%s %s  ", $9, $5 }')"
echo
rm -f painted.m32 painted.tga painted.raw ./*.png copy.bin

step="writing a 2048 x 2048 texture with its mip chain"
"$make_m32" mips.m32 2048x2048 mips
levels=$(( $("$quorvex" mips.m32 | grep -c '^  offset\[') ))
step="timing every image of the mip chain"
# $1: the converter. One run per index, each into a file of its own, as a
# script without --all would have to.
cat > per-index.sh << 'EOF2'
i=0
while [ "$i" -lt "$2" ]; do
  "$1" -o "mips_$i.tga" mips.m32 "$i" > /dev/null
  i=$((i + 1))
done
EOF2
add block-copy dd if=mips.m32 of=copy.bin bs=1M status=none
add "Quorvex --all" "$quorvex" --all mips.m32
add "Quorvex, one run per index" bash per-index.sh "$quorvex" "$levels"
compare "2048 x 2048 and its $((levels - 1)) mip levels" "$(stat -c %s mips.m32)"
rm -f ./*.tga copy.bin

step="writing the batch of small textures"
mkdir batch
"$make_m32" small.m32 64x64
"$make_m32" medium.m32 256x256
for i in $(seq -w 0 999); do
  cp small.m32 "batch/s$i.m32"
  cp medium.m32 "batch/m$i.m32"
done
batch_bytes=$(cat batch/*.m32 | wc -c)
step="timing the batch"
# $1: how many at a time; $2: copy, or the converter. Each texture is one
# process, started by xargs as a batch script would.
cat > batch.sh << 'EOF'
if [ "$2" = copy ]; then
  printf '%s\0' batch/*.m32 | xargs -0 -P "$1" -I{} dd if={} of={}.copy bs=1M status=none
else
  printf '%s\0' batch/*.m32 | xargs -0 -P "$1" -I{} "$2" {} > /dev/null
fi
EOF
add block-copy bash batch.sh 1 copy
add Quorvex bash batch.sh 1 "$quorvex"
compare "2000 small, one by one" "$batch_bytes"
add block-copy bash batch.sh "$(nproc)" copy
add Quorvex bash batch.sh "$(nproc)" "$quorvex"
compare "2000 small, $(nproc) at a time" "$batch_bytes"

step="writing a tree of 2000 small textures with their mip chains"
# As a pack: 2000 textures of 64 x 64 with their chains (14000 images) in
# 20 folders, converted by one run of the tree mode, by one process per
# texture, and by a Pillow script; then the way back from the full export.
mkdir pack
"$make_m32" chained.m32 64x64 mips
for d in $(seq -w 0 19); do
  mkdir "pack/d$d"
  for i in $(seq -w 0 99); do cp chained.m32 "pack/d$d/t$i.m32"; done
done
pack_bytes=$(cat pack/*/*.m32 | wc -c)
cat > pillow-tree.py << 'EOF3'
# Every image of every texture under a folder, into a mirror of it, with Pillow.
import os, struct, sys
import PIL.Image
source, destination, extension = sys.argv[1], sys.argv[2], sys.argv[3]
for folder, _, names in os.walk(source):
    for name in names:
        if not name.lower().endswith(".m32"):
            continue
        data = open(os.path.join(folder, name), "rb").read()
        widths = struct.unpack_from("<16I", data, 516)
        heights = struct.unpack_from("<16I", data, 580)
        offsets = struct.unpack_from("<16I", data, 644)
        out = os.path.join(destination, os.path.relpath(folder, source))
        os.makedirs(out, exist_ok=True)
        for i in range(16):
            w, h, at = widths[i], heights[i], offsets[i]
            if at and w * h:
                image = PIL.Image.frombytes("RGBA", (w, h), data[at:at + 4 * w * h])
                image.save(os.path.join(out, "%s_%d.%s" % (name[:-4], i, extension)))
EOF3
cat > tree.sh << 'EOF3'
# $1: copy, xargs, pillow or tree; $2: tga or png; $3: the converter. Each
# into a fresh mirror.
rm -rf out
mkdir out
case $1 in
  copy) cp -r pack out/ ;;
  xargs) cd pack && find . -name '*.m32' -print0 | xargs -0 -P "$(nproc)" -n 1 sh -c \
      'mkdir -p "../out/${2%/*}" && exec "$0" -q --all -f "$1" -o "../out/${2%/*}/" -- "$2"' "$3" "$2" ;;
  pillow) /usr/bin/python3 pillow-tree.py pack out "$2" ;;
  tree) "$3" --tree -q --all -f "$2" pack -o out ;;
esac
EOF3
step="timing the tree"
for format in tga png; do
  add block-copy bash tree.sh copy "$format"
  add "Quorvex --tree --all -f $format" bash tree.sh tree "$format" "$quorvex"
  add "Quorvex --all -f $format, xargs -P $(nproc)" bash tree.sh xargs "$format" "$quorvex"
  if [ -n "$have_pillow" ]; then
    add "Pillow script, $format" bash tree.sh pillow "$format"
  fi
  compare "2000 textures of 64 x 64 with their chains, to $format" "$pack_bytes"
done
"$quorvex" --tree -q --all pack -o edited
add block-copy bash tree.sh copy tga
add "Quorvex --tree --replace, from the full export" "$quorvex" --tree -q --replace edited pack -o back
compare "2000 textures of 64 x 64 with their chains, back from the full export" "$pack_bytes"
rm -rf pack out edited back chained.m32 pillow-tree.py tree.sh

step="timing the start-up"
echo
echo "| one run of | ms |"
echo "|---|---|"
printf 'int main(void) { return 0; }\n' > empty.c
if ! cc -O2 -static -o empty empty.c 2> /dev/null; then
  cc -O2 -o empty empty.c
  echo "(cc cannot link statically here: the empty program is dynamic)"
fi
"$make_m32" tiny.m32 64x64
cat > startup.sh << 'EOF'
# 1000 runs of "$@"
for _ in $(seq 1000); do "$@" > /dev/null; done
EOF
startup() {
  local label=$1 us
  shift
  : > times.startup
  for _ in $(seq "$runs"); do
    measure bash startup.sh "$@" >> times.startup
  done
  us=$(cut -d' ' -f1 times.startup | median)
  awk -v l="$label" -v us="$us" 'BEGIN { printf "| %s | %.3f |\n", l, us / 1000 / 1000 }'
}
startup "empty static C program" ./empty
startup "Quorvex --version" "$quorvex" --version
startup "Quorvex on a 64 x 64 texture" "$quorvex" tiny.m32
