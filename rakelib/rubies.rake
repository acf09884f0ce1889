# Builds the build roots and the cached Rubies of test/rubies/rubies.rb,
# and the lanes of the Linux Rubies: each installs the gem it is to get with
# its own gem command (the precompiled gem of its platform, or else the
# source gem, which it builds) and runs the Ruby tests against it; those of
# the precompiled Linux gems do so in their build root, those of another CPU
# through qemu-user. The build root's own Ruby has a lane too.
require "etc"
require "open3"
require "tempfile"
require "tmpdir"

BUILD_ROOTS.each { |root| file(root.home) { make_cache_entries([root]) } }
CACHED_RUBIES.each do |interpreter|
  file(interpreter.executable) { make_cache_entries([interpreter]) }
  # What rake-compiler asks for, made by the build.
  file interpreter.rbconfig => interpreter.executable
end

desc "Make every Ruby the lanes use that is not cached: seeded from RUBIES_SEED's packs, or built, a pool of them " \
     "at a time"
task :rubies do
  wanted = CACHED_RUBIES.select(&:buildable?)
  next warn "Skipping rubies: they are built from their source archives, in the folder RUBY_ARCHIVES names" if wanted.empty?

  # The lanes build the libraries and run the Rubies in their roots, which
  # a seeded Ruby does not need made: the roots are made in the same pool.
  seeded, built = make_cache_entries(wanted + wanted.map(&:root).compact.uniq)
  built_rubies = built.count { |entry| entry.is_a?(CachedRuby) }
  puts "Rubies: #{seeded.size} seeded#{" from #{seed_folder}" unless seeded.empty?}, #{built_rubies} built, " \
       "#{CACHED_RUBIES.count(&:made?) - seeded.size - built_rubies} cached already" \
       "#{"; #{built.size - built_rubies} build roots made" if built.size > built_rubies}"
end

namespace :rubies do
  desc "Build the Windows Rubies (#{WINDOWS_RUBIES.map(&:short_version).join(', ')}), once, into #{RUBIES_CACHE}"
  task(:windows) { make_cache_entries(WINDOWS_RUBIES) }

  desc "Build the Linux Rubies (#{LINUX_RUBIES.map(&:short_version).uniq.join(', ')}, " \
       "#{LINUX_CPUS.join(' and ')}, #{LINUX_C_LIBRARIES.keys.join(' and ')}), once, into #{RUBIES_CACHE}"
  task(:linux) { make_cache_entries(LINUX_RUBIES) }

  desc "Pack each cached Ruby into DIR as NAME.tar.xz, with SHA256SUMS, once it has run unpacked elsewhere"
  task :pack do
    folder = File.expand_path(ENV["DIR"] || abort("rake rubies:pack DIR=folder: the folder to write the packs into"))
    pack_cached_rubies(folder)
  end
end

# Makes those of the cache entries `wanted` (build roots and Rubies) that
# are not made, and what their recipes need first. A Ruby whose pack the
# folder RUBIES_SEED names holds is unpacked from it; the others are built.
# Gives the Rubies seeded and the entries built.
def make_cache_entries(wanted)
  seeded = wanted.reject(&:made?).select { |entry| entry.is_a?(CachedRuby) && seed_from_pack(entry) }
  builds = []
  add = lambda do |entry|
    next if entry.made? || builds.include?(entry)

    entry.needs.each(&add)
    builds << entry
  end
  wanted.each(&add)
  run_builds(builds)
  [seeded, builds]
end

# Runs the recipes of `builds`, each once what it needs is made, as many at
# a time as the machine has cores: of those ready, the one heading the
# longest chain of builds first, so that no chain runs alone at the end.
# After a failure it starts no more, and fails once the others end.
def run_builds(builds)
  return if builds.empty?

  mkdir_p RUBIES_CACHE
  chain = {}
  length = lambda do |entry|
    chain[entry] ||= entry.build_minutes + (builds.select { |other| other.needs.include?(entry) }.map(&length).max || 0)
  end
  pending = builds.sort_by { |entry| -length[entry] }
  running = {}
  finished = Queue.new
  failed = []
  loop do
    while failed.empty? && running.size < Etc.nprocessors &&
          (entry = pending.find { |candidate| candidate.needs.all?(&:made?) })
      pending.delete(entry)
      running[entry] = Thread.new(entry) do |build|
        begin
          sh(*build.recipe_command)
        rescue StandardError
          failed << build
        ensure
          finished << build
        end
      end
    end
    break if running.empty?

    running.delete(finished.pop).join
  end
  raise "could not build #{failed.map(&:name).join(', ')}" unless failed.empty?
end

# The folder of packs that RUBIES_SEED names, or nil.
def seed_folder
  folder = ENV["RUBIES_SEED"].to_s
  File.expand_path(folder) unless folder.empty?
end

# The pack of the cached Ruby `interpreter` in `folder`, named after its
# cache entry.
def pack_of(interpreter, folder)
  File.join(folder, "#{File.basename(interpreter.home)}.tar.xz")
end

PACK_SUMS = "SHA256SUMS".freeze

# Unpacks `interpreter` from its pack in the folder RUBIES_SEED names, where
# there is one, and says so; a pack whose SHA-256 is not the one that the
# folder's SHA256SUMS gives is an error, and is never unpacked. Gives
# whether it did.
def seed_from_pack(interpreter)
  folder = seed_folder or return false
  pack = pack_of(interpreter, folder)
  return false unless File.file?(pack)

  sums = File.join(folder, PACK_SUMS)
  listed = File.file?(sums) && File.readlines(sums).map(&:split).find { |_, name| name == File.basename(pack) }
  actual = Digest::SHA256.file(pack).hexdigest
  unless listed && listed.first == actual
    raise "#{pack} has SHA-256 #{actual}, and #{sums} #{listed ? "gives #{listed.first}" : 'does not list it'}: " \
          "it is not unpacked"
  end
  unpack_ruby(interpreter, pack, interpreter.home)
  puts "#{interpreter.name}: seeded from #{pack}"
  true
end

# Unpacks `interpreter`'s pack into `home`, by way of a folder beside it
# that is renamed into place once the Ruby is relocated there, as a build
# is: an interrupted unpack leaves nothing that looks finished.
def unpack_ruby(interpreter, pack, home)
  mkdir_p File.dirname(home)
  work = Dir.mktmpdir("#{File.basename(home)}.partial-", File.dirname(home))
  begin
    sh "tar", "-xJf", pack, "-C", work
    unpacked = File.join(work, File.basename(interpreter.home))
    Dir.children(work) == [File.basename(unpacked)] or raise "#{pack} holds more than #{File.basename(unpacked)}/"
    relocate_ruby(interpreter, unpacked, home)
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

# Packs the cached Ruby `interpreter` into `folder` as its cache entry's one
# folder: sorted names, owner 0 and one mtime in the archive, compressed by
# xz in one thread, so that the same files make the same bytes. Gives the
# pack.
def write_pack(interpreter, folder)
  pack = pack_of(interpreter, folder)
  tar = %W[tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@946684800 --format=gnu
           -C #{File.dirname(interpreter.home)} -cf - #{File.basename(interpreter.home)}]
  Open3.pipeline(tar, %w[xz -6 -T1], out: "#{pack}.partial").all?(&:success?) or raise "could not pack #{pack}"
  File.rename("#{pack}.partial", pack)
  pack
end

# Packs every cached Ruby into `folder`. Each is unpacked again under
# another folder, where it must load RubyGems, zlib and psych and say its
# version; a Ruby that does not is not packed, and the task says why.
# Writes SHA256SUMS over the packs, and prints their sizes.
def pack_cached_rubies(folder)
  cached = CACHED_RUBIES.select(&:made?)
  abort "No Ruby is cached in #{RUBIES_CACHE}: rake rubies builds them" if cached.empty?
  mkdir_p folder
  check_folder = File.join(BUILD_DIR, "pack-check")
  rm_rf check_folder
  emulated = cached.select(&:emulated?).map(&:cpu).uniq
  emulation = emulated.empty? || emulate(emulated, "the check of the packs")
  make_cache_entries(cached.reject(&:windows?).map(&:root).compact.uniq)
  in_parallel(cached) do |interpreter|
    pack = write_pack(interpreter, folder)
    begin
      check_pack(interpreter, pack, File.join(check_folder, File.basename(interpreter.home)), emulation)
    rescue StandardError => e
      rm_f pack
      puts "#{interpreter.name} is not packed: #{e.message}"
    end
  end
  rm_rf check_folder
  packs = cached.map { |interpreter| pack_of(interpreter, folder) }.select { |pack| File.file?(pack) }
  File.write(File.join(folder, PACK_SUMS),
             packs.map { |pack| "#{Digest::SHA256.file(pack).hexdigest}  #{File.basename(pack)}\n" }.join)
  sizes = packs.map { |pack| File.size(pack) }
  packs.zip(sizes).each { |pack, size| puts format("%7.1f MB  %s", size / 1e6, File.basename(pack)) }
  puts format("%7.1f MB  in all, %d packs of %d cached Rubies, in %s", sizes.sum / 1e6, packs.size, cached.size, folder)
end

# Unpacks `pack` into `home`, somewhere else than the cache, and has the
# Ruby there load RubyGems, zlib and psych and say its version: a Windows
# Ruby under Wine, a Ruby of a build root in that root, one of another CPU
# under qemu-user.
def check_pack(interpreter, pack, home, emulation)
  raise "binfmt_misc cannot run its #{interpreter.cpu} programs here" if interpreter.emulated? && !emulation

  unpack_ruby(interpreter, pack, home)
  check = [interpreter.executable.sub(interpreter.home, home), "-e",
           'require "rubygems"; require "zlib"; require "psych"; print RUBY_VERSION']
  run = lambda do |command|
    output = IO.popen(command, &:read)
    $?.success? ? output : "a failure (#{$?})"
  end
  answer = if interpreter.windows?
             in_throwaway_wine_prefix { run[["wine", *check]] }
           else
             run[interpreter.root ? interpreter.root.command(*check) : check]
           end
  raise "unpacked in #{home}, it answered #{answer}, not #{interpreter.release}" unless answer == interpreter.release

  puts "#{interpreter.name}, unpacked in #{home}, loads RubyGems, zlib and psych: #{answer}"
end

# Has the kernel hand programs of each CPU in `cpus` to qemu-user, as Debian's
# qemu-user-static describes the entry, where no entry does so yet: with the
# interpreter opened at once (flag F), so that it runs them in a build root
# too. Says which it adds. Where binfmt_misc cannot be had, says which
# lanes are skipped (under CI, fails) and returns false.
def emulate(cpus, lanes)
  binfmt = "/proc/sys/fs/binfmt_misc"
  unless File.exist?(File.join(binfmt, "register")) || system("mount", "-t", "binfmt_misc", "binfmt_misc", binfmt)
    raise "#{lanes} need binfmt_misc, to run #{cpus.join(', ')} programs" if ENV["CI"]

    warn "Skipping #{lanes} of the #{cpus.join(', ')} Rubies: binfmt_misc cannot be mounted to run their programs"
    return false
  end
  cpus.each do |cpu|
    entry = File.join(binfmt, "qemu-#{cpu}")
    if File.exist?(entry)
      File.read(entry) =~ /\Aenabled\n(?:.*\n)*flags: \w*F/ or
        raise "#{entry} is disabled, or lacks flag F, which running #{cpu} programs in a build root needs"
      next
    end
    description = File.read("/usr/lib/binfmt.d/qemu-#{cpu}.conf").strip
    description = "#{description}F" unless description[/[^:]*\z/].include?("F")
    puts "Registering qemu-user for #{cpu} programs with binfmt_misc (#{entry})"
    File.write(File.join(binfmt, "register"), description)
  end
  true
end

# The CPUs whose Linux Rubies `lanes` can run here: the machine's own, and
# the others where qemu-user can be had. Given to rake in the build root.
def linux_cpus_runnable(lanes)
  emulated = LINUX_RUBIES.select(&:emulated?).map(&:cpu).uniq
  cpus = [NATIVE_CPU, *(emulated if emulate(emulated, lanes))]
  "CPUS=#{cpus.join(',')}"
end

# Runs the block for each Ruby of the Linux build root whose CPU CPUS names,
# the emulated ones, which take longest, first.
def each_linux_root_ruby_runnable(&lane)
  cpus = ENV.fetch("CPUS").split(",")
  rubies = LINUX_RUBIES.select { |interpreter| interpreter.root == LINUX_ROOT && cpus.include?(interpreter.cpu) }
  in_parallel(rubies.partition(&:emulated?).flatten, &lane)
end

# Runs the block for each of the Rubies `rubies`, as many at once as the
# machine has cores, each in a process of its own, since the lanes set their
# environment, and shows each one's output whole when it ends. Fails naming
# the Rubies whose block raised.
def in_parallel(rubies)
  running = {}
  failed = []
  pending = rubies.dup
  until pending.empty? && running.empty?
    while running.size < Etc.nprocessors && (interpreter = pending.shift)
      log = Tempfile.new("corsivet-lane-")
      $stdout.flush
      $stderr.flush
      pid = fork do
        $stdout.reopen(log.path, "w")
        $stderr.reopen($stdout)
        $stdout.sync = true
        begin
          yield interpreter
          exit!(0)
        rescue StandardError => e
          warn "#{e.class}: #{e.message}"
          exit!(1)
        end
      end
      running[pid] = [interpreter, log]
    end
    pid, status = Process.wait2
    interpreter, log = running.delete(pid)
    $stdout.write(File.read(log.path))
    log.close!
    failed << interpreter unless status.success?
  end
  raise "failed for #{failed.map(&:name).join(', ')}" unless failed.empty?
end

# Installs `gem_file` with the gem command of the Linux Ruby `ruby` into an
# empty gem folder, as a user's install does: a gem precompiled for the C
# library `c_library` (nil for the source gem) with nothing but that Ruby on
# the path, so that nothing can be compiled. Checks the tables of every
# library installed, and gives the gem's lib/ folder to the block.
def with_installed_gem(ruby, gem_file, c_library)
  with_empty_gem_home(ruby) do |gem_command, gem_home|
    with_environment("PATH" => c_library ? File.dirname(ruby) : ENV["PATH"]) do
      sh(*gem_command, "install", "--local", "--no-document", gem_file)
    end
    libraries = Dir[File.join(gem_home, "gems", "*", "lib", "**", LIBRARY_FILE)]
    raise "#{gem_file} installed no library" if libraries.empty?

    libraries.each { |library| check_elf_tables(library, c_library) }
    yield Dir[File.join(gem_home, "gems", "*", "lib")].first
  end
end

# Runs the Ruby tests against `gem_file` installed by the Linux Ruby `ruby`,
# found through RubyGems with no -I; a Ruby with boxes runs them once more
# with every library loaded in a box, where its main thread has the stack
# for it. A musl Ruby's has not: musl reports the main thread's stack as the
# part mapped so far, which Ruby takes for all of it, and a box's loading of
# RubyGems overflows it (glibc's Ruby nests 1714 calls through C there,
# musl's 23), with no library of ours loaded.
MAIN_THREAD_DEPTH = "$depth = 0; def nest(depth) $depth = depth; [1].map! { nest(depth + 1) } end; " \
                    "begin; nest(0); rescue SystemStackError; end; print $depth".freeze
def test_installed_gem(ruby, gem_file, c_library)
  with_installed_gem(ruby, gem_file, c_library) do
    run_tests = [ruby, "-e", "ARGV.each { |test| require test }", *RUBY_TESTS]
    sh(*run_tests)
    next unless system(ruby, "-e", "exit defined?(Ruby::Box) ? 0 : 1")

    depth = IO.popen([ruby, "-e", MAIN_THREAD_DEPTH], &:read).to_i
    next puts "#{ruby}: no run in boxes: its main thread nests #{depth} calls through C, too few for a box" if depth < 100

    with_environment("RUBY_BOX" => "1") { sh(*run_tests) }
  end
end

# The gem a Linux Ruby gets: the precompiled one of its platform, or the
# source gem.
def gem_for(interpreter)
  interpreter.precompiled? ? File.join(ROOT, precompiled_gem(interpreter.platform)) : GEM_FILE
end

# The lane of one cached Linux Ruby. One of a precompiled gem says which
# platform RubyGems takes it for, which must be its own (glibc's unnamed).
# A glibc one is given the musl library of its CPU, which glibc's loader
# refuses (its libc.so is a linker script there), and the gem must say what
# to do. Not the other way round: musl's loader takes glibc's libc.so.6 for
# itself, and on aarch64 the glibc library then crashes the process.
def test_linux_ruby(interpreter)
  c_library = interpreter.c_library
  if c_library
    local = IO.popen([interpreter.executable, "-e", "print Gem::Platform.local"], &:read)
    puts "#{interpreter.name}: Gem::Platform.local is #{local}"
    local == interpreter.platform.sub(/-gnu\z/, "") or raise "#{interpreter.name} takes itself for #{local}"
  end
  assert_unloadable_library_explained(interpreter, "#{interpreter.cpu}-linux-musl") if c_library == "gnu"
  test_installed_gem(interpreter.executable, gem_for(interpreter), c_library)
end

# Fails unless `interpreter`, given the gem of `platform`, whose library
# does not load there, says that, and how to install the source gem.
def assert_unloadable_library_explained(interpreter, platform)
  Dir.mktmpdir("corsivet-#{platform}-") do |folder|
    Gem::Package.new(File.join(ROOT, precompiled_gem(platform))).extract_files(folder)
    message = IO.popen([interpreter.executable, "-I", File.join(folder, "lib"), "-e",
                        'begin; require "corsivet"; rescue LoadError => e; print e.message; end'], &:read)
    unless message.include?("the precompiled library did not load on this system; install the source gem")
      raise "#{interpreter.name}, given the #{platform} library: #{message.inspect}"
    end
    puts "#{interpreter.name}, given the #{platform} library, says: #{message}"
  end
end

namespace :bench do
  desc "Measure under Linux Ruby 2.0 and 4.0 (x86_64), with the gem each installs"
  task linux: [:gem, "gem:linux"] do
    Dir.mktmpdir("corsivet-bench-", BUILD_DIR) do |libraries|
      cp_r benchmark_ips_folder, libraries
      benched = LINUX_RUBIES.select { |interpreter| !interpreter.emulated? && %w[2.0 4.0].include?(interpreter.short_version) }
      benched.group_by(&:root).each do |root, rubies|
        if root
          sh(*root.command("rake", "bench:linux:here", "LIBRARIES=#{libraries}", "RUBIES=#{rubies.map(&:home).join(':')}"))
        else
          bench_linux_rubies(rubies, libraries)
        end
      end
    end
  end

  namespace :linux do
    # The same for the Rubies RUBIES names, in their build root.
    task :here do
      homes = ENV.fetch("RUBIES").split(":")
      bench_linux_rubies(LINUX_RUBIES.select { |interpreter| homes.include?(interpreter.home) }, ENV.fetch("LIBRARIES"))
    end
  end
end

def bench_linux_rubies(rubies, libraries)
  rubies.each do |interpreter|
    with_installed_gem(interpreter.executable, gem_for(interpreter), interpreter.c_library) do |lib|
      # A precompiled gem keeps each Ruby's library in a folder of its own.
      library_dir = [File.join(lib, interpreter.short_version), lib].find do |folder|
        File.exist?(File.join(folder, LIBRARY_FILE))
      end
      sh interpreter.executable, "-I", libraries, BENCH, library_dir
    end
  end
end

namespace :test do
  desc "Install the gem with Linux Ruby 2.0's own gem command and run the Ruby tests against it (built once)"
  task ruby20: [:gem, *LINUX_RUBIES.select(&:ruby20?).map(&:executable)] do
    LINUX_RUBIES.select(&:ruby20?).each { |interpreter| test_linux_ruby(interpreter) }
  end

  desc "Install the precompiled Linux gems with each Linux Ruby's own gem command in the Debian 11 root " \
       "(#{LINUX_PLATFORMS.join(', ')}; other CPUs under qemu-user) and run the Ruby tests against them"
  task linux_ruby: "gem:linux" do
    next unless root_present?("test:linux_ruby")
    if selected_linux_rubies.empty?
      raise "test:linux_ruby needs RUBY_ARCHIVES, the folder of its Rubies' source archives" if ENV["CI"]

      warn "Skipping test:linux_ruby: its Rubies are built from their source archives, in the folder RUBY_ARCHIVES names"
      next
    end
    sh(*LINUX_ROOT.command("rake", "test:linux_ruby:here", linux_cpus_runnable("test:linux_ruby")))
  end

  namespace :linux_ruby do
    # The same in the root, for its Rubies of the CPUs named.
    task(:here) { each_linux_root_ruby_runnable { |interpreter| test_linux_ruby(interpreter) } }
  end

  desc "Install the gem with the Debian 13 build root's Ruby and run the Ruby tests against it"
  task root_ruby: UCRT_ROOT.home do
    sh(*UCRT_ROOT.command("rake", "test:root_ruby:here"))
  end

  namespace :root_ruby do
    # The same for the Ruby running rake, in the build root.
    task(here: :gem) { test_installed_gem(RbConfig.ruby, GEM_FILE, nil) }
  end
end
