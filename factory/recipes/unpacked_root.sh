#!/usr/bin/env bash
# Makes a root of Debian's SUITE for another ARCHITECTURE in DEST, with
# PACKAGES and all they depend on unpacked, not configured: a root whose
# programs run under qemu-user, such as Wine for arm64, which needs none of
# its packages' maintainer scripts. mmdebstrap takes them from the Debian
# archive the machine's own apt uses and unpacks them natively in a minute,
# where configuring them under emulation takes half an hour; /bin, /sbin and
# /lib are links into /usr, as the suite has them. Enter it with
# in_root.sh (base-files gives it /etc, dash and coreutils the shell and env
# it starts with). As with the interpreters,
# the work happens beside DEST, which appears whole at the end or not at
# all. Needs root.
#
#   factory/recipes/unpacked_root.sh DEST SUITE ARCHITECTURE PACKAGE...
set -euo pipefail

dest=$1
suite=$2
architecture=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "$dest.partial-XXXXXX")
label="debian $suite $architecture root"
. "$here/steps.sh"

mirror=$(debian_archive 0)
[ -n "$mirror" ] || { echo "$label: the machine's apt names no Debian archive" >&2; exit 1; }

step "unpacking $* from $mirror"
logged mmdebstrap mmdebstrap --variant=extract --architectures="$architecture" \
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr --include="$(IFS=,; echo "$*")" \
  "$suite" "$work/root" "$mirror"

mv -T "$work/root" "$dest"
say_done
