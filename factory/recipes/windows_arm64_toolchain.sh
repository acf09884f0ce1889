#!/usr/bin/env bash
# Builds the C and C++ toolchain for 64-bit Windows on ARM (aarch64-w64-
# mingw32, whose programs take the Universal C runtime) into DEST: Debian's
# clang and lld target it, and Debian has not the target's runtime, which
# this builds from Debian's own sources with them: mingw-w64's headers and
# C runtime, with the UCRT as the default, and winpthreads; compiler-rt's
# builtins; and libunwind, libc++abi and libc++, static alone, so that
# every program and library built with it carries its own C++ runtime and
# imports none. DEST/built-with names the Debian packages and sources it
# was built with.
#
#   factory/recipes/in_root.sh ROOT factory/recipes/windows_arm64_toolchain.sh DEST
#
# It runs inside the Debian 13 build root (clang-19, lld-19, llvm-19, cmake,
# ninja-build), whose apt knows the sources. DEST/bin has the commands
# mkmf, rake-compiler and the Ruby recipe use, named after the target as a
# GNU cross toolchain's are: aarch64-w64-mingw32-clang and -clang++ (also
# as -gcc and -g++), and -ar, -ranlib, -nm, -dlltool, -windres, -objcopy,
# -strip and -objdump (LLVM's), each finding the rest of DEST from where it
# is, so that the toolchain works from any folder it is unpacked to. As with
# the interpreters, the work happens beside DEST, which appears whole at
# the end or not at all.
set -euo pipefail

dest=$1
here=$(cd "$(dirname "$0")" && pwd)
target=aarch64-w64-mingw32
llvm=/usr/lib/llvm-19

work=$(mktemp -d "$dest.partial-XXXXXX")
label="windows arm64 toolchain"
. "$here/steps.sh"

top=$work/toolchain
sysroot=$top/$target
mkdir -p "$top/bin" "$sysroot"

# The commands. clang is told the target, the folder that holds the
# target's headers and libraries, and to take compiler-rt, libunwind and
# libc++ and link with lld, as the toolchains built for this target by
# default do; its resource folder is DEST's own, which holds clang's headers
# and the builtins built here.
step "writing the commands"
for name in clang clang++ gcc g++; do
  driver=clang
  case $name in *++) driver=clang++ ;; esac
  cat > "$top/bin/$target-$name" << EOF
#!/bin/sh
top=\$(cd "\$(dirname "\$0")/.." && pwd)
exec $llvm/bin/$driver --start-no-unused-arguments --target=$target --sysroot="\$top" \\
  -resource-dir="\$top/lib/clang" -rtlib=compiler-rt -unwindlib=libunwind -stdlib=libc++ -fuse-ld=lld \\
  --end-no-unused-arguments "\$@"
EOF
done
chmod 755 "$top/bin"/*
# LLVM's tools take the target from the name they are run by, as
# llvm-windres and llvm-dlltool must, and llvm-windres preprocesses with the
# clang of that name.
for tool in ar ranlib nm dlltool windres objcopy strip objdump readobj; do
  ln -s "$llvm/bin/llvm-$tool" "$top/bin/$target-$tool"
done
mkdir -p "$top/lib/clang/lib/windows"
cp -a "$llvm/lib/clang/19/include" "$top/lib/clang/include"
export PATH="$top/bin:$PATH"

# The sources, as Debian ships them: the upstream archives its source
# packages are built from (apt checks each against its SHA-256).
unpack_upstream_source() {
  local name=$1
  shift
  mkdir -p "$work/download-$name"
  (cd "$work/download-$name" &&
    logged "download-$name" apt-get -o APT::Sandbox::User=root source --download-only --tar-only "$name")
  step "unpacking $(basename "$work/download-$name"/*.orig.tar.*)"
  tar -xf "$work/download-$name"/*.orig.tar.* -C "$work" --wildcards --no-wildcards-match-slash "$@"
  echo "source $name $(cd "$work/download-$name" && ls ./*.orig.tar.* | sed -E 's/.*_(.*)\.orig\.tar\..*/\1/')" \
    >> "$top/built-with"
  rm -rf "$work/download-$name"
}
dpkg-query -W -f '${Package} ${Version}\n' clang-19 lld-19 llvm-19 > "$top/built-with"
unpack_upstream_source mingw-w64
unpack_upstream_source llvm-toolchain-19 '*/cmake' '*/runtimes' '*/llvm/cmake' '*/llvm/utils/llvm-lit' \
  '*/compiler-rt' '*/libunwind' '*/libcxxabi' '*/libcxx'
mingw=$(echo "$work"/mingw-w64-*/)
llvm_source=$(echo "$work"/llvm-toolchain-19_*/)

# What is compiled names its sources' files (the C++ runtime's checks do)
# from the folder they were unpacked in, not from where the work was done,
# so that what links them names no folder of this machine.
flags="-O2 -ffile-prefix-map=$work/="

step "mingw-w64's headers"
mkdir -p "$work/headers" && cd "$work/headers"
logged headers-configure "$mingw/mingw-w64-headers/configure" --host=$target --prefix="$sysroot" \
  --with-default-msvcrt=ucrt
logged headers make install

step "mingw-w64's C runtime"
mkdir -p "$work/crt" && cd "$work/crt"
logged crt-configure "$mingw/mingw-w64-crt/configure" --host=$target --prefix="$sysroot" \
  --with-default-msvcrt=ucrt --disable-lib32 --disable-lib64 --enable-libarm64 \
  CC=$target-clang AR=$target-ar RANLIB=$target-ranlib DLLTOOL=$target-dlltool CFLAGS="$flags"
logged crt make -j"$(nproc)"
logged crt-install make install

# winpthreads, static alone: the POSIX clocks and threads a mingw-w64
# program expects (Ruby's win32.c, time.h's CLOCK_REALTIME), with no DLL to
# import.
step "winpthreads"
mkdir -p "$work/winpthreads" && cd "$work/winpthreads"
logged winpthreads-configure "$mingw/mingw-w64-libraries/winpthreads/configure" --host=$target --prefix="$sysroot" \
  --disable-shared CC=$target-clang AR=$target-ar RANLIB=$target-ranlib DLLTOOL=$target-dlltool CFLAGS="$flags"
logged winpthreads make -j"$(nproc)"
logged winpthreads-install make install

# CMake is told the compilers work: nothing can link for the target until
# these libraries are built.
cmake_for_target=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=ARM64
  -DCMAKE_C_COMPILER=$target-clang -DCMAKE_CXX_COMPILER=$target-clang++ -DCMAKE_AR="$llvm/bin/llvm-ar"
  -DCMAKE_RANLIB="$llvm/bin/llvm-ranlib" -DCMAKE_C_COMPILER_WORKS=TRUE -DCMAKE_CXX_COMPILER_WORKS=TRUE
  -DCMAKE_C_FLAGS_INIT="$flags" -DCMAKE_CXX_FLAGS_INIT="$flags" -DCMAKE_ASM_FLAGS_INIT="$flags" -DLLVM_CONFIG_PATH="")

step "compiler-rt's builtins"
logged builtins-configure cmake -S "$llvm_source/compiler-rt/lib/builtins" -B "$work/builtins" \
  "${cmake_for_target[@]}" -DCMAKE_C_COMPILER_TARGET=$target -DCOMPILER_RT_DEFAULT_TARGET_ONLY=TRUE \
  -DCOMPILER_RT_EXCLUDE_ATOMIC_BUILTIN=FALSE -DCMAKE_INSTALL_PREFIX="$top/lib/clang"
logged builtins cmake --build "$work/builtins"
logged builtins-install cmake --install "$work/builtins"

step "libunwind, libc++abi and libc++"
logged runtimes-configure cmake -S "$llvm_source/runtimes" -B "$work/runtimes" "${cmake_for_target[@]}" \
  -DCMAKE_INSTALL_PREFIX="$sysroot" -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" \
  -DLLVM_INCLUDE_TESTS=OFF -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBUNWIND_ENABLE_SHARED=OFF \
  -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON \
  -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXX_LIBDIR_SUFFIX="" -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF \
  -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON \
  -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXXABI_LIBDIR_SUFFIX=""
logged runtimes cmake --build "$work/runtimes"
logged runtimes-install cmake --install "$work/runtimes"

# A C++ program that throws and catches, and formats through a string
# stream, must link with no DLL but Windows' own and the UCRT's.
step "checking a C++ program"
cat > "$work/check.cpp" << 'EOF'
#include <sstream>
#include <stdexcept>
int main() {
  std::ostringstream stream;
  try { throw std::runtime_error("caught"); } catch (const std::exception& error) { stream << error.what(); }
  return stream.str() == "caught" ? 0 : 1;
}
EOF
$target-clang++ -O1 -o "$work/check.exe" "$work/check.cpp"
if grep -q -F "$work" "$work/check.exe"; then
  echo "$label: a C++ program names $work" >&2
  exit 1
fi
imports=$($target-objdump -p "$work/check.exe" | sed -n 's/^ *DLL Name: //p' | tr '\n' ' ')
for dll in $imports; do
  case $dll in
    api-ms-win-crt-*|KERNEL32.dll|kernel32.dll) ;;
    *) echo "$label: a C++ program imports $dll (of: $imports)" >&2; exit 1 ;;
  esac
done

# Left out: what no build for Windows here includes, the driver kit's and
# OpenGL's headers, and libc++'s module sources.
rm -rf "$sysroot/include/ddk" "$sysroot/include/GL" "$sysroot/share"

mv -T "$top" "$dest"
say_done
