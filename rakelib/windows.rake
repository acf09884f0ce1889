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
    selected_windows_rubies.each do |interpreter|
      in_throwaway_wine_prefix do |prefix|
        cp_r benchmark_ips_folder, prefix
        sh "wine", interpreter.executable, "-I", windows_path(prefix), windows_path(BENCH),
           windows_path(windows_build_dir(interpreter))
      end
    end
  end
end

namespace :test do
  desc "Cross-compile for 64-bit Windows (mingw-w64) and run the tests under Wine"
  task :windows do
    in_throwaway_wine_prefix do
      run_native_tests(File.join(BUILD_DIR, "windows"),
                       "-DCMAKE_TOOLCHAIN_FILE=#{File.join(WINDOWS_TESTS, 'mingw-w64.cmake')}")
    end
  end

  desc "Install the precompiled gem with each Windows Ruby's own RubyGems under Wine, and run the Ruby tests"
  task windows_ruby: "gem:windows" do
    in_pool(selected_windows_rubies) { |interpreter| test_windows_ruby(interpreter) }
  end
end

