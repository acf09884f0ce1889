# The build roots and cached Rubies of factory/platforms.yml, their packs
# and the table's tests, and the lanes of the Linux Rubies
# (test/lanes/linux.rb), in their build root, other CPUs under qemu-user;
# the Debian 13 root's own Ruby has a lane too.
require "tmpdir"

BUILD_ROOTS.each_value { |root| file(root.home) { make_cache_entries([root]) } }
CACHED_TOOLCHAINS.each { |toolchain| file(toolchain.bin) { make_cache_entries([toolchain]) } }
CACHED_RUBIES.each do |interpreter|
  file(interpreter.executable) { make_cache_entries([interpreter]) }
  # What rake-compiler asks for, made by the build.
  file interpreter.rbconfig => interpreter.executable
end

desc "Make every Ruby and toolchain the lanes use that is not cached: seeded from RUBIES_SEED's packs, or built, " \
     "a pool of them at a time"
task :rubies do
  wanted = CACHED_RUBIES.select(&:buildable?)
  next warn "Skipping rubies: they are built from their source archives, in the folder RUBY_ARCHIVES names" if wanted.empty?

  # The lanes build the libraries in their roots with the rows' toolchains,
  # and run the Rubies in their roots and Wine roots, which a seeded Ruby
  # does not need made: they are made in the same pool.
  platforms = wanted.map(&:platform).uniq
  seeded, built = make_cache_entries(wanted + platforms.map(&:toolchain).compact +
                                     (platforms.map(&:root) + platforms.map(&:wine_root)).compact.uniq)
  rubies_seeded, rubies_built = [seeded, built].map { |entries| entries.count { |entry| entry.is_a?(CachedRuby) } }
  others = (seeded + built).reject { |entry| entry.is_a?(CachedRuby) }
  puts "Rubies: #{rubies_seeded} seeded#{" from #{seed_folder}" unless seeded.empty?}, #{rubies_built} built, " \
       "#{CACHED_RUBIES.count(&:made?) - rubies_seeded - rubies_built} cached already" \
       "#{"; made besides: #{others.map(&:name).join(', ')}" unless others.empty?}"
end

namespace :rubies do
  desc "Make the Windows Rubies that are not cached (#{WINDOWS_RUBIES.map(&:short_version).uniq.join(', ')}; " \
       "#{WINDOWS_RUBIES.map(&:platform).uniq.join(', ')}): seeded from RUBIES_SEED's packs, or built"
  task(:windows) { make_cache_entries(WINDOWS_RUBIES) }

  desc "Make the Linux Rubies that are not cached (#{LINUX_RUBIES.map(&:short_version).uniq.join(', ')}; " \
       "#{LINUX_RUBIES.map(&:platform).uniq.join(', ')}): seeded from RUBIES_SEED's packs, or built"
  task(:linux) { make_cache_entries(LINUX_RUBIES) }

  desc "Pack each cached Ruby and toolchain into DIR as NAME.tar.xz, with SHA256SUMS, once it has run unpacked " \
       "elsewhere"
  task :pack do
    folder = File.expand_path(ENV["DIR"] || abort("rake rubies:pack DIR=folder: the folder to write the packs into"))
    pack_cached_rubies(folder)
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

  desc "Install the gem with the Debian 13 build root's Ruby and run the Ruby tests against it, and the platform " \
       "table's test under its RubyGems, which tells the Linux C libraries apart"
  task root_ruby: [:gem, UCRT_ROOT.home] do
    UCRT_ROOT.rake("test:root_ruby:here", "test:platforms")
  end

  namespace :root_ruby do
    # The same for the Ruby running rake, in the build root, with the gem
    # built outside.
    task(:here) { test_installed_gem(RbConfig.ruby, GEM_FILE, nil) }
  end
end

namespace :test do
  Rake::TestTask.new(:platforms) do |t|
    t.description = "Check every name the platform table derives, with no build"
    t.test_files = [File.join(ROOT, "test", "factory", "test_platforms.rb")]
  end

  Rake::TestTask.new(:packs) do |t|
    t.description = "Check the packs of cached Rubies and their seeding, on a stand-in Ruby's folder"
    t.test_files = [File.join(ROOT, "test", "packs", "test_packs.rb")]
  end
end
