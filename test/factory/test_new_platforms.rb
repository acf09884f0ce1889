# A new platform, rehearsed on paper: a copy of the table with three rows
# none of which is built (32-bit x86 Linux in the Debian 11 root, riscv64
# Linux in the Debian 13 root with a newer glibc floor, and Windows on
# 32-bit x86), and all the factory derives from them. This is what the
# checklist for adding a platform (docs/development.md) asks of a row.
require_relative "helper"

class NewPlatformsTest < Minitest::Test
  include Rehearsal

  PAPER_ROWS = {
    "x86-linux-gnu" => {
      "gnu" => "i686-linux-gnu", "arch" => "i686-linux", "c_library" => "glibc", "floor" => "2.17",
      "machine" => ["Intel 80386"], "root" => "bullseye",
      "root_packages" => ["g++-i686-linux-gnu", "zlib1g-dev:i386", "libyaml-dev:i386"],
      "recipe" => "ruby_archive.sh", "library_cxx" => "i686-linux-gnu-g++", "binutils" => "i686-linux-gnu-",
      "runs" => "native", "build_minutes" => 2,
      "hosted" => { "runner" => "ubuntu-24.04", "image" => "i386/ruby:RUBY-slim", "docker_platform" => "linux/386" }
    },
    "riscv64-linux-gnu" => {
      "gnu" => "riscv64-linux-gnu", "arch" => "riscv64-linux", "c_library" => "glibc", "floor" => "2.27",
      "machine" => ["RISC-V"], "root" => "trixie",
      "root_packages" => ["g++-riscv64-linux-gnu", "zlib1g-dev:riscv64", "libyaml-dev:riscv64"],
      "recipe" => "ruby_archive.sh", "library_cxx" => "riscv64-linux-gnu-g++", "binutils" => "riscv64-linux-gnu-",
      "runs" => "qemu-riscv64", "qemu_cpu" => "rv64", "build_minutes" => 3
    },
    "x86-mingw-ucrt" => {
      "gnu" => "i686-w64-mingw32", "arch" => "x86-mingw-ucrt", "c_library" => "ucrt", "machine" => ["pei-i386"],
      "root" => "trixie", "root_packages" => ["g++-mingw-w64-i686-ucrt64"], "recipe" => "ruby_ucrt.sh",
      "ruby_cc" => "i686-w64-mingw32ucrt-gcc", "library_cxx" => "i686-w64-mingw32ucrt-g++",
      "binutils" => "i686-w64-mingw32ucrt-", "runs" => "wine", "releases" => ["3.4.8", "4.0.0"], "build_minutes" => 6,
      "hosted" => { "runner" => "windows-2022" }
    },
  }.freeze

  # What the factory derives from the table with the paper rows, each fact
  # by the code the tasks and lanes run; no archive is read.
  FACTS = <<~'RUBY'.freeze
    def ruby_archive(name) = name
    {
      "homes" => (BUILD_ROOTS.values + CACHED_TOOLCHAINS + CACHED_RUBIES).map { |entry| [entry.name, File.basename(entry.home)] }.to_h,
      "rows" => PLATFORMS.values.map { |row|
        [row.name, { "root" => row.root && row.root.name, "requirement" => row.gem_requirement,
                     "musl" => row.sibling("musl") && row.sibling("musl").name,
                     "packer" => row.root && packing_ruby(row.root) && packing_ruby(row.root).name,
                     "recipe" => row.rubies.last.recipe_arguments }] }.to_h,
      "lanes" => lane_rubies.transform_values { |rubies| rubies.map { |ruby| "#{ruby.platform} #{ruby.short_version}" } },
      "lane_roots" => lane_rubies.fetch("test:linux_ruby").group_by(&:root).keys.map(&:name),
      "plan" => plan_lines,
      "descs" => Rake::Task.tasks.select(&:comment).map { |task| [task.name, task.comment] }.to_h,
      "matrices" => workflow_matrices,
      "gem_index_root" => GEM_INDEX_ROOT.name,
    }
  RUBY

  def paper_table
    table = table_copy
    PAPER_ROWS.each { |name, row| table.fetch("platforms")[name] = { "releases" => table.fetch("precompiled") }.merge(row) }
    table
  end

  def facts
    @@facts ||= [derived_from(table_copy, FACTS), derived_from(paper_table, FACTS)]
  end

  def test_every_name_is_derived_and_the_others_keep_theirs
    before, after = facts
    added = after.fetch("homes").keys - before.fetch("homes").keys
    assert_equal %w[x86-linux-gnu riscv64-linux-gnu x86-mingw-ucrt].flat_map { |name|
      PAPER_ROWS.fetch(name).fetch("releases", TABLE.fetch("precompiled")).map { |release| "Ruby #{release[/\A\d+\.\d+/]}.0 for #{name}" }
    }.sort, (added - after.fetch("homes").keys.grep(/build root/)).sort
    added.grep(/\ARuby/).each { |name| assert_match(/\Aruby-\d+\.\d+\.0-#{name[/for (\S+)/, 1]}-\h{12}\z/, after.fetch("homes")[name]) }
    unchanged = before.fetch("homes").reject { |name, _| name.include?("build root") }
    assert_equal unchanged, after.fetch("homes").slice(*unchanged.keys), "the other Rubies and toolchains keep their names"
  end

  def test_each_row_has_its_root_floor_and_ranges
    rows = facts.last.fetch("rows")
    assert_equal "the bullseye build root (Debian 11)", rows.fetch("x86-linux-gnu").fetch("root")
    assert_equal "the trixie build root (Debian 13)", rows.fetch("riscv64-linux-gnu").fetch("root")
    assert_equal [">= 3.2", "< 4.1.dev"], rows.fetch("x86-linux-gnu").fetch("requirement")
    assert_equal [">= 3.4", "< 4.1.dev"], rows.fetch("x86-mingw-ucrt").fetch("requirement")
    assert_nil rows.fetch("x86-linux-gnu").fetch("musl"), "a CPU without a musl row"
    assert_equal "x86_64-linux-musl", rows.fetch("x86_64-linux-gnu").fetch("musl")
    assert_equal "Ruby 3.2.0 for x86_64-linux-gnu", rows.fetch("x86-linux-gnu").fetch("packer"),
                 "the Debian 11 root packs with the first Ruby built for it"
    assert_nil rows.fetch("riscv64-linux-gnu").fetch("packer"), "the Debian 13 root packs with its own"
    # The recipe's arguments after the archive: host, base Ruby, binutils.
    assert_equal ["riscv64-linux-gnu", "riscv64-linux-gnu-"], rows.fetch("riscv64-linux-gnu").fetch("recipe").values_at(1, 3)
    riscv = TABLE.fetch("platforms").fetch("x86_64-linux-gnu").merge(PAPER_ROWS.fetch("riscv64-linux-gnu"))
    needs_2_27 = { "format" => "elf", "exports" => ["Init_Corsivet"], "needs" => ["libc.so.6"],
                   "versions" => ["GLIBC_2.27"], "header" => "  Machine:                           RISC-V",
                   "stripped" => true, "searches" => nil }
    assert_equal [], table_faults(needs_2_27, riscv).first, "riscv64's own floor"
    assert_equal ["needs GLIBC_2.27, newer than GLIBC_2.17"],
                 table_faults(needs_2_27, riscv.merge("floor" => "2.17")).first
  end

  # No lane skips a paper row: each runs where its kind runs, the Linux
  # lanes in each root that has Linux Rubies.
  def test_the_lanes_take_every_row
    lanes = facts.last.fetch("lanes")
    assert_includes lanes.fetch("test:linux_ruby"), "x86-linux-gnu 3.2"
    assert_includes lanes.fetch("test:linux_ruby"), "riscv64-linux-gnu 4.0"
    assert_includes lanes.fetch("test:windows_ruby"), "x86-mingw-ucrt 3.4"
    PAPER_ROWS.each_key { |name| assert_includes lanes.fetch("test:gem_index").join(" "), name }
    assert_equal ["the bullseye build root (Debian 11)", "the trixie build root (Debian 13)"],
                 facts.last.fetch("lane_roots")
    assert_equal "the trixie build root (Debian 13)", facts.last.fetch("gem_index_root")
    plan = facts.last.fetch("plan").join("\n")
    PAPER_ROWS.each_key { |name| assert_match(/^  built   ruby-4\.0\.0-#{name}-\h+ /, plan) }
    assert_match(/^  test:linux_ruby .*riscv64-linux-gnu 3\.2, 3\.3, 3\.4, 4\.0/, plan)
  end

  # Each task that names platforms or roots names the new ones.
  def test_the_tasks_say_what_they_run
    descs = facts.last.fetch("descs")
    %w[x86-linux-gnu riscv64-linux-gnu].each do |name|
      assert_includes descs.fetch("gem:linux"), name
      assert_includes descs.fetch("test:linux_ruby"), name
    end
    assert_includes descs.fetch("test:linux_ruby"), "the trixie build root (Debian 13)"
    assert_includes descs.fetch("rubies:windows"), "x86-mingw-ucrt"
    assert_equal facts.first.fetch("descs").keys.sort, descs.keys.sort, "no described task more or less"
  end

  # The hosted workflow installs the gems of the rows that name where, with
  # the fields its jobs read (test_workflow.rb checks those against the
  # jobs).
  def test_the_workflow_installs_each_hosted_row
    runs = facts.last.fetch("matrices")
    assert_includes runs.fetch("containers").fetch("include"),
                    { "platform" => "x86-linux-gnu", "runner" => "ubuntu-24.04", "image" => "i386/ruby:4.0-slim",
                      "ruby" => "4.0", "docker_platform" => "linux/386" }
    assert_equal %w[3.4 4.0], runs.fetch("rubies").fetch("include").select { |run| run["platform"] == "x86-mingw-ucrt" }
                                 .map { |run| run["ruby"] }
    assert_empty runs.values.flat_map { |matrix| matrix.fetch("include") }.select { |run| run["platform"] == "riscv64-linux-gnu" },
                 "a row with no hosted runner"
  end

  # A precompiled gem holds exactly the source gem's files and a library
  # per Ruby, and admits exactly those Rubies: checked on gems made on the
  # spot, as every gem built is.
  def test_a_precompiled_gem_holds_its_files_and_range
    row = PLATFORMS.values.find { |candidate| candidate.precompiled? && candidate.minors.size > 1 }
    libraries = row.minors.map { |minor| "lib/#{minor}/Corsivet.so" }
    {
      "as built" => [libraries, row.gem_requirement, row.name, nil],
      "a library missing" => [libraries.drop(1), row.gem_requirement, row.name, /holds the libraries/],
      "a wider range" => [libraries, [">= 3.0", "< 4.1.dev"], row.name, /requires Ruby/],
      "another platform" => [libraries, row.gem_requirement, "x86-linux", /is for x86-linux/],
    }.each do |kind, (held, requirement, platform_name, fault)|
      Dir.mktmpdir("corsivet-gem-") do |folder|
        file = Dir.chdir(folder) do
          (GEM_SPEC.files + held).each do |name|
            FileUtils.mkdir_p(File.dirname(name))
            File.write(name, name)
          end
          gemspec = GEM_SPEC.dup
          gemspec.files = GEM_SPEC.files + held
          gemspec.extensions = []
          gemspec.platform = platform_name
          gemspec.required_ruby_version = requirement
          File.join(folder, Gem::DefaultUserInteraction.use_ui(Gem::SilentUI.new) { Gem::Package.build(gemspec) })
        end
        if fault
          assert_match fault, assert_raises(RuntimeError, kind) { check_precompiled_gem(file, row) }.message, kind
        else
          assert_output(/#{row.name}\.gem: lib/) { check_precompiled_gem(file, row) }
        end
      end
    end
  end
end
