# A release: what a tag must agree with before its gems are published
# (`rake release:check`), the CHANGELOG's section of a version (the GitHub
# release's notes), and the README's lists of Rubies, which must be the
# table's. docs/releasing.md is the maintainer's checklist.

README_FILE = File.join(ROOT, "README.md")
CHANGELOG_FILE = File.join(ROOT, "CHANGELOG.md")

# "3.2, 3.3, 3.4 and 4.0".
def spoken_list(items)
  items.size < 2 ? items.join : "#{items[0..-2].join(', ')} and #{items.last}"
end

# The faults of the README: each row of its table of gems that names a
# precompiled gem must list the minor versions of that gem's row and the
# oldest C library it loads with, and a quoted refusal must quote a
# requirement that a Linux gem has.
def readme_faults(readme = File.read(README_FILE), platforms = PLATFORMS.values)
  rows = readme.lines.grep(/\A\|/)
  precompiled = platforms.select(&:precompiled?)
  faults = precompiled.map do |row|
    line = rows.find { |candidate| candidate.include?("`#{GEM_SPEC.name}-#{GEM_SPEC.version}-#{row.name}.gem`") }
    next "README.md has no row for #{row.name}'s gem" unless line

    listed = line.split("|")[1][/\d+\.\d+(?:(?:, | and )\d+\.\d+)*/]
    expected = spoken_list(row.minors)
    next "README.md's row for #{row.name} lists Ruby #{listed}, not #{expected}" unless listed == expected

    floor = TABLE.fetch("platforms").fetch(row.name)["floor"]
    "README.md's row for #{row.name} does not say #{row.c_library} #{floor} or later" if
      floor && !line.include?("#{row.c_library} #{floor} or later")
  end
  lower_bounds = precompiled.select(&:linux?).map { |row| row.gem_requirement.first }
  quoted = readme.scan(/requires Ruby version (>= \d+\.\d+)/).flatten.uniq - lower_bounds
  faults += quoted.map { |bound| "README.md quotes a gem requiring Ruby #{bound}, which no Linux gem requires" }
  faults.compact
end

# The CHANGELOG's section for `version`: its date (nil for an undated
# heading) and its text. A release's heading is "## VERSION - YYYY-MM-DD".
# Nil where there is no section.
def changelog_section(changelog, version)
  lines = changelog.lines
  start = lines.index { |line| line =~ /\A## #{Regexp.escape(version)}(?: - \d{4}-\d\d-\d\d)?\s*\z/ } or return nil
  length = lines.drop(start + 1).index { |line| line.start_with?("## ") } || lines.size
  [lines[start][/\d{4}-\d\d-\d\d/], lines[start + 1, length].join.strip]
end

# The tag of the commit checked out: TAG, or the v* tag git has at HEAD.
def release_tag
  ENV["TAG"] || git_says("tag", "--points-at", "HEAD").to_s.split.grep(/\Av/).first
end

# Each reason, a line apiece, not to publish the gems of `folder` as the
# release `tag` of the commit `commit`: the tag against the gemspec's
# `version`, the CHANGELOG's dated section, the gems against SHA256SUMS
# and the build record's commit, and uncommitted changes (`dirty`). A
# folder with no gems is left to be checked where they are. A dry run, on
# every test run, takes an untagged commit as tagged with its version, and
# an undated section as one the release will date.
def release_refusals(tag:, version:, changelog:, folder:, commit:, dirty:, dry: false)
  tag ||= "v#{version}" if dry
  section = changelog_section(changelog, version)
  refusals = []
  if tag.nil?
    refusals << "no tag: give TAG=v#{version}, or run at a commit tagged so"
  elsif tag != "v#{version}"
    refusals << "the tag #{tag} is not v#{version}, the gemspec's version"
  end
  refusals << "CHANGELOG.md has no section \"## #{version} - YYYY-MM-DD\"" unless section && (section.first || dry)
  refusals << "the tree has uncommitted changes: a release is of a commit" if dirty
  refusals + gem_folder_refusals(folder, commit)
end

# The gems of `folder` against its SHA256SUMS, and its build record's
# commit against `commit`.
def gem_folder_refusals(folder, commit)
  present = Dir[File.join(folder, "*.gem")].map { |file| File.basename(file) }.sort
  listed = read_sums(folder)
  return [] if present.empty? && listed.empty?

  record_file = build_record_file(folder)
  built_from = File.exist?(record_file) && YAML.safe_load(File.read(record_file))["commit"]
  [*(present - listed.keys).map { |name| "#{name} is in #{folder} but not in its #{SUMS_FILE}" },
   *(listed.keys - present).map { |name| "#{SUMS_FILE} lists #{name}, which #{folder} does not hold" },
   *(listed.keys & present).reject { |name| Digest::SHA256.file(File.join(folder, name)).hexdigest == listed[name] }
                           .map { |name| "#{name} is not the gem #{SUMS_FILE} lists: its SHA-256 differs" },
   *("#{record_file} is missing" unless built_from),
   *(if built_from && built_from != commit
       "#{record_file} names commit #{built_from}, not #{commit}, the one checked out"
     end)]
end

# What the table makes of a release, with no build: each precompiled gem's
# requirement, the Rubies of each lane, the hosted workflow's matrices, the
# README's faults, and the gem each Ruby of the gem index lane picks, and a
# Ruby of each precompiled row's minor versions just outside its range.
def release_day_facts
  precompiled = PLATFORMS.values.select(&:precompiled?)
  beyond = precompiled.flat_map do |row|
    oldest = row.minors.first.split(".").map(&:to_i)
    [[row, row.minors.last.succ], *([[row, "#{oldest[0]}.#{oldest[1] - 1}"]] if oldest[1] > 0)]
  end
  picked = lane_rubies.fetch("test:gem_index").map { |ruby| [ruby.platform, ruby.short_version] } + beyond
  {
    "requirements" => precompiled.map { |row| [row.name, row.gem_requirement] }.to_h,
    "lanes" => lane_rubies.transform_values { |rubies| rubies.map { |ruby| "#{ruby.platform} #{ruby.short_version}" } },
    "matrices" => workflow_matrices,
    "readme" => readme_faults,
    "picks" => picked.map { |row, minor| ["#{row.name} #{minor}", gem_picked(row, minor)] }.to_h,
  }
end
