# The gems users get: the precompiled gems, which rake-compiler builds with
# one library for each Ruby of their platform, in the row's build root where
# it has one (whose C library sets the oldest a Linux one loads with), each
# library's tables checked by tables.rb.
require "fileutils"
require "stringio"
require_relative "tables"

# The precompiled Rubies the tasks build for: those that RUBY_CC_VERSION
# names ("2.0.0:3.3.0"), as rake-compiler reads it, or else all that this
# machine can build.
def selected_precompiled_rubies
  versions = ENV["RUBY_CC_VERSION"].to_s.split(":")
  return PRECOMPILED_RUBIES.select(&:buildable?) if versions.empty?

  PRECOMPILED_RUBIES.select { |interpreter| versions.include?(interpreter.abi_version) }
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
  config = rubies.map { |ruby| ["rbconfig-#{ruby.platform.name}-#{ruby.abi_version}", ruby.rbconfig] }.to_h.to_yaml
  unless File.exist?(config_file) && File.read(config_file) == config
    FileUtils.mkdir_p(File.dirname(config_file))
    File.write(config_file, config)
  end
  stderr, $stderr = $stderr, StringIO.new
  begin
    with_environment("HOME" => home, "RUBY_CC_VERSION" => rubies.map(&:abi_version).uniq.join(":")) do
      yield rubies.map { |ruby| ruby.platform.name }.uniq
    end
  ensure
    warnings, $stderr = $stderr, stderr
    warnings.string.each_line { |line| $stderr.print(line) unless line.start_with?("no configuration section") }
  end
end

# The precompiled gem for `platform`, as rake-compiler names it.
def precompiled_gem(platform)
  "pkg/#{GEM_SPEC.name}-#{GEM_SPEC.version}-#{platform}.gem"
end

# Where rake-compiler builds the library for `interpreter`.
def windows_build_dir(interpreter)
  File.join(BUILD_DIR, interpreter.platform.name, "Corsivet", interpreter.abi_version)
end

# Where rake-compiler stages that library for the gem: in a folder named
# after the Ruby's minor version when it builds for more than one Ruby.
def staged_library(interpreter)
  lib = rubies_compiled_here.map(&:abi_version).uniq.size > 1 ? "lib/#{interpreter.short_version}" : "lib"
  File.join(BUILD_DIR, interpreter.platform.name, "stage", lib, LIBRARY_FILE.sub(/\.\w+\z/, ".so"))
end

# The gem RubyGems picks from an index of every gem for a Ruby of `minor`
# ("3.3") on the platform of the row `row`: the row's precompiled gem where
# its requirement admits that Ruby, or else the source gem.
def gem_picked(row, minor)
  requirement = Gem::Requirement.new(*row.gem_requirement)
  admitted = row.precompiled? && requirement.satisfied_by?(Gem::Version.new("#{minor}.0"))
  admitted ? "#{GEM_SPEC.full_name}-#{row.name}" : GEM_SPEC.full_name
end

# Builds the precompiled gems that hold a library for each of `rubies`:
# those whose library is built in this process here, the others by rake in
# their build root, where `task` is run again for them; and records them in
# pkg/SHA256SUMS, with what built them. The gem is packed from a folder
# that is made anew, where rake-compiler would make it only when a file in
# it changes, not when the Rubies chosen, and so its files, do; its files'
# modes made those of every build.
def build_precompiled_gems(rubies, task)
  here = rubies.select(&:compiled_here?)
  here.map(&:platform).uniq.each do |platform|
    Rake::Task["native:#{platform}"].invoke
    package = precompiled_gem(platform).sub(/\.gem\z/, "")
    rm_rf package
    Rake::Task[package].invoke
    normalize_modes(package)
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
    root.rake(task, "RUBY_CC_VERSION=#{elsewhere.map(&:abi_version).uniq.join(':')}", rake: packing_rake(root))
  end
  record_precompiled_gems(rubies, here)
end

# Records the gems of `rubies`' platforms: those of `here` packed by this
# Ruby, and checked here, the others in their root by its packing Ruby,
# which checked them there (a RubyGems before 3.3.22, this machine's,
# reads x86_64-linux-gnu as x86_64-linux).
def record_precompiled_gems(rubies, here)
  platforms = rubies.map(&:platform).uniq.map { |platform| [precompiled_gem(platform), platform] }.to_h
  here.group_by(&:platform).each do |platform, held|
    check_precompiled_gem(precompiled_gem(platform), platform, held.map(&:short_version))
  end
  record_gems(platforms.keys, lambda do |file|
    platform = platforms.fetch(file)
    packer = here.map(&:platform).include?(platform) ? RbConfig.ruby : packing_rake(platform.root).first
    precompiled_gem_build(platform, packer == "rake" ? "ruby" : packer)
  end)
end

# The rake that packs the gems of `root` there: under the first Ruby built
# there for the root's own system, where there is one, as a root's Debian
# Ruby may be too old to name a gem's platform (RubyGems 3.2, Debian 11's,
# names x86_64-linux-gnu x86_64-linux, which a musl Ruby would take; the
# -gnu platforms came with RubyGems 3.3.22): its rake is a bundled gem, and
# rake-compiler the root's own. Otherwise the root's own rake.
def packing_rake(root)
  packer = packing_ruby(root)
  return ["rake"] unless packer

  rake_compiler = Dir[File.join(root.home, "usr/share/rubygems-integration/all/gems/rake-compiler-*/lib")].first or
    raise "#{root.name} has no rake-compiler"
  [packer.executable, "-I", rake_compiler.delete_prefix(root.home), "-e", 'load Gem.bin_path("rake", "rake")', "--"]
end

# The first Ruby built in `root` for its own system, or nil.
def packing_ruby(root)
  CACHED_RUBIES.find { |interpreter| interpreter.root == root && !interpreter.platform.host }
end

# Fails unless the precompiled gem `file` of `platform` holds the source
# gem's files and a library for each of `minors` alone (in a folder of its
# minor version, or, for one Ruby, where rake-compiler built for one, in
# lib/), builds no extension, is of its platform and admits exactly those
# Rubies.
def check_precompiled_gem(file, platform, minors = platform.minors)
  gemspec = Gem::Package.new(file).spec
  library = LIBRARY_FILE.sub(/\.\w+\z/, ".so")
  libraries, others = gemspec.files.sort.partition { |name| name.end_with?("/#{library}") }
  expected = [minors.map { |minor| "lib/#{minor}/#{library}" }]
  expected << ["lib/#{library}"] if minors.size == 1
  requirement = Gem::Requirement.new(*platform.gem_requirement(minors))
  faults = [*("holds #{others - GEM_SPEC.files} besides the source gem's files" unless others == GEM_SPEC.files.sort),
            *("holds the libraries #{libraries}, not #{expected.first}" unless expected.include?(libraries)),
            *("builds #{gemspec.extensions.join(', ')}" unless gemspec.extensions.empty?),
            *("is for #{gemspec.platform}" unless gemspec.platform.to_s == platform.name),
            *("requires Ruby #{gemspec.required_ruby_version}, not #{requirement}" unless
              gemspec.required_ruby_version == requirement)]
  raise "#{file} #{faults.join('; ')}" unless faults.empty?

  puts "#{File.basename(file)}: #{libraries.join(', ')}, for Ruby #{requirement}"
end

# Checks the tables of `library` (factory/tables.rb), precompiled for the
# row `row`, or built where it is installed (nil), against the row as the
# table has it, with the row's objdump where it is on the path.
def check_tables(library, row = nil)
  objdump = row && on_path?(row.tool("objdump")) ? row.tool("objdump") : "objdump"
  check_library_tables(library, row && TABLE.fetch("platforms").fetch(row.name), objdump)
end
