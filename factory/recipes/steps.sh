# Sourced by the recipes: progress lines, logged steps, the unpacking of
# sources, and the checked move of the finished work into place. Expects
# $dest (where the result goes; for an interpreter also its prefix), $work
# (the recipe's work folder, beside $dest), $label (what is being built) and
# $here (the recipes' folder).

started=$SECONDS

# Says what the recipe is doing, with the time so far.
step() {
  local elapsed=$((SECONDS - started))
  printf '%s [%dm%02ds]: %s\n' "$label" $((elapsed / 60)) $((elapsed % 60)) "$*"
}

# A failed recipe keeps its work folder, logs included, and says where it is;
# a finished or interrupted one leaves nothing behind. Nothing may be mounted
# in the folder by then: the recipes mount only inside private mount
# namespaces, which end with the commands that made them.
finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -d "$work" ]; then
    local kept="$work.failed"
    rm -rf "$kept"
    mv -T "$work" "$kept"
    echo "$label failed; its logs are kept in $kept" >&2
  else
    rm -rf "$work"
  fi
}
trap finish EXIT

# Runs a command with its output in $work/NAME.log, saying every minute that
# it still runs; shows the log's end when the command fails.
logged() {
  local name=$1
  shift
  "$@" > "$work/$name.log" 2>&1 &
  local command=$! ticks=0
  while kill -0 "$command" 2> /dev/null; do
    sleep 1
    ticks=$((ticks + 1))
    [ $((ticks % 60)) -eq 0 ] && step "still $name"
  done
  wait "$command" || {
    tail -n 40 "$work/$name.log"
    echo "$label: $name failed (log: $name.log)" >&2
    return 1
  }
}

# Says that the recipe is done, with the CPU seconds (user and system) of
# all it ran, as the shell counts the commands it waited for.
say_done() {
  times > "$work/times"
  step "done: $dest ($(awk 'NR == 2 { for (i = 1; i <= NF; i++) { split($i, t, "m"); s += t[1] * 60 + t[2] }
                              printf "%d", s }' "$work/times") CPU seconds)"
}

# Of the encodings an interpreter can load, only those the lanes use (UTF-8
# and the others Ruby always has built in, and UTF-16 and the Windows code
# pages of the Windows lanes), with their transcoders: make takes them as
# ENCS. Every other encoding is a library of its own to compile and link, a
# Windows one parsing windows.h. Ruby 2.0's make reads ENCS after the file
# it writes, where it is not read, and so builds them all.
lane_encodings="'--encs=utf_16be utf_16le windows_1251 windows_1252' '--transes=single_byte utf_16_32'"

# In a build root, the Rubies built for one host share what their configure
# scripts find, as autoconf caches it: each starts from the cache the last
# one kept, in the root (made anew with it), and most checks are answered at
# once. Only autoconf's own checks (ac_cv_*) are shared, which test the same
# thing in every Ruby's script; Ruby's own (rb_cv_*) change between
# versions: 3.4 tries __declspec(dllexport) before the visibility attribute
# for exported functions, which 3.2 tries first, and with 3.2's answer a
# Windows extension exports nothing but its Init function. The records of
# the environment configure ran in (ac_cv_env_*) are not checks: configure
# refuses a cache whose environment differs from its own, as it does when a
# row gives its configure a variable another build of that host lacked. Sets
# $configure_cache to the options that give configure its own copy;
# keep_configure_cache keeps it for the next. A recipe changed makes a cache
# of its own.
recipe_digest=$(sha256sum < "$0" | cut -c1-12)
use_configure_cache() {
  configure_cache=()
  [ -n "${CORSIVET_BUILD_ROOT:-}" ] || return 0
  shared_configure_cache=/var/cache/ruby-configure/$1-$recipe_digest.cache
  mkdir -p "${shared_configure_cache%/*}"
  if [ -f "$shared_configure_cache" ]; then grep '^ac_cv_' "$shared_configure_cache" | grep -v '^ac_cv_env_' > "$work/config.cache" || true; fi
  configure_cache=(--cache-file="$work/config.cache")
}
keep_configure_cache() {
  [ -n "${CORSIVET_BUILD_ROOT:-}" ] || return 0
  cp "$work/config.cache" "$shared_configure_cache.$$"
  mv -f "$shared_configure_cache.$$" "$shared_configure_cache"
}

# The folder of a Ruby version's own patches and files, which every build
# of that version takes (ruby40/ for 4.0.x), from its archive's name.
version_folder() {
  echo "$here/$(basename "$1" .tar.xz | sed -E 's/^ruby-([0-9]+)\.([0-9]+).*/ruby\1\2/')"
}

# Unpacks the Ruby archive $1 into $work and sets $source to its sources,
# patched by the *.patch files of each folder named after it and then of its
# version's folder, and with a configure script: an archive exported from a
# release's tag (Ruby 2.0's) has none, and autoconf makes it.
unpack_ruby() {
  local archive=$1 folder patch
  shift
  step "unpacking $archive"
  tar -xJf "$archive" -C "$work"
  source=$work/$(basename "$archive" .tar.xz)
  for folder in "$@" "$(version_folder "$archive")"; do
    for patch in "$folder"/*.patch; do
      if [ -e "$patch" ]; then patch --quiet -p1 -d "$source" < "$patch"; fi
    done
  done
  if [ ! -f "$source/configure" ]; then
    (cd "$source" && logged autoconf autoconf)
  fi
}

# Takes out of $source every gem the release bundles but those named: the
# others build extensions, which take time, and which a cross build cannot
# run. With the list of bundled gems cut to match, the install does not try
# to download the missing ones.
keep_bundled_gems() {
  local list=$source/gems/bundled_gems folder gem kept=()
  [ -f "$list" ] || return 0
  for gem in "$@"; do kept+=(! -name "$gem-*"); done
  for folder in "$source/gems" "$source/.bundle"; do
    if [ -d "$folder" ]; then
      find "$folder" -mindepth 1 -maxdepth 2 -name '*-[0-9]*' "${kept[@]}" -exec rm -rf {} +
    fi
  done
  awk -v kept=" $* " 'index(kept, " " $1 " ")' "$list" > "$list.kept"
  mv "$list.kept" "$list"
}

# The Debian archive ($1 = 0) or its security archive ($1 = 1), as the
# machine's apt names it: where a build root's packages come from.
debian_archive() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 'Origin: Debian' |
    awk -v security="$1" '($2 ~ /-security$/) == security { print $1; exit }'
}

# Unpacks Debian's source package $1 into $work/$1, Debian's patches
# applied, with the apt of the build root the recipe runs in. A listed
# version can be gone from the archive (a security update that was
# superseded), so each is tried, newest first.
unpack_source() {
  local name=$1 candidate
  mkdir -p "$work/download-$name"
  for candidate in $(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$work/download-$name" &&
        apt-get -o APT::Sandbox::User=root source --download-only "$name=$candidate") > "$work/download.log" 2>&1; then
      logged "extract-$name" dpkg-source -x "$work/download-$name/${name}_${candidate#*:}.dsc" "$work/$name"
      return 0
    fi
  done
  cat "$work/download.log" >&2
  echo "$label: no source of $name could be downloaded" >&2
  return 1
}

# Builds a static libyaml into $work/libyaml (include/ and lib/) from
# Debian's source, for a system whose libyaml Debian does not package: with
# the C compiler command $1 (options included) and the archiver $2. Only
# its sources are compiled: Debian's carries no configure script.
libyaml_version_part() { sed -n "s/^m4_define(\[YAML_$1\], \([0-9]*\))/\1/p" "$work/libyaml/configure.ac"; }
build_libyaml() {
  local compiler=$1 archiver=$2 major minor patch
  step "building libyaml from Debian's source"
  unpack_source libyaml
  mkdir -p "$work/libyaml/lib" "$work/libyaml/objects"
  major=$(libyaml_version_part MAJOR) minor=$(libyaml_version_part MINOR) patch=$(libyaml_version_part PATCH)
  # The compiler command is split into its words.
  # shellcheck disable=SC2086
  (cd "$work/libyaml/objects" &&
    logged libyaml $compiler -c -O2 -DYAML_VERSION_STRING="\"$major.$minor.$patch\"" \
      -DYAML_VERSION_MAJOR="$major" -DYAML_VERSION_MINOR="$minor" -DYAML_VERSION_PATCH="$patch" \
      -I"$work/libyaml/include" "$work/libyaml/src"/*.c &&
    "$archiver" rcs "$work/libyaml/lib/libyaml.a" ./*.o)
}

# Builds a static zlib into $work/zlib (include/ and lib/) from Debian's
# source, as build_libyaml does libyaml, by zlib's own configure script,
# with the archiver $2 and the indexer $3 of the compiler's own binutils:
# another's would read none of an ARM64 object's symbols.
build_zlib() {
  local compiler=$1 archiver=$2 indexer=$3
  step "building zlib from Debian's source"
  unpack_source zlib
  (cd "$work/zlib" &&
    logged zlib-configure env CC="$compiler" AR="$archiver" RANLIB="$indexer" ./configure --static --prefix="$work/zlib" &&
    logged zlib make -j"$(nproc)" libz.a &&
    mkdir -p include lib && cp zlib.h zconf.h include/ && cp libz.a lib/)
}

# Leaves out of the interpreter staged in $1 what no lane and no gem build
# uses: the default gems of the tools for people (RDoc and IRB with its
# line editor; Bundler stays, which the tests load the library through),
# their commands, the cached copies of the bundled gems, and the manual
# pages. Each file named after the strip command $2 of the
# interpreter's own binutils is stripped of what no link needs: the
# interpreter keeps the symbols extensions link against, and its static
# library, which mkmf links its checks against, those of every object.
leave_out_what_no_lane_uses() {
  local stage=$1 strip=${2:-} tool
  shift $(($# < 2 ? $# : 2))
  step "leaving out what no lane uses"
  for tool in rdoc irb reline; do
    rm -rf "$stage/lib/ruby/"[0-9]*.[0-9]*.0/"$tool" "$stage/lib/ruby/"[0-9]*.[0-9]*.0/"$tool.rb" \
      "$stage/lib/ruby/gems/"*/specifications/default/"$tool"-[0-9]*.gemspec
  done
  for tool in rdoc ri irb; do rm -f "$stage/bin/$tool" "$stage/bin/$tool".{bat,cmd}; done
  rm -rf "$stage/lib/ruby/gems/"*/cache/* "$stage/share/man"
  if [ $# -gt 0 ]; then "$strip" --strip-unneeded "${@/#/$stage/}"; fi
}

# Lists the host's gem folders that exist, to check afterwards that an
# install put nothing there.
host_gem_folders() {
  ruby -e 'puts Gem.path' | while read -r folder; do
    if [ -d "$folder" ]; then find "$folder" -maxdepth 2; fi
  done | sort
}

# Moves the interpreter staged in $work/stage into place as $dest, once it
# is checked: the stage must hold the prefix alone, and the host's gem
# folders must be as they were when the recipe began.
keep_staged_install() {
  local stray
  stray=$(find "$work/stage" -mindepth 1 -path "$work/stage$dest" -prune -o -type f -print | head -n 5)
  if [ -n "$stray" ] || [ "$(host_gem_folders)" != "$gem_folders_before" ]; then
    echo "$label: the install wrote outside its prefix ${stray}" >&2
    exit 1
  fi
  mv -T "$work/stage$dest" "$dest"
  say_done
}
gem_folders_before=$(host_gem_folders)
