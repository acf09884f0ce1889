# The lanes of the Linux Rubies (test/lanes/linux.rb): the cached Rubies of
# the precompiled gems, each in its build root (other CPUs under
# qemu-user), and Ruby 2.0, with the source gem; the roots' own Rubies; and
# the benchmark under Linux Ruby 2.0 and 4.0. A lane's half in a root is its
# task `:here`, handed the Rubies it runs as one argument.

namespace :test do
  desc "Install the gem with Linux Ruby 2.0's own gem command and run the Ruby tests against it (built once)"
  task ruby20: [:gem, *LINUX_RUBIES.select(&:ruby20?).map(&:executable)] do
    LINUX_RUBIES.select(&:ruby20?).each { |interpreter| test_linux_ruby(interpreter) }
  end

  desc "Install the precompiled Linux gems (#{LINUX_PLATFORMS.join(', ')}) with each Ruby's own gem command, in " \
       "#{LINUX_ROOTS.map(&:name).join(', ')}, " \
       "other CPUs under qemu-user, and run the Ruby tests against them"
  task linux_ruby: "gem:linux" do
    next unless root_present?("test:linux_ruby")
    next skip_lane("test:linux_ruby", "needs RUBY_ARCHIVES, the folder of its Rubies' source archives") if
      selected_linux_rubies.empty?

    run_linux_lane("test:linux_ruby", linux_rubies_runnable("test:linux_ruby"))
  end

  namespace :linux_ruby do
    task :here, [:rubies] do |_, args|
      in_linux_pool(rubies_handed_over(args)) { |interpreter| test_linux_ruby(interpreter) }
    end
  end

  desc "Install the gem with the own Ruby of #{OWN_RUBY_ROOTS.map(&:name).join(', ')} and run the Ruby tests " \
       "against it, and the platform table's test under its RubyGems, which tells the Linux C libraries apart"
  task root_ruby: [:gem, *OWN_RUBY_ROOTS.map(&:home)] do
    OWN_RUBY_ROOTS.each { |root| root.rake("test:root_ruby:here", "test:platforms") }
  end

  namespace :root_ruby do
    # The same for the Ruby running rake, in the build root, with the gem
    # built outside.
    task(:here) { test_installed_gem(RbConfig.ruby, GEM_FILE, nil) }
  end
end

# Where the benchmark's libraries are, for the Rubies of every root.
BENCH_LIBRARIES = File.join(BUILD_DIR, "bench-libraries")

namespace :bench do
  desc "Measure under Linux Ruby 2.0 and 4.0 of this machine's CPU, with the gem each installs"
  task linux: [:gem, "gem:linux"] do
    rm_rf BENCH_LIBRARIES
    mkdir_p BENCH_LIBRARIES
    cp_r benchmark_ips_folder, BENCH_LIBRARIES
    benched = LINUX_RUBIES.select do |interpreter|
      !interpreter.platform.emulated? && %w[2.0 4.0].include?(interpreter.short_version)
    end
    benched.group_by(&:root).each do |root, rubies|
      root ? run_lane_in_root(root, "bench:linux", rubies) : bench_linux_rubies(rubies, BENCH_LIBRARIES)
    end
  end

  namespace :linux do
    task :here, [:rubies] do |_, args|
      bench_linux_rubies(rubies_handed_over(args), BENCH_LIBRARIES)
    end
  end
end
