# The build roots, toolchains and cached Rubies of factory/platforms.yml,
# their packs, and the table's tests.

BUILD_ROOTS.each_value { |root| file(root.home) { make_cache_entries([root]) } }
CACHED_TOOLCHAINS.each { |toolchain| file(toolchain.bin) { make_cache_entries([toolchain]) } }
CACHED_RUBIES.each do |interpreter|
  file(interpreter.executable) { make_cache_entries([interpreter]) }
  # What rake-compiler asks for, made by the build.
  file interpreter.rbconfig => interpreter.executable
end

desc "Make every Ruby and toolchain the lanes use that is not cached, and their build roots: the Rubies and " \
     "toolchains seeded from RUBIES_SEED's packs, or built, a pool of them at a time"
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

namespace :test do
  Rake::TestTask.new(:platforms) do |t|
    t.description = "Check every name the platform table derives, and rehearse three new rows on paper, with no build"
    t.test_files = %w[test_platforms.rb test_new_platforms.rb].map { |test| File.join(ROOT, "test", "factory", test) }
  end

  Rake::TestTask.new(:packs) do |t|
    t.description = "Check the order of the builds, on stand-in jobs, and the packs of cached Rubies and their " \
                    "seeding, on a stand-in Ruby's folder"
    t.test_files = [File.join(ROOT, "test", "packs", "test_packs.rb"), File.join(ROOT, "test", "factory", "test_builds.rb")]
  end
end
