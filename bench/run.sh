#!/bin/bash
# Times Quorvex against a plain block copy of the same file (the limit:
# every byte read and written once) and, when installed, against ffmpeg's
# and ImageMagick's conversion of the same raw pixels to TGA.
#
#   bench/run.sh [runs]      (default 7 runs per command, after a warm-up)
#
# Commands alternate run by run (A B C D A B C D ...); the table gives medians
# of wall time, MB/s of the texture file, the ratio to the block copy, and the
# peak resident memory reported by GNU time.
set -euo pipefail
runs=${1:-7}
root=$(cd "$(dirname "$0")/.." && pwd)

cmake --workflow --preset release > /dev/null
quorvex=$root/build/release/Quorvex
make_m32=$root/build/release/make_m32

[ -x /usr/bin/time ] || { echo "bench: needs GNU time (Debian package time)" >&2; exit 1; }
base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/quorvex-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

have() { command -v "$1" > /dev/null; }

# Runs "$@" once; prints wall seconds and peak KiB.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o rss "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(cat rss)"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), files in $base"
echo "Medians of $runs runs after a warm-up."
echo
echo "| size | command | wall (s) | MB/s | vs. block copy | peak RSS (MiB) |"
echo "|---|---|---|---|---|---|"

for side in 256 2048 8192; do
  size=${side}x${side}
  "$make_m32" tex.m32 "$size"
  tail -c +969 tex.m32 > pixels.raw
  bytes=$(stat -c %s tex.m32)

  names=(block-copy Quorvex)
  commands=("dd if=tex.m32 of=copy.bin bs=1M status=none" "$quorvex tex.m32")
  if have ffmpeg; then
    names+=(ffmpeg)
    commands+=("ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s $size -i pixels.raw -rle 0 ffmpeg.tga")
  fi
  if have convert && convert -version 2> /dev/null | grep -q ImageMagick; then
    names+=(ImageMagick)
    commands+=("convert -size $size -depth 8 rgba:pixels.raw -compress None magick.tga")
  fi

  for c in "${!commands[@]}"; do
    # shellcheck disable=SC2086
    measure ${commands[$c]} > /dev/null
    : > "times.$c"
  done
  for _ in $(seq "$runs"); do
    for c in "${!commands[@]}"; do
      # shellcheck disable=SC2086
      measure ${commands[$c]} >> "times.$c"
    done
  done

  copy_us=$(cut -d' ' -f1 times.0 | median)
  for c in "${!commands[@]}"; do
    us=$(cut -d' ' -f1 "times.$c" | median)
    kib=$(cut -d' ' -f2 "times.$c" | median)
    awk -v s="$size" -v n="${names[$c]}" -v us="$us" -v kib="$kib" -v b="$bytes" -v copy="$copy_us" 'BEGIN {
      printf "| %s | %s | %.4f | %.0f | %.2f | %.1f |\n", s, n, us / 1e6, b / us, us / copy, kib / 1024 }'
  done
  rm -f ./*.tga copy.bin
done
