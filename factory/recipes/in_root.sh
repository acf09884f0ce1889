#!/usr/bin/env bash
# Runs COMMAND inside the build root ROOT, in the clone's folder, with the
# clone, the cache of built Rubies that CORSIVET_CACHE names and the folder
# of Ruby archives that RUBY_ARCHIVES names at the same paths as outside,
# the machine's /proc and /dev, and a plain environment, which keeps the
# SOURCE_DATE_EPOCH that dates the gems; the folders of tools that
# CORSIVET_TOOLS names (zig's, a toolchain's bin/), separated by colons, on
# the path there; and the further folders that CORSIVET_FOLDERS names (a
# Wine prefix), at the same paths too.
#
#   CORSIVET_CACHE=FOLDER factory/recipes/in_root.sh ROOT COMMAND [ARGUMENT...]
#
# The script runs itself again in a private mount namespace, where it makes
# its mounts: they end with COMMAND, none outlives it, and none is ever left
# in a folder that is later deleted. Needs root, as chroot does.
set -euo pipefail

if [ -z "${CORSIVET_MOUNT_NAMESPACE:-}" ]; then
  CORSIVET_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

root=$(cd "$1" && pwd)
shift
clone=$(cd "$(dirname "$0")/../.." && pwd)
cache=${CORSIVET_CACHE:?names the cache of built Rubies}
folders=("$clone" "$cache")
archives=
if [ -n "${RUBY_ARCHIVES:-}" ] && [ -d "$RUBY_ARCHIVES" ]; then
  archives=$(cd "$RUBY_ARCHIVES" && pwd)
  folders+=("$archives")
fi
tools_path=
IFS=: read -r -a tools <<< "${CORSIVET_TOOLS:-}"
for folder in "${tools[@]}"; do
  if [ -d "$folder" ]; then
    folders+=("$folder")
    tools_path=$tools_path:$folder
  fi
done
IFS=: read -r -a further <<< "${CORSIVET_FOLDERS:-}"
folders+=("${further[@]}")

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
for folder in "${folders[@]}"; do
  mkdir -p "$folder" "$root$folder"
  mount --bind "$folder" "$root$folder"
done
# apt in the root finds the archive through the machine's name servers.
cp /etc/resolv.conf "$root/etc/resolv.conf"
# chroot starts in the root's /; the command, in the clone. It is told
# which root it runs in, by the root's folder's name: two roots may be of
# one suite.
exec chroot "$root" /usr/bin/env -i HOME=/root CORSIVET_CACHE="$cache" LANG=C.UTF-8 CORSIVET_BUILD_ROOT="${root##*/}" \
  ${archives:+RUBY_ARCHIVES="$archives"} ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH"} PATH="/usr/sbin:/usr/bin:/sbin:/bin$tools_path" /bin/sh -c 'cd "$0" && exec "$@"' "$clone" "$@"
