#!/bin/bash
# Runs the README's Quick start as a new user would: in a fresh, minimal
# Debian 12 root, made with debootstrap from this machine's own apt mirror,
# with a clone of this checkout's HEAD in /root/q (mode 700), each of the two
# sh blocks of the Quick start run as it stands, as root; then the rest of
# the README's set-up from that build (the install, the folder tool from the
# clone, the Debian package). Fails where any of it fails, or where the
# first block leaves no examples/pattern.tga. Needs root and debootstrap.
#
#   scripts/quick-start-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)

# The blocks, read from the README itself, so that it cannot drift from
# what works; what each printed is kept in build/quick-start/.
blocks=$(mktemp -d)
logs=$checkout/build/quick-start
mkdir -p "$logs"
awk -v out="$blocks" '
  /^## / { in_quick = ($0 == "## Quick start") }
  in_quick && /^```sh$/ { n++; body = 1; next }
  body && /^```$/ { body = 0; next }
  body { print > (out "/block" n ".sh") }
' README.md
[ -f "$blocks/block1.sh" ] && [ -f "$blocks/block2.sh" ] && [ ! -e "$blocks/block3.sh" ] ||
  { echo "quick start: the README's Quick start must hold exactly two sh blocks" >&2; exit 1; }

# The mirror of the machine's own main archive, as its apt sources give it.
mirror=
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  mirror=$(awk -v RS= '!/debian-security/ && /Suites:.*bookworm/' /etc/apt/sources.list.d/debian.sources |
    awk '/^URIs:/ { print $2; exit }')
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && !/security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
    /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "quick start: no Debian mirror in this machine's apt sources" >&2; exit 1; }

target=$(mktemp -d /var/tmp/quick-start.XXXXXX)
# The root's own root folder, which every user of it must be able to search.
chmod 755 "$target"
cleanup() {
  for mount_point in dev proc sys; do
    umount -R "$target/$mount_point" 2> /dev/null || true
  done
  rm -rf --one-file-system "$target" "$blocks"
}
trap cleanup EXIT

echo "quick start: a minimal Debian 12 from $mirror"
debootstrap --variant=minbase bookworm "$target" "$mirror" > "$blocks/debootstrap.log" 2>&1 ||
  { tail -20 "$blocks/debootstrap.log" >&2; exit 1; }
mount -t proc proc "$target/proc"
mount --rbind /dev "$target/dev"
mount -t sysfs sys "$target/sys"
cp /etc/resolv.conf "$target/etc/resolv.conf"
git clone -q "$checkout" "$target/root/q"
chmod 700 "$target/root/q"

for n in 1 2; do
  echo "quick start: block $n"
  sed 's/^/  /' "$blocks/block$n.sh"
  cp "$blocks/block$n.sh" "$target/root/block$n.sh"
  chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh -ec "cd /root/q && . /root/block$n.sh" > "$logs/block$n.log" 2>&1 ||
    { tail -40 "$logs/block$n.log" >&2; echo "quick start: block $n failed; its output is in $logs/block$n.log" >&2; exit 1; }
  if [ "$n" = 1 ] && [ ! -s "$target/root/q/examples/pattern.tga" ]; then
    echo "quick start: block 1 wrote no examples/pattern.tga" >&2
    exit 1
  fi
  tail -3 "$logs/block$n.log"
done

# The rest of the README's set-up, from the same build: the install with
# CMake, the folder tool run from the clone before installing, and the
# Debian package, installed with its dependencies and removed again.
cat > "$target/root/set-up.sh" << 'SETUP'
cmake --install build/release --prefix /root/installed > /dev/null
/root/installed/bin/Quorvex --version
mkdir -p /root/tree/sub && cp examples/pattern.m32 /root/tree/sub/a.m32
/root/installed/bin/quorvex-convert-folder --all /root/tree /root/out-installed
PATH=$PWD/build/release:$PATH scripts/quorvex-convert-folder --all /root/tree /root/out-built
cmp /root/out-installed/sub/a_0.tga /root/out-built/sub/a_0.tga
apt-get install -y --no-install-recommends dpkg-dev file > /dev/null
(cd build/release && cpack > /dev/null)
apt-get install -y ./build/release/quorvex_*.deb > /dev/null
/usr/bin/Quorvex --version
/usr/bin/quorvex-convert-folder --all /root/tree /root/out-package
cmp /root/out-installed/sub/a_6.tga /root/out-package/sub/a_6.tga
dpkg -r quorvex > /dev/null
[ ! -e /usr/bin/Quorvex ]
SETUP
echo "quick start: the install, the folder tool from the clone, the package"
chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh -ec "cd /root/q && . /root/set-up.sh" > "$logs/set-up.log" 2>&1 ||
  { tail -40 "$logs/set-up.log" >&2; echo "quick start: the set-up failed; its output is in $logs/set-up.log" >&2; exit 1; }
echo "quick start: both blocks, and the set-up after them, work on a fresh Debian 12"
