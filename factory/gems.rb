# The gems users get: the precompiled gems, which rake-compiler builds with
# one library for each Ruby of their platform (the Windows ones here, the
# Linux ones in their build root, whose C library sets the oldest they load
# with), and the check of each library's tables.
require "fileutils"
require "stringio"

# The precompiled Rubies the tasks build for: those that RUBY_CC_VERSION
# names ("2.0.0:3.3.0"), as rake-compiler reads it, or else all that this
# machine can build.
def selected_precompiled_rubies
  versions = ENV["RUBY_CC_VERSION"].to_s.split(":")
  return PRECOMPILED_RUBIES.select(&:buildable?) if versions.empty?

  PRECOMPILED_RUBIES.select { |interpreter| versions.include?(interpreter.version) }
end

def selected_windows_rubies
  selected_precompiled_rubies.select { |interpreter| interpreter.platform.windows? }
end

def selected_linux_rubies
  selected_precompiled_rubies.select { |interpreter| interpreter.platform.linux? }
end

# Those whose library rake-compiler builds in this process; the others are
# built in their build root, which has their compiler.
def rubies_compiled_here
  selected_precompiled_rubies.select(&:compiled_here?)
end

# rake-compiler reads where the cross Rubies are from
# ~/.rake-compiler/config.yml, and from nowhere else. The project writes its
# own file, naming the cached Rubies compiled for here, under build/, and
# has rake-compiler read that one by pointing HOME at it while the block
# defines the tasks: a user's own configuration is neither read nor changed.
# rake-compiler pairs each of those Rubies with each platform, and warns of
# the pairs that do not exist, which here says nothing: those warnings are
# dropped.
def with_cross_rubies_for_rake_compiler
  require "fileutils"
  require "stringio"
  rubies = rubies_compiled_here
  home = File.join(BUILD_DIR, "rake-compiler")
  config_file = File.join(home, ".rake-compiler", "config.yml")
  config = rubies.map { |ruby| ["rbconfig-#{ruby.platform.name}-#{ruby.version}", ruby.rbconfig] }.to_h.to_yaml
  unless File.exist?(config_file) && File.read(config_file) == config
    FileUtils.mkdir_p(File.dirname(config_file))
    File.write(config_file, config)
  end
  stderr, $stderr = $stderr, StringIO.new
  begin
    with_environment("HOME" => home, "RUBY_CC_VERSION" => rubies.map(&:version).uniq.join(":")) do
      yield rubies.map { |ruby| ruby.platform.name }.uniq
    end
  ensure
    warnings, $stderr = $stderr, stderr
    warnings.string.each_line { |line| $stderr.print(line) unless line.start_with?("no configuration section") }
  end
end

# What a precompiled Linux library may need of each C library: the files
# (glibc's parts and loaders, or musl's one libc.so, which its loader takes
# as itself), and the newest symbol version, where the library versions its
# symbols: for glibc, the one RHEL 7 and Amazon Linux 2 have, and the first
# aarch64 has at all. musl versions none, so its floor is checked by
# loading: the lanes' musl Rubies have Debian 11's musl 1.2.2.
ELF_C_LIBRARIES = {
  "glibc" => { "needed" => /\A(lib(c|m|pthread|dl)\.so\.\d+|ld-linux[\w.-]*\.so\.\d+)\z/, "versions" => "GLIBC_",
             "floor" => "2.17" },
  "musl" => { "needed" => /\Alibc\.so\z/, "versions" => nil, "floor" => nil },
}.freeze

# What readelf says of the machine each CPU's libraries are for: 32-bit ARM
# with the hard-float ABI, which the armhf systems have.
ELF_MACHINES = {
  "x86_64" => [/Machine:\s+Advanced Micro Devices X86-64$/],
  "aarch64" => [/Machine:\s+AArch64$/],
  "arm" => [/Machine:\s+ARM$/, /Flags:.*hard-float ABI/],
}.freeze

# The precompiled gem for `platform`, as rake-compiler names it.
def precompiled_gem(platform)
  "pkg/#{GEM_SPEC.name}-#{GEM_SPEC.version}-#{platform}.gem"
end

# Where rake-compiler builds the library for `interpreter`.
def windows_build_dir(interpreter)
  File.join(BUILD_DIR, interpreter.platform.name, "Corsivet", interpreter.version)
end

# Where rake-compiler stages that library for the gem: in a folder named
# after the Ruby's minor version when it builds for more than one Ruby.
def staged_library(interpreter)
  lib = rubies_compiled_here.map(&:version).uniq.size > 1 ? "lib/#{interpreter.short_version}" : "lib"
  File.join(BUILD_DIR, interpreter.platform.name, "stage", lib, LIBRARY_FILE.sub(/\.\w+\z/, ".so"))
end

# The requirement of a gem that holds a library for `interpreter` alone.
def admitting_only(interpreter)
  [">= #{interpreter.short_version}", "< #{interpreter.short_version.succ}.dev"]
end

# Builds the precompiled gems that hold a library for each of `rubies`:
# those whose library is built in this process here, the others by rake in
# their build root, where `task` is run again for them. The gem is packed
# from a folder that is made anew only when a file in it changes, not when
# the Rubies chosen, and so its files, do.
def build_precompiled_gems(rubies, task, rake = ["rake"])
  here = rubies.select(&:compiled_here?)
  here.map(&:platform).uniq.each do |platform|
    Rake::Task["native:#{platform}"].invoke
    rm_rf precompiled_gem(platform).sub(/\.gem\z/, "")
    Rake::Task[precompiled_gem(platform)].invoke
  end
  # rake-compiler 1.1 (Debian 11's) also installs each library it builds
  # into lib/VERSION/, where the checkout's lib/corsivet.rb would take it
  # for a precompiled gem's.
  installed = Dir[File.join(ROOT, "lib", "*.*", "")]
  rm_rf installed unless installed.empty?
  (rubies - here).group_by(&:root).each do |root, elsewhere|
    if !root || root.entered?
      compiler = elsewhere.first.platform.library_cxx
      raise "#{elsewhere.map(&:platform).uniq.join(', ')}: #{compiler} is missing" \
            "#{' (script/packages.sh has install_zig)' if compiler.start_with?('zig')}"
    end
    Rake::Task[root.home].invoke
    root.rake(task, "RUBY_CC_VERSION=#{elsewhere.map(&:version).uniq.join(':')}", rake: rake)
  end
end

# The Linux gems are built by rake under the first Ruby built in their root:
# Debian 11's RubyGems 3.2 names x86_64-linux-gnu x86_64-linux, which a musl
# Ruby would take; the -gnu platforms came with RubyGems 3.3.22. Its rake is
# a bundled gem, and rake-compiler is Debian 11's, found in the root.
def linux_gem_rake
  packer = LINUX_RUBIES.find { |interpreter| interpreter.root == LINUX_ROOT && !interpreter.platform.host }
  rake_compiler = Dir[File.join(LINUX_ROOT.home, "usr/share/rubygems-integration/all/gems/rake-compiler-*/lib")].first
  [packer.executable, "-I", rake_compiler.to_s.sub(LINUX_ROOT.home, ""), "-e", 'load Gem.bin_path("rake", "rake")', "--"]
end

# Fails unless the ELF library `library` exports Init_Corsivet alone and
# needs no shared C++ runtime; and where it is precompiled for the platform
# `row` (nil for one built on install), unless it is for that row's
# machine, stripped, names no folder to search, and needs nothing but that
# row's C library, of no symbol version newer than its floor. Says what it
# needs, and the newest version.
def check_elf_tables(library, row)
  read = ->(option) { IO.popen(["readelf", "--wide", option, library], &:read) }
  exported = read["--dyn-syms"].lines.map(&:split).select do |fields|
    fields.size >= 8 && %w[GLOBAL WEAK].include?(fields[4]) && fields[6] != "UND"
  end.map { |fields| fields[7].sub(/@.*/, "") }
  needed = read["--dynamic"].scan(/\(NEEDED\).*\[(.+)\]/).flatten
  versions = read["--version-info"].scan(/Name: (\S+)/).flatten.uniq
  faults = []
  faults << "exports #{exported.inspect}" unless exported == ["Init_Corsivet"]
  faults << "needs the shared C++ runtime" unless needed.grep(/libstdc\+\+|libc\+\+|libgcc_s|libunwind/).empty?
  newest = nil
  if row
    header = read["--file-header"]
    machine = ELF_MACHINES.fetch(row.cpu).reject { |line| header =~ line }
    faults << "is not for #{row.cpu} (#{machine.map(&:source).join(', ')})" unless machine.empty?
    c_library = ELF_C_LIBRARIES.fetch(row.c_library)
    others = needed.grep_v(c_library["needed"])
    faults << "needs #{others.join(', ')}" unless others.empty?
    own = c_library["versions"] ? versions.select { |version| version.start_with?(c_library["versions"]) } : []
    faults << "needs #{versions - own}" unless (versions - own).empty?
    newest = own.max_by { |version| Gem::Version.new(version[/[\d.]+/]) }
    if newest && Gem::Version.new(newest[/[\d.]+/]) > Gem::Version.new(c_library["floor"])
      faults << "needs #{newest}, newer than #{c_library['versions']}#{c_library['floor']}"
    end
    faults << "is not stripped" if read["--sections"].include?(".symtab")
    faults << "searches #{Regexp.last_match(1)}" if read["--dynamic"] =~ /\((?:RUNPATH|RPATH)\).*\[(.+)\]/
  end
  raise "#{library} #{faults.join('; ')}" unless faults.empty?

  puts "#{library} exports Init_Corsivet alone and needs #{needed.join(' ')}#{", #{newest} at newest" if newest}"
end

# Fails unless `library` exports Init_Corsivet alone and imports only the
# interpreter's DLL and Windows' own, as `objdump` reads them.
def check_windows_tables(library, objdump = "x86_64-w64-mingw32-objdump")
  sh "cmake", "-DOBJDUMP=#{objdump}", "-DLIBRARY=#{library}",
     "-DEXPECTED=Init_Corsivet", "-P", File.join(WINDOWS_TESTS, "check_tables.cmake")
end
