# What the cache holds: the builds of missing Rubies and roots, seeded from
# packs where there are some, and the packs themselves.
require "digest"
require "open3"
require "tmpdir"
require_relative "pool"

# Makes those of the cache entries `wanted` (build roots, toolchains and
# Rubies) that are not made, and what their recipes need first. A Ruby or
# toolchain whose pack the folder RUBIES_SEED names holds is unpacked from
# it; the others are built, once every archive they are built from is
# there. Gives the entries seeded and those built.
def make_cache_entries(wanted)
  seedable = wanted.reject(&:made?).select { |entry| seedable?(entry) }
  builds = []
  add = lambda do |entry|
    next if entry.made? || seedable.include?(entry) || builds.include?(entry)

    entry.needs.each(&add)
    builds << entry
  end
  wanted.each(&add)
  check_archives(builds)
  seedable.each { |entry| seed_from_pack(entry) }
  run_builds(builds)
  [seedable, builds]
end

# Fails, in one line naming the files and their folder, unless every Ruby
# of `builds` has its source archive where RUBY_ARCHIVES says, with the
# SHA-256 the table gives: before anything is built.
def check_archives(builds)
  sources = builds.grep(CachedRuby).map(&:source).uniq
  folder = ENV["RUBY_ARCHIVES"].to_s
  missing = sources.reject { |source| !folder.empty? && File.file?(File.expand_path(source, folder)) }
  unless missing.empty?
    where = folder.empty? ? "the folder RUBY_ARCHIVES names (not set)" : "#{File.expand_path(folder)} (RUBY_ARCHIVES)"
    raise "#{missing.join(', ')} missing from #{where}: nothing was built"
  end
  sources.each { |source| ruby_archive(source) }
end

# Runs the recipes of `builds` in one pool, each once what it needs is
# made, the longest chains of build minutes first.
def run_builds(builds)
  return if builds.empty?

  mkdir_p CACHE_FOLDER
  in_pool(builds, needs: ->(entry) { entry.needs }, cost: ->(entry) { entry.build_minutes }) do |build|
    sh(*build.recipe_command)
  end
end

# Whether `entry` is of what is packed: the Rubies and toolchains, not the
# build roots, which are made on each machine.
def packed?(entry)
  entry.is_a?(CachedRuby) || entry.is_a?(CachedToolchain)
end

# Every Ruby and toolchain that is cached.
def cached_packables
  (CACHED_TOOLCHAINS + CACHED_RUBIES).select(&:made?)
end

# The folder of packs that RUBIES_SEED names, or nil.
def seed_folder
  folder = ENV["RUBIES_SEED"].to_s
  File.expand_path(folder) unless folder.empty?
end

# The pack of the cached Ruby or toolchain `entry` in `folder`, named after
# its cache entry.
def pack_of(entry, folder)
  File.join(folder, "#{File.basename(entry.home)}.tar.xz")
end

# Whether `entry` is of what is packed and its pack is in the folder
# RUBIES_SEED names.
def seedable?(entry)
  packed?(entry) && !seed_pack(entry).nil?
end

# The pack of `entry` in the folder RUBIES_SEED names, or nil.
def seed_pack(entry)
  folder = seed_folder or return nil
  pack = pack_of(entry, folder)
  pack if File.file?(pack)
end

# Unpacks `entry` from its pack in the folder RUBIES_SEED names, where
# there is one, and says so; a pack whose SHA-256 is not the one that the
# folder's SHA256SUMS gives is an error, and is never unpacked. Gives
# whether it did.
def seed_from_pack(entry)
  pack = seed_pack(entry) or return false
  listed = read_sums(File.dirname(pack))[File.basename(pack)]
  actual = Digest::SHA256.file(pack).hexdigest
  unless listed == actual
    raise "#{pack} has SHA-256 #{actual}, and #{File.join(File.dirname(pack), SUMS_FILE)} " \
          "#{listed ? "gives #{listed}" : 'does not list it'}: it is not unpacked"
  end
  unpack_entry(entry, pack, entry.home)
  puts "#{entry.name}: seeded from #{pack}"
  true
end

# Unpacks `entry`'s pack into `home`, by way of a folder beside it that is
# renamed into place once it is relocated there, as a build is: an
# interrupted unpack leaves nothing that looks finished.
def unpack_entry(entry, pack, home)
  mkdir_p File.dirname(home)
  work = Dir.mktmpdir("#{File.basename(home)}.partial-", File.dirname(home))
  begin
    sh "tar", "-xJf", pack, "-C", work
    unpacked = File.join(work, File.basename(entry.home))
    Dir.children(work) == [File.basename(unpacked)] or raise "#{pack} holds more than #{File.basename(unpacked)}/"
    entry.relocate(unpacked, home)
    File.rename(unpacked, home)
  ensure
    rm_rf work
  end
end

# A Ruby runs from wherever it is (each is load-relative), but its text
# files still name the folder it was installed in: rbconfig.rb falls back on
# it where it is loaded from elsewhere, as rake-compiler loads a copy of it.
# In the Ruby unpacked into `folder`, to be renamed to `home`, each text
# file that names that folder names `home` instead. Its binaries keep the
# paths compiled into them, which no Ruby here needs to find anything: the
# source files' names, and on Linux Etc.sysconfdir's answer.
def relocate_ruby(interpreter, folder, home)
  rbconfig = File.read(interpreter.rbconfig.sub(interpreter.home, folder))
  built_in = rbconfig[/^\s*CONFIG\["prefix"\] = \(TOPDIR \|\| DESTDIR \+ "([^"]+)"\)$/, 1] or
    raise "#{interpreter.name}: its rbconfig.rb names no prefix"
  return if built_in == home

  # The folder itself, not a longer name that begins with it.
  named = /#{Regexp.escape(built_in)}(?![\w.-])/
  Dir.glob(File.join(folder, "**", "*"), File::FNM_DOTMATCH).each do |file|
    next if File.symlink?(file) || !File.file?(file)

    content = File.binread(file)
    File.binwrite(file, content.gsub(named) { home.b }) if content =~ named && !content.include?("\0")
  end
end

# Packs the cached Ruby or toolchain `entry` into `folder` as its cache
# entry's one folder: sorted names, owner 0 and one mtime in the archive,
# compressed by xz in one thread, so that the same files make the same
# bytes, with its largest dictionary, which spans a whole Ruby: a static
# interpreter and its static library share most of their code. Gives the
# pack.
def write_pack(entry, folder)
  pack = pack_of(entry, folder)
  tar = %W[tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@946684800 --format=gnu
           -C #{File.dirname(entry.home)} -cf - #{File.basename(entry.home)}]
  Open3.pipeline(tar, %w[xz -9 -T1], out: "#{pack}.partial").all?(&:success?) or raise "could not pack #{pack}"
  File.rename("#{pack}.partial", pack)
  pack
end

# Packs every cached Ruby and toolchain into `folder`. Each is unpacked
# again under another folder, where a Ruby must load RubyGems, zlib and
# psych and say its version, and a toolchain link a C++ program; one that
# does not is not packed, and the task says why. Writes SHA256SUMS over the
# packs, and prints their sizes.
def pack_cached_rubies(folder)
  cached = cached_packables
  abort "No Ruby is cached in #{CACHE_FOLDER}: rake rubies builds them" if cached.empty?
  mkdir_p folder
  check_folder = File.join(BUILD_DIR, "pack-check")
  rm_rf check_folder
  emulation = emulate(cached.map(&:platform), "the check of the packs")
  make_cache_entries(cached.flat_map { |entry| [entry.root, entry.platform.wine_root] }.compact.uniq)
  in_pool(cached) do |entry|
    pack = write_pack(entry, folder)
    begin
      check_pack(entry, pack, File.join(check_folder, File.basename(entry.home)), emulation)
    rescue StandardError => e
      rm_f pack
      puts "#{entry.name} is not packed: #{e.message}"
    end
  end
  rm_rf check_folder
  packs = cached.map { |interpreter| pack_of(interpreter, folder) }.select { |pack| File.file?(pack) }
  write_sums(folder, packs.map { |pack| File.basename(pack) })
  sizes = packs.map { |pack| File.size(pack) }
  packs.zip(sizes).each { |pack, size| puts format("%7.1f MB  %s", size / 1e6, File.basename(pack)) }
  puts format("%7.1f MB  in all, %d packs of %d cached Rubies and toolchains, in %s", sizes.sum / 1e6, packs.size,
              cached.size, folder)
end

# Unpacks `pack` into `home`, somewhere else than the cache, and runs the
# check of `entry` there: a Windows Ruby under its Wine, a Ruby or toolchain
# of a build root in that root, a Ruby of another CPU under qemu-user.
def check_pack(entry, pack, home, emulation)
  platform = entry.platform
  raise "binfmt_misc cannot run its programs here" if platform.binfmt_entry && !emulation

  unpack_entry(entry, pack, home)
  check, expected = entry.check(home)
  run = lambda do |command|
    output = IO.popen(platform.environment, command, &:read)
    $?.success? ? output : "a failure (#{$?})"
  end
  answer = if entry.check_under_wine?
             in_throwaway_wine_prefix(platform) { run[platform.wine(*check)] }
           else
             run[check]
           end
  raise "unpacked in #{home}, it answered #{answer}, not #{expected}" unless answer == expected

  puts "#{entry.name}, unpacked in #{home}, answers #{answer}"
end

