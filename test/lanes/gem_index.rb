# The gem index lane: every Ruby installs corsivet by name from one gem
# index of the source and precompiled gems, and must get the gem made for it.
require "rubygems/package"
require "zlib"

GEM_INDEX = File.join(BUILD_DIR, "gem-index")

# Writes a gem index of `gem_files` into `folder`, in the layout that
# `gem install --source` reads on every RubyGems since 2.0: the gems under
# gems/, each one's gemspec (Marshal, deflated) under quick/, and the
# lists of what there is. RubyGems 3.5 moved `gem generate_index` into a gem
# of its own, rubygems-generate_index, which Debian does not package.
def write_gem_index(folder, gem_files)
  marshal = "Marshal.#{Gem.marshal_version}"
  mkdir_p [File.join(folder, "gems"), File.join(folder, "quick", marshal)]
  cp gem_files, File.join(folder, "gems")
  gemspecs = gem_files.map { |file| Gem::Package.new(file).spec }
  gemspecs.each do |gemspec|
    File.binwrite(File.join(folder, "quick", marshal, "#{gemspec.full_name}.gemspec.rz"),
                  Zlib::Deflate.deflate(Marshal.dump(gemspec)))
  end
  tuples = gemspecs.map { |gemspec| [gemspec.name, gemspec.version, gemspec.original_platform.to_s] }
  prerelease, released = tuples.partition { |_, version, _| version.prerelease? }
  latest = released.group_by { |name, _, platform| [name, platform] }.values.map { |same| same.max_by { |t| t[1] } }
  { "specs" => released, "latest_specs" => latest, "prerelease_specs" => prerelease }.each do |list, entries|
    path = File.join(folder, "#{list}.#{Gem.marshal_version}.gz")
    Zlib::GzipWriter.open(path) { |gz| gz.write(Marshal.dump(entries)) }
  end
end

# What installs corsivet from the index, given after it as a file URL.
INSTALL_FROM_INDEX = ["install", GEM_SPEC.name, "--version", GEM_SPEC.version.to_s, "--no-document",
                      "--clear-sources", "--source"].freeze

LOAD_AND_ANSWER = 'require "corsivet"; puts "#{RUBY_VERSION}: #{Veltrane.commonAppDataPath}"'.freeze

# The gem the running Ruby, a Debian one, must take from the index: the
# glibc gem of its CPU where the index has it and it admits this Ruby
# (Debian 13's 3.3), or else the source gem (Debian 12's 3.1).
def gem_expected_here
  row = PLATFORMS.values.find do |candidate|
    candidate.precompiled? && candidate.c_library == "glibc" &&
      Gem::Platform.new(candidate.arch).cpu == Gem::Platform.local.cpu
  end
  picked = row ? gem_picked(row, RUBY_VERSION[/\A\d+\.\d+/]) : GEM_SPEC.full_name
  File.exist?(File.join(GEM_INDEX, "gems", "#{picked}.gem")) ? picked : GEM_SPEC.full_name
end

# Installs corsivet from the index with the gem command of the Linux Ruby
# `ruby`, which must get the gem `expected` (building the source gem), and
# loads it.
def install_from_gem_index(ruby, expected, *options)
  with_empty_gem_home(ruby) do |gem_command, gem_home|
    sh(*gem_command, *INSTALL_FROM_INDEX, "file://#{GEM_INDEX}/", *options)
    sh ruby, "-e", LOAD_AND_ANSWER
    assert_installed(gem_home, expected)
  end
end

# Fails unless the gem folder `gem_home` holds the gem `expected` alone.
def assert_installed(gem_home, expected)
  installed = Dir[File.join(gem_home, "specifications", "*.gemspec")].map { |spec| File.basename(spec, ".gemspec") }
  installed == [expected] or raise "#{gem_home} holds #{installed.inspect}, not #{expected} alone"
  puts "installed from the index, as it should be: #{expected}"
end
