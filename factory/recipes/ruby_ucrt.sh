#!/usr/bin/env bash
# Cross-builds a 64-bit Windows Ruby for the Universal C runtime, as
# RubyInstaller ships every Ruby since 3.1, from its release archive and
# installs it into DEST, for the lanes that load the library into it under
# Wine: for HOST, x86_64-w64-mingw32 (x64-mingw-ucrt) or aarch64-w64-mingw32
# (aarch64-mingw-ucrt, Windows on ARM), with the C compiler CC and the C++
# compiler CXX of a toolchain whose every tool is named as CC is, less its
# last word (x86_64-w64-mingw32ucrt-gcc: x86_64-w64-mingw32ucrt-ar).
#
#   factory/recipes/in_root.sh ROOT factory/recipes/ruby_ucrt.sh DEST ARCHIVE HOST CC CXX
#
# It runs inside the Debian 13 build root, whose apt knows the sources (of
# libyaml and zlib) and which has the toolchain, or the compilers that the
# toolchain in the cache wraps. As with the other recipes, the work happens
# beside DEST, which appears whole at the end or not at all, and the
# install is staged and checked before it is kept.
set -euo pipefail

dest=$1
ruby_archive=$2
host=$3
cc=$4
cxx=$5
here=$(cd "$(dirname "$0")" && pwd)
# configure names the platform CPU-mingw-ucrt only for the mingw32 host
# when it finds the UCRT runtime, so the host stays the GNU triple and
# every tool is named here.
tools=${cc%-*}
# Only the extensions the lanes load: RubyGems installs a gem with zlib,
# psych (with stringio and date), etc, monitor, pathname, digest's SHA-1
# and SHA-2 (through the openssl stand-in), and socket and io/wait (for
# the fetcher it loads even to install a local gem); the tests need no
# other. Every check mkmf makes for a Windows extension parses windows.h,
# about 1.5 CPU seconds each, and the extensions left out took two fifths
# of them. Named, they must build, or the build fails.
lane_extensions='date,digest,digest/sha1,digest/sha2,etc,io/wait,monitor,pathname,psych,socket,stringio,zlib'
needed_extensions='zlib psych socket'

work=$(mktemp -d "$dest.partial-XXXXXX")
label="windows ruby $(basename "$ruby_archive" .tar.xz) (${host%%-*}, ucrt)"
. "$here/steps.sh"

# The interpreter's sources, with the patches for every UCRT Ruby, those of
# its host's folder and those of its version's folder, less the bundled
# gems, which no lane needs.
unpack_ruby "$ruby_archive" "$here/ucrt" "$here/$host"
keep_bundled_gems
# Ruby's psych no longer bundles libyaml: it links a static one, which the
# root's apt has the source of.
build_libyaml "$cc -DYAML_DECLARE_STATIC" "$tools-ar"
# zlib's static library alone in its folder, so that -lz cannot take an
# import library of a DLL.
build_zlib "$cc" "$tools-ar" "$tools-ranlib"

# The C API's conformance-test extensions are built along with the
# interpreter's own, only to test the interpreter.
find "$source" -path '*/optional/capi/ext/*.c' -delete

mkdir -p "$work/build"
cd "$work/build"
step "configuring for $host"
# What configure finds is the compiler's: the cache is the compiler's own.
use_configure_cache "$host-ucrt-$(command -v "$cc" | sha256sum | cut -c1-12)"
# Without the stack protector, which would make the interpreter and every
# library built for it import the toolchain's libssp-0.dll. The lanes need a
# working interpreter, not a fast or debuggable one: it records -O1, which
# the libraries built for it take, but is compiled without optimisation and
# debugging information, in much less time. A Windows Ruby is always
# load-relative, and from 4.0 on takes "/." as its prefix and the prefix
# given as the folder to install into, unless it is given that folder: its
# rbconfig.rb would then lead rake-compiler, which loads a copy of it, to no
# headers.
logged configure env stack_protector=no "$source/configure" --host="$host" optflags=-O1 debugflags=-g0 \
  CC="$cc" CXX="$cxx" AR="$tools-ar" RANLIB="$tools-ranlib" NM="$tools-nm" \
  OBJDUMP="$tools-objdump" OBJCOPY="$tools-objcopy" STRIP="$tools-strip" WINDRES="$tools-windres" \
  DLLTOOL="$tools-dlltool" CPPFLAGS=-DYAML_DECLARE_STATIC \
  --with-baseruby="$(command -v ruby)" --prefix="$dest" --with-destdir="$work/stage" --enable-shared \
  --disable-install-doc \
  --with-libyaml-dir="$work/libyaml" --with-zlib-dir="$work/zlib" --with-ext="$lane_extensions" \
  "${configure_cache[@]}"
keep_configure_cache
arch=$(sed -n 's/^arch *= *//p' Makefile)
case $arch in *-mingw-ucrt) ;; *) echo "$label: configure did not find the UCRT runtime ($arch)" >&2; exit 1 ;; esac
step "building"
logged make make -j"$(nproc)" main optflags="-O0 -pipe" ENCS="$lane_encodings"
step "installing"
# The host's RubyGems installs the default gems; Debian's would put them in
# the host's own gem folder, upstream's puts them under the prefix. The
# lanes need no bundled gem.
DEBIAN_DISABLE_RUBYGEMS_INTEGRATION=1 \
  logged install make install-nodoc DESTDIR="$work/stage" INSTRUBY_OPTS=--exclude=bundled-gems ENCS="$lane_encodings"

stage=$work/stage$dest
[ -f "$stage/bin/ruby.exe" ] || { echo "$label: no bin/ruby.exe was installed" >&2; exit 1; }
# mkmf leaves out an extension that does not configure, and RubyGems cannot
# install a gem without these.
for extension in $needed_extensions; do
  ls "$stage/lib/ruby/"*/"$arch/$extension.so" > /dev/null 2>&1 ||
    { echo "$label: the $extension extension was not built (see make.log)" >&2; exit 1; }
done
# Ruby 3.4 imports winpthread's DLL, which RubyInstaller, too, ships beside
# the interpreter.
if "$tools-objdump" -p "$stage"/bin/*-ucrt-ruby*.dll | grep 'DLL Name: libwinpthread-1.dll' > /dev/null; then
  cp "/usr/$tools/lib/libwinpthread-1.dll" "$stage/bin/"
fi
# RubyGems loads openssl even to install a local gem.
api_version=$(ls "$stage/lib/ruby" | grep -E '^[0-9]+\.[0-9]+\.0$')
install -m 644 "$here/openssl.rb" "$stage/lib/ruby/site_ruby/$api_version/openssl.rb"
leave_out_what_no_lane_uses "$stage"
keep_staged_install
