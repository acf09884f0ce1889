# Checks beyond the everyday tests: sanitizers, memcheck, static analysis,
# and the hosted workflows, which cannot run here.

ruby_tests_against(:ruby_under_asan, ASAN_BUILD_DIR)
ruby_tests_against(:ruby_under_clang, CLANG_BUILD_DIR)

namespace :test do
  desc "Run the Ruby tests against a sanitizer build, and the native tests with sanitizers"
  task :asan do
    build_extension(ASAN_BUILD_DIR, "--enable-werror", "--enable-sanitizers")
    # The interpreter is not built with the sanitizer, so its runtime must be
    # loaded first; and Ruby leaves memory to the operating system at exit by
    # design, so leak detection is off for this run. The interpreter sets up
    # its threads' signal stacks itself; the sanitizer must leave them alone.
    runtime = `#{RbConfig::CONFIG['CC']} -print-file-name=libasan.so`.strip
    with_environment("LD_PRELOAD" => runtime,
                     "ASAN_OPTIONS" => "detect_leaks=0:use_sigaltstack=0:abort_on_error=1",
                     "UBSAN_OPTIONS" => "print_stacktrace=1:halt_on_error=1") do
      Rake::Task["test:ruby_under_asan"].invoke
    end
    if tools_present?("test:asan's native tests", "cmake")
      run_native_tests(File.join(BUILD_DIR, "native-asan"), "-DSANITIZE=ON")
    end
  end

  desc "Build with clang++ and run the Ruby tests against that build"
  task :clang do
    next unless tools_present?("test:clang", "clang++")

    build_extension(CLANG_BUILD_DIR, "--enable-werror", ruby_command: WITH_CLANG)
    Rake::Task["test:ruby_under_clang"].invoke
  end

  desc "Validate the hosted workflows against GitHub's schema, and check the tasks, files, matrices and " \
       "permissions they name"
  task :workflow do
    next unless tools_present?("test:workflow", "action-validator")

    workflows = Dir[File.join(ROOT, ".github", "workflows", "*.yml")].sort
    Dir.mktmpdir("corsivet-workflows-") do |folder|
      workflows.each do |workflow|
        # action-validator's schema predates the attestations permission,
        # which GitHub's artifact attestations take: it validates a copy
        # without it, and the test checks every permission.
        copy = File.join(folder, File.basename(workflow))
        File.write(copy, File.readlines(workflow).grep_v(/\A\s*attestations: write\b/).join)
        sh "action-validator", copy
      end
    end
    ruby File.join(ROOT, "test", "workflow", "test_workflow.rb"), *workflows
  end

  desc "Run the native tests under valgrind's memcheck"
  task :valgrind do
    next unless tools_present?("test:valgrind", "cmake", "valgrind")

    build_dir = File.join(BUILD_DIR, "native")
    build_native_tests(build_dir)
    Dir.chdir(build_dir) do
      sh "valgrind", "--quiet", "--error-exitcode=1", "--leak-check=full",
         "--errors-for-leak-kinds=definite,indirect", "./module_path_test"
    end
  end
end

desc "Static checks: cppcheck, clang-tidy and clang-format on the C++ sources"
task :lint do
  next unless tools_present?("lint", "cppcheck", "clang-tidy", "clang-format")

  sh "cppcheck", "--quiet", "--error-exitcode=1", "--std=c++11", "--inline-suppr",
     "--enable=warning,style,performance,portability", "-I", "extension", "-I", "module_location",
     "extension", "module_location", chdir: ROOT
  posix_sources, windows_sources = LIBRARY_SOURCES.partition { |source| !source.end_with?("_windows.cpp") }
  common = ["-std=c++11", "-I", File.join(ROOT, "extension"), "-I", File.join(ROOT, "module_location")]
  sh "clang-tidy", "--quiet", *posix_sources, "--", *common,
     "-isystem", RbConfig::CONFIG["rubyhdrdir"], "-isystem", RbConfig::CONFIG["rubyarchhdrdir"]
  if on_path?(MINGW_CXX)
    sh "clang-tidy", "--quiet", *windows_sources, "--", "--target=x86_64-w64-mingw32", *common,
       *system_include_options(MINGW_CXX)
  else
    warn "lint: #{MINGW_CXX} is missing, so the Windows files were not checked by clang-tidy"
  end
  sh "clang-format", "--dry-run", "--Werror", *CXX_SOURCES
end
