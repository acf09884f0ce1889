# The lanes of the Linux Rubies: each installs the gem it is to get with its
# own gem command (the precompiled gem of its platform, or else the source
# gem, which it builds) and runs the Ruby tests against it; those of the
# precompiled Linux gems do so in their build root, those of another CPU
# through qemu-user.
require "tmpdir"

# The precompiled Linux platforms whose Rubies `lanes` can run here: the
# machine's own, and the emulated ones where qemu-user can be had. Given to
# rake in the build root.
def linux_platforms_runnable(lanes)
  rows = LINUX_PLATFORMS.map { |name| platform(name) }
  runnable = emulate(rows, lanes) ? rows : rows.reject(&:emulated?)
  "PLATFORMS=#{runnable.join(',')}"
end

# Runs the lane for each Ruby of the Linux build root whose platform
# PLATFORMS names, in one pool, the emulated ones, which take longest, first,
# each in the environment its row runs in.
def each_linux_root_ruby_runnable
  names = ENV.fetch("PLATFORMS").split(",")
  rubies = LINUX_RUBIES.select do |interpreter|
    interpreter.root == LINUX_ROOT && names.include?(interpreter.platform.name)
  end
  in_pool(rubies, cost: ->(interpreter) { interpreter.platform.emulated? ? 2 : 1 }) do |interpreter|
    with_environment(interpreter.platform.environment) { yield interpreter }
  end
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

    libraries.each { |library| check_tables(library, row) }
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
    message = IO.popen([interpreter.executable, "-I", File.join(folder, "lib"), "-e", REQUIRE_AND_SAY_WHY], &:read)
    assert_unloadable_explained(interpreter, platform, message)
  end
end

def bench_linux_rubies(rubies, libraries)
  rubies.each do |interpreter|
    row = interpreter.platform if interpreter.precompiled?
    with_installed_gem(interpreter.executable, gem_for(interpreter), row) do |lib|
      # A precompiled gem keeps each Ruby's library in a folder of its own.
      library_dir = [File.join(lib, interpreter.short_version), lib].find do |folder|
        File.exist?(File.join(folder, LIBRARY_FILE))
      end
      sh interpreter.executable, "-I", libraries, BENCH, library_dir
    end
  end
end
