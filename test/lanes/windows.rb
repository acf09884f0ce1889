# The Windows lanes, all under Wine in a throwaway prefix, never ~/.wine.
require "fileutils"
require "tmpdir"

WINDOWS_TESTS = File.join(ROOT, "test", "windows")

# Where the lane installs the gem, on drive C: of its prefix: a folder whose
# name has spaces and non-ASCII characters. Ruby 2.0 loads only from folders
# that the ANSI code page can spell, so it gets one that the lane's code page
# (1252, or 1251 for `cyrillic`) can.
def windows_gem_folder(interpreter, cyrillic)
  return "Corsivet lane/Bibliothèque 日本" unless interpreter.ruby20?

  cyrillic ? "Corsivet lane/Библиотека 2.0" : "Corsivet lane/Bibliothèque 2.0"
end

# Runs the block with Wine set to a new prefix that is removed afterwards;
# gives the prefix's folder. The Wine is the one that runs the programs of
# `platform` (a row): the machine's, or that of the row's Wine root. The
# prefix is made whole before anything runs in it: the first program Wine
# starts in a prefix it is still making can fail at once, with nothing said
# (seen once, on a test of the native lane).
# Wine names its files on the host in the locale's character set: with none
# set (a fresh machine or container), a folder with a non-ASCII name cannot
# be made, so the prefix runs in a UTF-8 locale unless a lane sets another.
def in_throwaway_wine_prefix(platform)
  Dir.mktmpdir("corsivet-wine-") do |prefix|
    with_environment("WINEPREFIX" => prefix, "WINEDEBUG" => "-all", "LC_ALL" => "C.UTF-8") do
      system(*platform.wine("wineboot", "--init"), err: File::NULL)
      system(*platform.wineserver("--wait"))
      yield prefix
    ensure
      # Ends the prefix's server, and waits for it, so that the folder can go
      # with nothing left running in it; Debian's Wine keeps the server's
      # sockets in a folder of TMPDIR that the prefix names, which goes too.
      system(*platform.wineserver("-k"))
      system(*platform.wineserver("-w"))
      record = File.join(prefix, "wineserver")
      server_folder = File.file?(record) && File.read(record)[/\Awine-\w+\z/]
      temporary = platform.wine_root ? File.join(platform.wine_root.home, "tmp") : Dir.tmpdir
      FileUtils.rm_rf(File.join(temporary, server_folder)) if server_folder
    end
  end
end

# The Windows Rubies of `lanes` that can run here: those whose Wine is the
# machine's, and those of a Wine root where its qemu-user can run (a root is
# entered with root's privileges alone; under CI, both must be had), their
# roots made.
def windows_rubies_runnable(lanes)
  rubies = selected_windows_rubies
  rooted = rubies.select { |interpreter| interpreter.platform.wine_root }
  return rubies if rooted.empty?
  return rubies - rooted unless root_present?(lanes) && emulate(rooted.map(&:platform), lanes)

  rooted.map { |interpreter| interpreter.platform.wine_root }.uniq.each { |root| Rake::Task[root.home].invoke }
  rubies
end

# A path on this machine as the Windows interpreter sees it: Wine maps the
# root folder to drive Z:.
def windows_path(path)
  "Z:#{path}"
end

# Builds the Russian locale into `folder`, for Wine to take code page 1251
# from, and gives the environment that selects it.
def russian_locale(folder)
  sh "localedef", "-i", "ru_RU", "-f", "UTF-8", File.join(folder, "ru_RU.UTF-8") do |ok, _|
    ok or raise "localedef could not make ru_RU.UTF-8 (Debian package locales)"
  end
  { "LOCPATH" => folder, "LC_ALL" => "ru_RU.UTF-8" }
end

# As a Windows user installs it: with `interpreter`'s own gem command, in a
# new prefix whose path has no compiler on it. Checks the installed
# library's tables, runs the Ruby tests against the installed gem, and the
# folder tests once more under code page 1251; then has the interpreter
# refuse a gem that holds no library for it.
def test_windows_ruby(interpreter)
  platform = interpreter.platform
  gem_command = windows_gem_command(interpreter)
  # Ruby 2.0 has minitest 4 in its own library; the UCRT Rubies, built
  # without their bundled gems, have none, and take the build root's.
  minitest_options = interpreter.ruby20? ? [] : ["-I", windows_path(build_root_minitest(interpreter.root))]
  tests = RUBY_TESTS + [File.join(WINDOWS_TESTS, "test_common_app_data.rb")]
  in_throwaway_wine_prefix(platform) do |prefix|
    local = IO.popen(platform.wine(interpreter.executable, "-e", NO_COMPILER_ON_THE_PATH), &:read)
    $?.success? && local == platform.arch or
      raise "#{interpreter.name} takes itself for #{local.inspect}, not #{platform.arch}, or has a compiler on its path"
    puts "#{interpreter.name}: Gem::Platform.local is #{local}"
    run = lambda do |environment, files, cyrillic|
      gem_home = "C:/#{windows_gem_folder(interpreter, cyrillic)}"
      with_environment(environment.merge("GEM_HOME" => gem_home, "GEM_PATH" => gem_home)) do
        sh(*platform.wine(*gem_command, "install", "--local", "--no-document",
                          windows_path(File.join(ROOT, precompiled_gem(platform)))))
        sh(*platform.wine(interpreter.executable, *minitest_options, "-e", "ARGV.each { |test| require test }",
                          *files.map { |test| windows_path(test) }))
      end
    end
    run.call({}, tests, false)
    installed = Dir[File.join(prefix, "drive_c", windows_gem_folder(interpreter, false), "gems", "*", "lib", "**",
                              LIBRARY_FILE)]
    check_tables(installed.find { |library| library.include?("/#{interpreter.short_version}/") } || installed.first,
                 platform)
    # Once more where the ANSI code page cannot spell most of the folders.
    run.call(russian_locale(prefix).merge("EXPECTED_ANSI_CODE_PAGE" => "1251"), tests.last(1), true)
    same_cpu = selected_windows_rubies.select { |other| other.platform.cpu == platform.cpu && other != interpreter }
    same_cpu.each { |other| assert_windows_gem_refused(interpreter, windows_gem_holding(other, prefix), other) }
    other_cpu = other_cpu_ruby(interpreter)
    assert_unloadable_windows_library_explained(interpreter, other_cpu.platform, prefix) if other_cpu
  end
end

# The Windows Ruby of the same version and C runtime for another CPU, whose
# gem holds a library for `interpreter`'s version that it cannot load, or
# nil.
def other_cpu_ruby(interpreter)
  selected_windows_rubies.find do |other|
    other.abi_version == interpreter.abi_version && other.platform.c_library == interpreter.platform.c_library &&
      other.platform.cpu != interpreter.platform.cpu
  end
end

# Fails unless `interpreter`, given the library of `other`'s gem for its
# own version, which the loader refuses, says so and how to install the
# source gem instead. The gem is unpacked on drive C: of the prefix, which
# its Wine sees wherever it runs; a folder of drive_c reached through Z:
# lists as empty.
def assert_unloadable_windows_library_explained(interpreter, other, prefix)
  folder = "for-#{other}"
  Gem::Package.new(File.join(ROOT, precompiled_gem(other))).extract_files(File.join(prefix, "drive_c", folder))
  command = interpreter.platform.wine(interpreter.executable, "-I", "C:/#{folder}/lib", "-e", REQUIRE_AND_SAY_WHY)
  assert_unloadable_explained(interpreter, other, IO.popen(command, &:read))
end

# Where the build root `root` keeps minitest, as seen from here: a
# minitest as new as the Rubies built there (Ruby 3.4 no longer has the
# mutex_m that older ones load).
def build_root_minitest(root)
  folder = IO.popen([*root.command("ruby", "-e"),
                     'print Gem::Specification.find_by_name("minitest").full_require_paths.first'], &:read)
  File.join(root.home, folder)
end

# `interpreter`'s own gem command, run as its batch file runs it.
def windows_gem_command(interpreter)
  [interpreter.executable, "-x", windows_path(Dir[File.join(interpreter.home, "bin", "gem.{bat,cmd}")].first)]
end

# Run by the Windows Ruby: fails when a C or C++ compiler or make is on the
# path its programs see; else prints the platform it takes itself for.
NO_COMPILER_ON_THE_PATH = <<~'RUBY'.freeze
  found = ENV["PATH"].split(";").product(%w[gcc.exe g++.exe cc.exe make.exe]).map { |pair| File.join(*pair) }
  found.select! { |tool| File.exist?(tool) }
  abort "a compiler is on the path: #{found.join(', ')}" unless found.empty?
  print Gem::Platform.local
RUBY

# The precompiled gem of `held`'s platform as it would be built for `held`
# alone, made in `folder`: its library and the requirement that admits its
# Ruby alone.
def windows_gem_holding(held, folder)
  package = Gem::Package.new(File.join(ROOT, precompiled_gem(held.platform)))
  contents = File.join(folder, "for-#{held.short_version}-alone")
  package.extract_files(contents)
  narrowed = package.spec
  narrowed.files = narrowed.files.reject do |file|
    file =~ %r{\Alib/\d+\.\d+/} && !file.start_with?("lib/#{held.short_version}/")
  end
  narrowed.required_ruby_version = held.platform.gem_requirement([held.short_version])
  File.join(contents, Dir.chdir(contents) { Gem::Package.build(narrowed) })
end

# Fails unless `interpreter`'s gem command refuses `gem` with RubyGems' own
# word that the gem requires another Ruby.
def assert_windows_gem_refused(interpreter, gem, held)
  assert_refused(interpreter.platform.wine(*windows_gem_command(interpreter), "install", "--local", "--no-document",
                                           windows_path(gem)),
                 "a gem holding the library for Ruby #{held.abi_version} alone")
end

# Fails unless `command`, which installs `what`, fails with RubyGems' own
# word that it requires another Ruby.
def assert_refused(command, what)
  output = IO.popen(command, err: %i[child out], &:read)
  refused = !$?.success? && output =~ /requires Ruby version/i
  refused or raise "#{what} was not refused as RubyGems refuses a gem for another Ruby:\n#{output}"
  puts "refused, as it should be: #{output.lines.grep(/requires Ruby version/i).first.strip}"
end
