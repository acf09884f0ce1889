# The lanes of the Linux Rubies: each installs the gem it is to get with its
# own gem command (the precompiled gem of its platform, or else the source
# gem, which it builds) and runs the Ruby tests against it; those of the
# precompiled Linux gems do so in their build root, those of another CPU
# through qemu-user.
require "tmpdir"

# The precompiled Linux Rubies that `lane` can run here: those of the
# machine's CPU, and the emulated ones where qemu-user can be had.
def linux_rubies_runnable(lane)
  rubies = selected_linux_rubies
  emulate(rubies.map(&:platform).uniq, lane) ? rubies : rubies.reject { |interpreter| interpreter.platform.emulated? }
end

# Runs `lane` for each of `rubies`: those of a build root by the lane's half
# there, each root's in turn.
def run_linux_lane(lane, rubies)
  rubies.group_by(&:root).each do |root, of_root|
    root or raise "#{of_root.map(&:name).join(', ')}: a precompiled Linux gem is built in a build root"
    run_lane_in_root(root, lane, of_root)
  end
end

# Runs the block for each of `rubies` in one pool, the emulated ones, which
# take longest, first, each in the environment its row runs in.
def in_linux_pool(rubies)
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
# platform RubyGems takes it for, which must be its own, as RubyGems
# normalises both (glibc's unnamed; x86-linux for i686-linux). A glibc one
# is given the musl library of its CPU, where there is one, which glibc's
# loader refuses (its libc.so is a linker script there), and the gem must
# say what to do. Not the other way round: musl's loader takes glibc's
# libc.so.6 for itself, and on aarch64 the glibc library then crashes the
# process.
def test_linux_ruby(interpreter)
  row = interpreter.platform
  if row.precompiled?
    local = IO.popen([interpreter.executable, "-e", "print Gem::Platform.local"], &:read)
    puts "#{interpreter.name}: Gem::Platform.local is #{local}"
    Gem::Platform.new(local) == Gem::Platform.new(row.arch) or
      raise "#{interpreter.name} takes itself for #{local}, not #{row.arch}"
    musl = row.c_library == "glibc" && row.sibling("musl")
    assert_unloadable_library_explained(interpreter, musl) if musl
  end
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
