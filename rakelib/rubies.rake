# Makes the build roots and the cached Rubies of factory/platforms.yml,
# and the lanes of the Linux Rubies: each installs the gem it is to get with
# its own gem command (the precompiled gem of its platform, or else the
# source gem, which it builds) and runs the Ruby tests against it; those of
# the precompiled Linux gems do so in their build root, those of another CPU
# through qemu-user. The build root's own Ruby has a lane too.
require "open3"
require "tmpdir"

BUILD_ROOTS.each_value { |root| file(root.home) { make_cache_entries([root]) } }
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

  desc "Build the Linux Rubies (#{LINUX_RUBIES.map(&:short_version).uniq.join(', ')}; " \
       "#{LINUX_RUBIES.map(&:platform).uniq.join(', ')}), once, into #{RUBIES_CACHE}"
  task(:linux) { make_cache_entries(LINUX_RUBIES) }

  desc "Pack each cached Ruby into DIR as NAME.tar.xz, with SHA256SUMS, once it has run unpacked elsewhere"
  task :pack do
    folder = File.expand_path(ENV["DIR"] || abort("rake rubies:pack DIR=folder: the folder to write the packs into"))
    pack_cached_rubies(folder)
  end
end

# The precompiled Linux platforms whose Rubies `lanes` can run here: the
# machine's own, and the emulated ones where qemu-user can be had. Given to
# rake in the build root.
def linux_platforms_runnable(lanes)
  rows = LINUX_PLATFORMS.map { |name| platform(name) }
  runnable = emulate(rows, lanes) ? rows : rows.reject(&:emulated?)
  "PLATFORMS=#{runnable.join(',')}"
end

# Runs the lane for each Ruby of the Linux build root whose platform
# PLATFORMS names, in one pool, the emulated ones, which take longest, first.
def each_linux_root_ruby_runnable(&lane)
  names = ENV.fetch("PLATFORMS").split(",")
  rubies = LINUX_RUBIES.select { |interpreter| interpreter.root == LINUX_ROOT && names.include?(interpreter.platform.name) }
  in_pool(rubies, cost: ->(interpreter) { interpreter.platform.emulated? ? 2 : 1 }, &lane)
end

# Installs `gem_file` with the gem command of the Linux Ruby `ruby` into an
# empty gem folder, as a user's install does: a gem precompiled for the
# platform `row` (nil for the source gem) with nothing but that Ruby on the
# path, so that nothing can be compiled. Checks the tables of every library
# installed, and gives the gem's lib/ folder to the block.
def with_installed_gem(ruby, gem_file, row)
  with_empty_gem_home(ruby) do |gem_command, gem_home|
    with_environment("PATH" => row ? File.dirname(ruby) : ENV["PATH"]) do
      sh(*gem_command, "install", "--local", "--no-document", gem_file)
    end
    libraries = Dir[File.join(gem_home, "gems", "*", "lib", "**", LIBRARY_FILE)]
    raise "#{gem_file} installed no library" if libraries.empty?

    libraries.each { |library| check_elf_tables(library, row) }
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
def test_installed_gem(ruby, gem_file, row)
  with_installed_gem(ruby, gem_file, row) do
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
  row = interpreter.platform
  if row.precompiled?
    local = IO.popen([interpreter.executable, "-e", "print Gem::Platform.local"], &:read)
    puts "#{interpreter.name}: Gem::Platform.local is #{local}"
    local == row.arch or raise "#{interpreter.name} takes itself for #{local}, not #{row.arch}"
  end
  assert_unloadable_library_explained(interpreter, row.sibling("musl")) if row.precompiled? && row.c_library == "glibc"
  test_installed_gem(interpreter.executable, gem_for(interpreter), (row if row.precompiled?))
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
      benched = LINUX_RUBIES.select do |interpreter|
        !interpreter.platform.emulated? && %w[2.0 4.0].include?(interpreter.short_version)
      end
      benched.group_by(&:root).each do |root, rubies|
        if root
          root.rake("bench:linux:here", "LIBRARIES=#{libraries}", "RUBIES=#{rubies.map(&:home).join(':')}")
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
    with_installed_gem(interpreter.executable, gem_for(interpreter), (interpreter.platform if interpreter.precompiled?)) do |lib|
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

  desc "Install the precompiled Linux gems with each Linux Ruby's own gem command in #{LINUX_ROOT.name} " \
       "(#{LINUX_PLATFORMS.join(', ')}; other CPUs under qemu-user) and run the Ruby tests against them"
  task linux_ruby: "gem:linux" do
    next unless root_present?("test:linux_ruby")
    if selected_linux_rubies.empty?
      raise "test:linux_ruby needs RUBY_ARCHIVES, the folder of its Rubies' source archives" if ENV["CI"]

      warn "Skipping test:linux_ruby: its Rubies are built from their source archives, in the folder RUBY_ARCHIVES names"
      next
    end
    LINUX_ROOT.rake("test:linux_ruby:here", linux_platforms_runnable("test:linux_ruby"))
  end

  namespace :linux_ruby do
    # The same in the root, for its Rubies of the CPUs named.
    task(:here) { each_linux_root_ruby_runnable { |interpreter| test_linux_ruby(interpreter) } }
  end

  desc "Install the gem with the Debian 13 build root's Ruby and run the Ruby tests against it"
  task root_ruby: UCRT_ROOT.home do
    UCRT_ROOT.rake("test:root_ruby:here")
  end

  namespace :root_ruby do
    # The same for the Ruby running rake, in the build root.
    task(here: :gem) { test_installed_gem(RbConfig.ruby, GEM_FILE, nil) }
  end
end
