# The precompiled gems (factory/gems.rb builds them), each library stripped
# and its tables checked as it goes in; their rebuild, compared byte for
# byte (factory/reproduce.rb); and the gem index lane: every Ruby installing
# corsivet by name from one index of all the gems, and each getting the gem
# made for it (test/lanes/gem_index.rb).

# Each library goes into the gem without its debugging information and
# symbol table; the export table, which the interpreter reads, stays. No
# folder of the build's goes in, so that a build elsewhere makes the same.
# strip writes a time stamp into a PE file's header, the time
# SOURCE_DATE_EPOCH gives or else its own: 0, as the linker left it, is none.
rubies_compiled_here.each do |interpreter|
  task "copy:Corsivet:#{interpreter.platform}:#{interpreter.abi_version}" do
    library = staged_library(interpreter)
    stamp = interpreter.platform.windows? ? { "SOURCE_DATE_EPOCH" => "0" } : {}
    sh stamp, interpreter.platform.tool("strip"), "--strip-all", library
    [ROOT, CACHE_FOLDER].each { |folder| raise "#{library} names #{folder}" if File.binread(library).include?(folder) }
    check_tables(library, interpreter.platform)
  end
end

namespace :gem do
  desc "Build the precompiled Windows gems, #{precompiled_gem('PLATFORM')}, one library per Windows Ruby " \
       "(RUBY_CC_VERSION picks)"
  toolchains = selected_windows_rubies.map { |interpreter| interpreter.platform.toolchain }.compact.uniq
  task windows: [*selected_windows_rubies.map(&:executable), *toolchains.map(&:bin)] do
    build_precompiled_gems(selected_windows_rubies, "gem:windows")
  end

  desc "Build the precompiled Linux gems (#{LINUX_PLATFORMS.join(', ')}), one library per Ruby, in " \
       "#{LINUX_ROOTS.map(&:name).join(', ')}"
  task linux: selected_linux_rubies.map(&:executable) do
    build_precompiled_gems(selected_linux_rubies, "gem:linux")
  end
end

desc "Rebuild every gem of pkg/SHA256SUMS (GEMS=folder: of that folder) from a fresh copy of the commit " \
     "elsewhere, and compare"
task "gem:reproduce" do
  next unless root_present?("gem:reproduce")

  reproduce_gems(gems_in(ENV.fetch("GEMS", File.join(ROOT, "pkg"))))
end

namespace :test do
  Rake::TestTask.new(:libraries) do |t|
    t.description = "Check the library table check and the comparison of rebuilt gems, on gems and libraries " \
                    "made on the spot"
    t.test_files = %w[test_tables.rb test_reproduce.rb].map { |test| File.join(ROOT, "test", "factory", test) }
  end

  desc "Every Ruby installs corsivet by name from a gem index of the source and precompiled gems, and gets its own"
  task gem_index: [:gem, "gem:windows", "gem:linux", *LINUX_RUBIES.select(&:buildable?).map(&:executable)] do
    next unless tools_present?("test:gem_index", "debootstrap") && root_present?("test:gem_index")

    Rake::Task[GEM_INDEX_ROOT.home].invoke
    GEM_INDEX_ROOT.rake("test:gem_index:write")
    in_pool(windows_rubies_runnable("test:gem_index")) do |interpreter|
      platform = interpreter.platform
      in_throwaway_wine_prefix(platform) do |prefix|
        with_environment("GEM_HOME" => "C:/gems", "GEM_PATH" => nil) do
          sh(*platform.wine(*windows_gem_command(interpreter), *INSTALL_FROM_INDEX, "file:///Z:#{GEM_INDEX}/"))
          sh(*platform.wine(interpreter.executable, "-e", LOAD_AND_ANSWER))
        end
        assert_installed(File.join(prefix, "drive_c", "gems"), gem_picked(platform, interpreter.short_version))
      end
    end
    install_from_gem_index(RbConfig.ruby, gem_expected_here)
    # RubyGems 2.0 weighs no gem's required Ruby version when it chooses:
    # run from the clone, it takes a Linux gem of its CPU, and refuses it
    # (from some other folders it takes the source gem at once). Told the
    # platform, it gets the source gem.
    LINUX_RUBIES.select { |interpreter| interpreter.buildable? && !interpreter.root }.each do |interpreter|
      with_empty_gem_home(interpreter.executable) do |gem_command, _|
        assert_refused([*gem_command, *INSTALL_FROM_INDEX, "file://#{GEM_INDEX}/"], "a Linux gem")
      end
      install_from_gem_index(interpreter.executable, GEM_SPEC.full_name, "--platform", "ruby")
    end
    OWN_RUBY_ROOTS.each { |root| root.rake("test:gem_index:here") }
    run_linux_lane("test:gem_index", linux_rubies_runnable("test:gem_index"))
  end

  namespace :gem_index do
    # The index is written in the root of GEM_INDEX_ROOT, by its RubyGems.
    task :write do
      rm_rf GEM_INDEX
      platforms = selected_precompiled_rubies.map(&:platform).uniq
      write_gem_index(GEM_INDEX, [GEM_FILE, *platforms.map { |platform| precompiled_gem(platform) }])
    end

    # In a root whose own Ruby has a lane: that Ruby, which gets the gem
    # its version picks, and in the roots of the precompiled Linux gems
    # their Rubies handed over, each of which gets the gem of its own
    # platform: of its CPU and C library, and never another's.
    task :here, [:rubies] do |_, args|
      next install_from_gem_index(RbConfig.ruby, gem_expected_here) unless args[:rubies]

      in_linux_pool(rubies_handed_over(args)) do |interpreter|
        install_from_gem_index(interpreter.executable, gem_picked(interpreter.platform, interpreter.short_version))
      end
    end
  end
end

