# Building the library for this machine's Ruby and the cached ones, its
# Ruby-level and native tests, and its benchmark.

# rake-compiler builds the extension with mkmf: `rake compile` for this
# machine's Ruby into lib/, and `rake compile:PLATFORM` for each cached
# Ruby of a precompiled gem through that Ruby's own mkmf.rb and rbconfig.rb,
# as native gems are cross-compiled; it gives each precompiled gem the
# Rubies it holds a library for. Development builds turn warnings into
# errors; `gem install` does not.
with_cross_rubies_for_rake_compiler do |platforms|
  Rake::ExtensionTask.new("Corsivet", GEM_SPEC) do |extension|
    extension.ext_dir = "extension"
    extension.lib_dir = "lib"
    extension.tmp_dir = "build"
    extension.source_pattern = "{,../module_location/}*.{cpp,h}"
    extension.config_options << "--enable-werror"
    extension.cross_compile = true
    extension.cross_platform = platforms
    # The -gnu platforms came with RubyGems 3.3.22; Ruby 3.2, the oldest a
    # Linux gem is for, has 3.4. The libraries are packed in one order,
    # whatever the order they were built in.
    extension.cross_compiling do |gem_specification|
      gem_specification.required_rubygems_version = ">= 3.3.22" if gem_specification.platform.os == "linux"
      gem_specification.files = gem_specification.files.sort
    end
  end
end

desc "Measure per-call cost, load cost and memory; print a table"
task bench: :compile do
  benchmark_ips_folder
  ruby BENCH, File.join(ROOT, "lib")
end

# TEST=test/ruby/FILE runs one file, as in any Ruby project.
ruby_tests_against(:ruby, File.join(ROOT, "lib"), "Run the Ruby-level tests against lib/ (TEST=file runs one)")

namespace :test do
  task ruby: :compile

  desc "Run the native tests of the module path record (GoogleTest, CTest)"
  task :native do
    next unless tools_present?("test:native", "cmake")

    run_native_tests(File.join(BUILD_DIR, "native"))
  end
end
