#!/usr/bin/env bash
# Builds a Ruby from its source archive (ruby-X.Y.Z[-pN].tar.xz) and
# installs it into DEST: for the system it runs on, or cross-built for HOST,
# 64-bit Windows (x86_64-w64-mingw32, Ruby 2.0) or Linux on another CPU
# (aarch64-linux-gnu, arm-linux-gnueabihf) or with another C library
# (x86_64-linux-musl).
#
#   factory/recipes/ruby_archive.sh DEST ARCHIVE [HOST [BASE_RUBY [BINUTILS [CC CXX]]]]
#
# ARCHIVE is checked by the rake task that runs this. BASE_RUBY runs the
# build's own Ruby scripts (a cross build's installer among them); without
# it, the system's Ruby does. BINUTILS is the prefix of the binutils of
# HOST's compiler (x86_64-linux-gnu-, which serve any C library of that
# CPU): its archiver and strip. CC, a command with its options, compiles the
# interpreter where configure would not find the compiler for HOST (for
# musl, GCC with musl's specs file), and zlib and libyaml for it too, from
# Debian's sources, since Debian has them for glibc alone; the Ruby records
# CXX as its C++ compiler, which builds the libraries for it.
#
# Ruby 2.0's archive is an export of the release's tag, with no generated
# files, so autoconf and bison run here, and the patches of a version's
# folder (ruby20/, ruby40/) let that era's build run with today's tools; a
# release archive has its configure script. As with the other recipes, the
# work happens beside DEST, which appears whole at the end or not at all.
set -euo pipefail

dest=$1
source_archive=$2
host=${3:-}
base_ruby=${4:-$(command -v ruby)}
binutils=${5:-}
cc=${6:-}
cxx=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$source_archive" .tar.xz)
version=${name#ruby-}
# The version of the library interface, under which Ruby installs its
# libraries ("4.0.0" for 4.0.x).
api_version=$(echo "$version" | sed -E 's/^([0-9]+)\.([0-9]+).*/\1.\2.0/')
label="ruby $version${host:+ for $host}"
work=$(mktemp -d "$dest.partial-XXXXXX")
. "$here/steps.sh"

# RubyGems needs zlib, psych and socket to install a gem, and the lanes no
# more than the extensions those and the tests load. Left out: what needs a
# library the build has none of (Ruby 2.0's openssl needs OpenSSL 1.0, which
# no system here has: no Ruby here needs more of it than the stand-in
# gives), the test-only extensions, and the largest of the rest.
skipped_extensions='-test-*,bigdecimal,coverage,dbm,fiddle,gdbm,nkf,objspace,openssl,pty,racc/*,readline,ripper,syslog,tk,tk/*,win32ole'
needed_extensions='zlib psych socket'
# A cross build names the system it runs on: where binfmt_misc hands the
# host's programs to an emulator, configure would otherwise take the build
# for a native one and run every step under emulation.
build_system=$(gcc -dumpmachine)
# The interpreter is compiled without optimisation, in about half the CPU
# time, except for another CPU: under qemu-user its lanes would then take
# twice as long. It records -O1 all the same, which the libraries built for
# it take.
build_optflags=-O0
case $host in
  *mingw32)
    # Curses has no Windows library here; RubyGems needs dl, whose
    # win32/resolv finds the name servers.
    skipped_extensions+=',curses'
    needed_extensions+=' dl'
    # A Windows Ruby is a DLL and its extensions link to it.
    configure_options=(--build="$build_system" --host="$host" --enable-shared)
    # The installer runs under the base Ruby when cross-compiling: with the
    # build's own library folder on its load path, Ruby 2.0's optparse would
    # be loaded into today's Ruby. The RubyGems and fileutils it loads from
    # the build still call untaint, which Ruby 3.2 removed.
    install_options=(RUNRUBY_COMMAND="\$(MINIRUBY) -r$(version_folder "$source_archive")/untaint.rb") ;;
  *)
    # A static interpreter, as most Linux Rubies are: an extension built for
    # it needs no libruby, and so loads into a shared one too. Found through
    # its own place, wherever the cache is.
    configure_options=(${host:+--build="$build_system" --host="$host"} --disable-shared --enable-load-relative)
    if [ -n "$host" ] && [ "${host%%-*}" != "${build_system%%-*}" ]; then build_optflags=-O1; fi
    install_options=() ;;
esac

unpack_ruby "$source_archive"
# Of the gems a release bundles, only minitest, which runs the tests, rake,
# which packs the precompiled gems, and benchmark, which the benchmarks load
# where it is no longer a default gem.
keep_bundled_gems minitest rake benchmark

if [ -n "$cc" ]; then
  # The static libraries are linked into the extensions, shared objects.
  build_zlib "$cc -fPIC" "${binutils}ar" "${binutils}ranlib"
  build_libyaml "$cc -fPIC" "${binutils}ar"
  configure_options+=(CC="$cc" CXX="$cxx" --with-zlib-dir="$work/zlib" --with-libyaml-dir="$work/libyaml")
fi

mkdir -p "$work/build"
cd "$work/build"
step "configuring"
# Ruby 2.0's C, and the checks its extensions make, call functions they
# never declare, which GCC 14 makes errors by default: warnings again, as
# GCC 12 has them. Ruby's own C flags go after these, in its C flags alone.
permissive='-Wno-error=implicit-function-declaration -Wno-error=implicit-int -Wno-error=int-conversion'
permissive+=' -Wno-error=incompatible-pointer-types'
# GCC's aarch64 runtime chooses its atomic instructions at start-up through
# glibc's __getauxval, which musl has not: there, they are inlined.
case $host in
  aarch64-*-musl) permissive+=' -mno-outline-atomics' ;;
esac
# The lanes need a working interpreter, not a fast or debuggable one: it is
# built with no debugging information, and with less optimisation than it
# records (see build_optflags).
# A load-relative Ruby from 4.0 on takes "/." as its prefix and the prefix
# given as the folder to install into, unless it is given that folder.
use_configure_cache "${host:-$build_system}"
logged configure "$source/configure" "${configure_options[@]}" cflags="$permissive" optflags=-O1 debugflags=-g0 \
  --with-baseruby="$base_ruby" --prefix="$dest" --with-destdir="$work/stage" \
  --disable-install-doc --with-out-ext="$skipped_extensions" "${configure_cache[@]}"
keep_configure_cache
step "building"
logged make make -j"$(nproc)" optflags="$build_optflags -pipe" ENCS="$lane_encodings"
step "installing"
DEBIAN_DISABLE_RUBYGEMS_INTEGRATION=1 \
  logged install make install-nodoc DESTDIR="$work/stage" ENCS="$lane_encodings" "${install_options[@]}"

# mkmf leaves out an extension that does not configure, and RubyGems cannot
# install a gem without these.
for extension in $needed_extensions; do
  ls "$work/stage$dest/lib/ruby/$api_version/"*/"$extension.so" > /dev/null 2>&1 ||
    { grep -i "$extension" "$work/make.log" | tail -n 5; echo "$label: the $extension extension was not built" >&2; exit 1; }
done
# RubyGems 2.0 checksums every gem it installs through OpenSSL::Digest.
install -m 644 "$here/openssl.rb" "$work/stage$dest/lib/ruby/site_ruby/$api_version/openssl.rb"
case $host in
  *mingw32) leave_out_what_no_lane_uses "$work/stage$dest" ;;
  *) leave_out_what_no_lane_uses "$work/stage$dest" "${binutils}strip" bin/ruby "lib/libruby-static.a" ;;
esac
keep_staged_install
