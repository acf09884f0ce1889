# Gems that rebuild byte for byte: what fixes their bytes, the record of
# what built them (pkg/SHA256SUMS and pkg/corsivet-VERSION.buildinfo), and
# the comparison of two builds down to the first member, and for a library
# the first section, that differs.
require "digest"
require "open3"
require "rubygems/package"
require "tmpdir"
require "yaml"
require "zlib"

# What git says of the checkout, or nil outside one (an unpacked gem), or
# without git.
def git_says(*arguments)
  output, status = Open3.capture2("git", "-C", ROOT, *arguments, err: File::NULL)
  output.strip if status.success?
rescue Errno::ENOENT
  nil
end

# The time of the commit checked out, in seconds: what RubyGems dates a gem
# and its files by through SOURCE_DATE_EPOCH, the same for every build of
# the commit.
def commit_time
  git_says("log", "-1", "--format=%ct")
end

def commit_id
  git_says("rev-parse", "HEAD")
end

# Whether a tracked file differs from the commit: gems built from such a
# tree are not the commit's.
def uncommitted_changes?
  !git_says("status", "--porcelain", "--untracked-files=no").to_s.empty?
end

# Every file a gem takes from `folder` is read and written by all, and run
# only where it was executable: the modes a checkout gets depend on the
# umask of whoever made it, and RubyGems packs each file's own.
def normalize_modes(folder)
  Dir.glob(File.join(folder, "**", "*"), File::FNM_DOTMATCH).each do |path|
    next unless File.file?(path) && !File.symlink?(path)

    File.chmod(File.executable?(path) ? 0o755 : 0o644, path)
  end
end

def gems_folder
  File.join(ROOT, "pkg")
end

# The build record beside the gems in `folder`.
def build_record_file(folder = gems_folder)
  File.join(folder, "#{GEM_SPEC.full_name}.buildinfo")
end

# What a rebuild must match: the commit, its date, and per gem what built
# it, as each gem task records it.
def build_record
  record = File.exist?(build_record_file) ? YAML.safe_load(File.read(build_record_file)) : nil
  current = { "commit" => commit_id, "source_date_epoch" => ENV["SOURCE_DATE_EPOCH"].to_i }
  current["uncommitted_changes"] = true if uncommitted_changes?
  return record if record && record.reject { |key, _| key == "gems" } == current

  current.merge("gems" => {})
end

# Adds `gem_files` to pkg/SHA256SUMS and the build record, each with what
# `built_by` says of it: a record of another commit is started afresh, so
# that neither lists a gem an older build left in pkg/. In a build root,
# the rake outside records what it built there.
def record_gems(gem_files, built_by)
  return if BUILD_ROOTS.values.any?(&:entered?)

  record = build_record
  gem_files.each { |file| record["gems"][File.basename(file)] = built_by.call(file) }
  record["gems"] = record["gems"].sort.to_h
  File.write(build_record_file, record.to_yaml)
  write_sums(gems_folder, record["gems"].keys)
  puts "#{File.join(gems_folder, SUMS_FILE)}: #{record['gems'].size} gems, what built them in #{build_record_file}"
end

# Runs `command` (a shell script) in `root`, or here without one, and
# gives what it prints.
def output_of(root, command)
  argv = ["sh", "-c", command]
  out, status = Open3.capture2(*(root ? root.command(*argv) : argv))
  status.success? or raise "#{command} failed#{" in #{root.name}" if root}"
  out.strip
end

# The Debian package and version that give the command `command` in
# `root`, as its dpkg says.
def package_of(root, command)
  output_of(root, "p=$(dpkg -S \"$(readlink -f \"$(command -v #{command})\")\" | cut -d: -f1) && " \
                  "echo \"$p $(dpkg-query -W -f '${Version}' \"$p\")\"")
end

# The system a root, or this machine without one, runs.
def system_of(root)
  output_of(root, ". /etc/os-release && echo \"$PRETTY_NAME\" $(cat /etc/debian_version 2> /dev/null)")
end

# The Ruby and RubyGems that `ruby` (a command) is.
def packer_of(root, ruby)
  output_of(root, "#{ruby} -e 'print \"Ruby \#{RUBY_VERSION}, RubyGems \#{Gem::VERSION}\"'")
end

# What built the source gem: this machine's Ruby, whose RubyGems and Psych
# write its metadata.
def source_gem_build
  { "system" => system_of(nil), "packed_by" => packer_of(nil, RbConfig.ruby) }
end

# What built the precompiled gem of `platform`, whose gem `packer` (the
# Ruby of a command) packed: the system it was built in (a root, named as
# its Rubies name it), its C++ compiler and binutils, as its dpkg says (zig
# by its own version, a toolchain of the cache by its name and what it
# says it was built with), and rake-compiler.
def precompiled_gem_build(platform, packer)
  root = platform.root
  compiler = platform.library_cxx
  toolchain = platform.toolchain
  {
    "system" => [system_of(root), root && root.folder_name_for(platform)].compact.join(", "),
    "compiler" => if compiler.start_with?("zig")
                    "zig #{output_of(nil, "#{File.join(zig_home.to_s, 'zig')} version")} (#{compiler})"
                  elsif toolchain
                    "#{File.basename(toolchain.home)} (#{File.readlines(File.join(toolchain.home, 'built-with'))
                                                              .map(&:strip).join(', ')})"
                  else
                    package_of(root, compiler.split.first)
                  end,
    "binutils" => package_of(root, platform.tool("strip")),
    "rake_compiler" => output_of(root, "dpkg-query -W -f '${Version}' rake-compiler"),
    "packed_by" => packer_of(root, packer),
  }
end

# The entries of the tar archive in `bytes` (a gem, or its data.tar.gz
# unpacked), in order: name => [mode, time, contents].
def tar_entries(bytes)
  entries = {}
  Gem::Package::TarReader.new(StringIO.new(bytes)).each do |entry|
    entries[entry.full_name] = [entry.header.mode, entry.header.mtime, entry.read.to_s]
  end
  entries
end

# The sections of the library `bytes`, ELF or PE, that have contents in
# the file, as objdump lists them: name => those bytes.
def library_sections(bytes)
  Dir.mktmpdir("corsivet-sections-") do |folder|
    file = File.join(folder, "library")
    File.binwrite(file, bytes)
    listing, status = Open3.capture2("objdump", "-h", file, err: File::NULL)
    return {} unless status.success?

    sections = listing.scan(/^\s*\d+\s+(\S+)\s+(\h+)\s+\h+\s+\h+\s+(\h+)\s+\S+\n\s+(.*)$/)
    sections.select { |*, flags| flags.include?("CONTENTS") }.map do |name, size, offset, _|
      [name, bytes.byteslice(offset.hex, size.hex)]
    end.to_h
  end
end

# Where the library `ours` first differs from `theirs`: the first section
# whose bytes differ, or its headers.
def library_difference(ours, theirs)
  mine = library_sections(ours)
  other = library_sections(theirs)
  return "its list of sections" unless mine.keys == other.keys

  name = mine.keys.find { |section| mine[section] != other[section] }
  name ? "section #{name}" : "its headers, outside every section"
end

LIBRARY = /\.(so|bundle|dll)\z/.freeze

# The first difference between the tar entries `ours` and `theirs`, named
# by `prefix` and the entry's name, looking into the gem's data.tar.gz and
# metadata.gz and into each library; nil where they are the same.
def first_entry_difference(ours, theirs, prefix = "")
  return "#{prefix}its list of members: #{ours.keys.inspect}, not #{theirs.keys.inspect}" if ours.keys != theirs.keys

  ours.each do |name, (mode, time, contents)|
    other_mode, other_time, other_contents = theirs.fetch(name)
    if mode != other_mode
      return "#{prefix}#{name}: mode #{format('%o', mode & 0o7777)}, not #{format('%o', other_mode & 0o7777)}"
    end
    return "#{prefix}#{name}: time #{time}, not #{other_time}" if time != other_time
    next if contents == other_contents

    case name
    when "data.tar.gz"
      inner = first_entry_difference(tar_entries(Zlib.gunzip(contents)), tar_entries(Zlib.gunzip(other_contents)),
                                     "#{prefix}data.tar.gz: ")
      return inner || "#{prefix}data.tar.gz: its compression"
    when "metadata.gz"
      line = Zlib.gunzip(contents).lines.zip(Zlib.gunzip(other_contents).lines).find { |a, b| a != b }
      return "#{prefix}metadata.gz: #{line ? "#{line[0].inspect}, not #{line[1].inspect}" : 'its compression'}"
    when LIBRARY
      return "#{prefix}#{name}: #{library_difference(contents, other_contents)}"
    else
      return "#{prefix}#{name}"
    end
  end
  nil
end

# Where the gem `ours` first differs from `theirs`, or nil.
def gem_difference(ours, theirs)
  mine = File.binread(ours)
  other = File.binread(theirs)
  mine == other ? nil : first_entry_difference(tar_entries(mine), tar_entries(other)) || "its archive's headers"
end

# The gems the folder `folder` lists in its SHA256SUMS, or else all its
# gems of this project.
def gems_in(folder)
  names = read_sums(folder).keys
  names = Dir[File.join(folder, "#{GEM_SPEC.name}-*.gem")].map { |file| File.basename(file) }.sort if names.empty?
  raise "#{folder} holds no gems of #{GEM_SPEC.name} to compare" if names.empty?

  names.map { |name| File.join(folder, name) }
end

# The gem tasks that build `gems`: the source gem's, and those of the
# precompiled gems' platforms.
def tasks_building(gems)
  names = gems.map { |file| File.basename(file) }
  platforms = (names - [GEM_SPEC.file_name]).map do |name|
    platform(name.delete_prefix("#{GEM_SPEC.full_name}-").delete_suffix(".gem"))
  end
  [("gem" if names.include?(GEM_SPEC.file_name)), ("gem:windows" if platforms.any?(&:windows?)),
   ("gem:linux" if platforms.any?(&:linux?))].compact
end

# Rebuilds `gems` from a fresh clone of the commit checked out here, in
# another folder, under another umask and time zone, with the interpreters
# and build roots of the cache but every library compiled anew, and compares
# each gem, and the build record where `gems` has one. Fails naming every
# gem that differs and where it first does.
def reproduce_gems(gems)
  raise "#{ROOT} has uncommitted changes: the gems to compare are of a commit" if uncommitted_changes?

  record = build_record_file(File.dirname(gems.first))
  built_from = File.exist?(record) && YAML.safe_load(File.read(record))["commit"]
  if built_from && built_from != commit_id
    raise "#{File.dirname(gems.first)} holds the gems of commit #{built_from}, not of the one checked out here: " \
          "git checkout #{built_from}, and run this again"
  end

  Dir.mktmpdir("corsivet-rebuild-") do |scratch|
    copy = File.join(scratch, "another", "checkout")
    sh "git", "clone", "--quiet", "--no-checkout", ROOT, copy
    sh "git", "-C", copy, "checkout", "--quiet", "--detach", commit_id
    rebuild = tasks_building(gems)
    umask = File.umask(0o077)
    begin
      with_environment("TZ" => "Pacific/Kiritimati") { sh "rake", *rebuild, chdir: copy }
    ensure
      File.umask(umask)
    end
    compare_gems(gems, File.join(copy, "pkg"))
  end
end

# Compares each of `gems` with the gem of its name in `folder`, and the
# build record beside them with the one there.
def compare_gems(gems, folder)
  faults = gems.map do |file|
    theirs = File.join(folder, File.basename(file))
    next "#{File.basename(file)}: not rebuilt" unless File.exist?(theirs)

    difference = gem_difference(file, theirs)
    puts "#{File.basename(file)}: #{difference ? 'differs' : 'the same'}"
    "#{File.basename(file)}: #{difference}" if difference
  end.compact
  record = build_record_file(File.dirname(gems.first))
  rebuilt_record = build_record_file(folder)
  if File.exist?(record) && File.read(record) != File.read(rebuilt_record)
    puts "What built them differs:", *(File.readlines(record) - File.readlines(rebuilt_record)).map { |line| "  #{line}" }
    puts "and here:", *(File.readlines(rebuilt_record) - File.readlines(record)).map { |line| "  #{line}" }
  end
  raise "The rebuild differs:\n  #{faults.join("\n  ")}" unless faults.empty?

  puts "Every gem rebuilt byte for byte: #{gems.map { |file| File.basename(file) }.join(', ')}"
end
