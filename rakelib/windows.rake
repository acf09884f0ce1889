# The Windows lanes, all under Wine in a throwaway prefix, never ~/.wine:
# - test:windows, the CMake build of the library driven by a recorder that
#   stands in for the interpreter, with the native tests;
# - test:windows_ruby, each real Windows Ruby (factory/platforms.yml)
#   installing the precompiled gem of its platform (gems.rake) with its own
#   RubyGems, and the Ruby tests run against it;
# - bench:windows, the per-call cost under each of those Rubies.

namespace :bench do
  desc "Measure per-call cost under each Windows Ruby, against Etc.sysconfdir"
  task windows: "gem:windows" do
    windows_rubies_runnable("bench:windows").each do |interpreter|
      platform = interpreter.platform
      in_throwaway_wine_prefix(platform) do |prefix|
        cp_r benchmark_ips_folder, prefix
        sh(*platform.wine(interpreter.executable, "-I", windows_path(prefix), windows_path(BENCH),
                          windows_path(windows_build_dir(interpreter))))
      end
    end
  end
end

namespace :test do
  desc "Cross-compile for 64-bit Windows (mingw-w64) and run the tests under Wine"
  task :windows do
    # The machine's own Wine runs what the CMake build makes: that of the
    # rows it runs.
    in_throwaway_wine_prefix(PLATFORMS.values.find { |row| row.under_wine? && !row.wine_root }) do
      run_native_tests(File.join(BUILD_DIR, "windows"),
                       "-DCMAKE_TOOLCHAIN_FILE=#{File.join(WINDOWS_TESTS, 'mingw-w64.cmake')}")
    end
  end

  desc "Install the precompiled gem with each Windows Ruby's own RubyGems under Wine (ARM64 ones under Wine for " \
       "ARM64 and qemu-user), and run the Ruby tests"
  task windows_ruby: "gem:windows" do
    in_pool(windows_rubies_runnable("test:windows_ruby")) { |interpreter| test_windows_ruby(interpreter) }
  end
end

