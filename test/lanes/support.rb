# What every lane uses: the tools it needs or skips without, a gem folder of
# its own, and the Ruby and native test runs.
require "tmpdir"

# Runs the block with the gem command of the Linux Ruby `ruby` and an empty
# gem folder, in which that command installs; only the Ruby's own gem
# folders stay on its path, for the minitest it may keep there.
def with_empty_gem_home(ruby)
  Dir.mktmpdir("corsivet-gems-") do |gem_home|
    with_environment("GEM_HOME" => gem_home, "GEM_PATH" => nil, "RUBYLIB" => nil, "RUBYOPT" => nil) do
      yield [ruby, File.join(File.dirname(ruby), "gem")], gem_home
    end
  end
end

# Whether the commands a lane runs are on this machine. A lane without them
# is skipped, and says why; under CI, which installs them all, it fails.
def tools_present?(lane, *commands)
  missing = commands.reject { |command| on_path?(command) }
  missing.empty? || skip_lane(lane, "needs #{missing.join(', ')} (script/test installs what the lanes need, as root)")
end

# Whether this process can make and enter the build roots, which takes
# root's privileges. A lane without is skipped, and says why; under CI it
# fails.
def root_present?(lane)
  Process.uid.zero? || skip_lane(lane, "needs root, to make and enter its build root")
end

# Runs the half of the lane `task` that runs in `root`, the task
# `task:here`, handing it `rubies` as one argument: their cache entries'
# names.
def run_lane_in_root(root, task, rubies)
  Rake::Task[root.home].invoke
  root.rake("#{task}:here[#{rubies.map { |interpreter| File.basename(interpreter.home) }.join(' ')}]")
end

# In the root: the Rubies the lane's outer half handed over.
def rubies_handed_over(args)
  names = args.fetch(:rubies).split
  CACHED_RUBIES.select { |interpreter| names.include?(File.basename(interpreter.home)) }
end

# Defines the task test:NAME, which runs the Ruby tests against the library
# in `library_dir`, loaded by the gem's file in lib/; hidden from `rake -T`
# without a `description`.
def ruby_tests_against(name, library_dir, description = nil)
  namespace :test do
    Rake::TestTask.new(name) do |t|
      t.description = description
      t.libs = [library_dir, File.join(ROOT, "lib")].uniq
      t.test_files = RUBY_TESTS
    end
  end
end

# Configures (once) and builds the CMake test project in test/native into
# `build_dir`, with any extra CMake `options`.
def build_native_tests(build_dir, *options)
  unless File.exist?(File.join(build_dir, "CMakeCache.txt"))
    sh "cmake", "-S", File.join(ROOT, "test", "native"), "-B", build_dir, *options
  end
  sh "cmake", "--build", build_dir, "--parallel", "2"
end

# Builds the CMake test project as build_native_tests does and runs it.
def run_native_tests(build_dir, *options)
  build_native_tests(build_dir, *options)
  sh "ctest", "--test-dir", build_dir, "--output-on-failure"
end

# The folder benchmark/ that holds benchmark-ips, for the benchmarks to copy
# for another Ruby to load it from: Debian keeps it among libraries meant
# for its own Ruby alone. Says how to install it where it is missing.
def benchmark_ips_folder
  require "benchmark/ips"
  File.dirname($LOAD_PATH.resolve_feature_path("benchmark/ips").last)
rescue LoadError
  abort "the benchmarks need benchmark-ips: bundle install, gem install benchmark-ips, " \
        "or on Debian apt-get install ruby-benchmark-ips (script/test installs it)"
end

# Run by a Ruby given a precompiled library that cannot load in it: prints
# what the LoadError says.
REQUIRE_AND_SAY_WHY = 'begin; require "corsivet"; rescue LoadError => e; print e.message; end'.freeze

# Fails unless `message`, what `interpreter` said of the library of
# `platform`'s gem, which does not load there, says that, and how to install
# the source gem instead.
def assert_unloadable_explained(interpreter, platform, message)
  unless message.include?("the precompiled library did not load on this system; install the source gem")
    raise "#{interpreter.name}, given the #{platform} library: #{message.inspect}"
  end
  puts "#{interpreter.name}, given the #{platform} library, says: #{message}"
end
