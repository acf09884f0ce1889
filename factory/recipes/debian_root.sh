#!/usr/bin/env bash
# Makes a Debian build root of SUITE in DEST, with PACKAGES installed: the
# systems the lanes build interpreters and libraries in (factory/
# platforms.yml names each root and what it holds). A package named with an
# architecture (zlib1g-dev:arm64) adds that architecture to the root first.
# A package named with a path after it (musl-tools:arm64/usr/lib/...) is
# not installed: that one file is taken from it, for a package that cannot
# be installed beside another (both own a file of the same name).
#
#   factory/recipes/debian_root.sh DEST SUITE PACKAGE...
#
# debootstrap takes it from the Debian archive the machine's own apt uses;
# the root's apt knows SUITE and its security updates, for packages and
# sources, and the stable release's sources. Enter it with in_root.sh. As
# with the interpreters, the work happens beside DEST, which appears whole
# at the end or not at all. Needs root, as debootstrap does.
set -euo pipefail

dest=$1
suite=$2
shift 2
packages=() taken=()
for package in "$@"; do
  case $package in
    */*) taken+=("$package") ;;
    *) packages+=("$package") ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "$dest.partial-XXXXXX")
label="debian $suite root"
. "$here/steps.sh"

mirror=$(debian_archive 0)
security=$(debian_archive 1)
[ -n "$mirror" ] || { echo "$label: the machine's apt names no Debian archive" >&2; exit 1; }

# The foreign architectures the packages name.
foreign=$(printf '%s\n' "${packages[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u)

step "debootstrap $suite from $mirror"
# debootstrap mounts file systems in the root while it works: in a mount
# namespace of its own, none of them outlives it, even when it fails.
logged debootstrap unshare --mount --propagation private \
  debootstrap --variant=minbase "$suite" "$work/root" "$mirror"
{
  echo "deb $mirror $suite main"
  echo "deb-src $mirror $suite main"
  # The archive may keep an old suite's sources no longer (bullseye's
  # libyaml is gone): those of the stable release are known too, and the
  # recipes take the newest.
  echo "deb-src $mirror stable main"
  # The machine's mirror of the security archive may keep its own
  # architecture alone, and a package of several architectures must be of
  # one version in each: a root of several takes the suite's point release.
  if [ -n "$security" ] && [ -z "$foreign" ]; then
    echo "deb $security $suite-security main"
    echo "deb-src $security $suite-security main"
  fi
} > "$work/root/etc/apt/sources.list"
# Only what is asked for: no recommended packages.
echo 'APT::Install-Recommends "false";' > "$work/root/etc/apt/apt.conf.d/90corsivet"

step "installing packages"
logged packages "$here/in_root.sh" "$work/root" sh -c \
  "for arch in $(echo $foreign); do dpkg --add-architecture \$arch; done &&
   apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ${packages[*]} && apt-get clean"
for file in "${taken[@]}"; do
  step "taking /${file#*/} from ${file%%/*}"
  logged take "$here/in_root.sh" "$work/root" sh -c \
    "cd /tmp && apt-get -q -o APT::Sandbox::User=root download '${file%%/*}' &&
     dpkg-deb --fsys-tarfile ./*.deb | tar -x -C / './${file#*/}' && rm ./*.deb"
done

mv -T "$work/root" "$dest"
say_done
