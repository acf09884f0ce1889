# A release with no build: the day a Ruby comes out, rehearsed on copies of
# the platform table, one with a made-up release added and one with the
# oldest dropped, each loaded by the Rakefile anew; the README's lists; the
# release check's refusals; and the faults the factory refuses to build on.
require_relative "helper"

class ReleaseTest < Minitest::Test
  include Rehearsal
  LINUX_GEMS = PLATFORMS.values.select { |row| row.precompiled? && row.linux? }.map(&:name)
  # The rows that take every release of `precompiled`.
  FOLLOWING = PLATFORMS.values.select { |row| row.releases == TABLE.fetch("precompiled") }.map(&:name)

  def rubies_of(matrices, platform)
    matrices.values.flat_map { |matrix| matrix.fetch("include") }.select { |run| run["platform"] == platform }
            .map { |run| run.fetch("ruby") }
  end

  def test_an_unchanged_copy_derives_what_the_table_does
    assert_equal JSON.parse(JSON.generate(release_day_facts)), derived_from(table_copy, "release_day_facts")
  end

  def test_a_new_release_is_one_line
    table = table_copy
    table.fetch("releases")["4.1.0"] = "0" * 64
    table.fetch("precompiled") << "4.1.0"
    facts = derived_from(table, "release_day_facts")
    FOLLOWING.each do |name|
      assert_equal [">= 3.2", "< 4.2.dev"], facts.fetch("requirements").fetch(name), name
      assert_equal "#{GEM_SPEC.full_name}-#{name}", facts.fetch("picks").fetch("#{name} 4.1"), name
      assert_equal GEM_SPEC.full_name, facts.fetch("picks").fetch("#{name} 4.2"), name
      assert_includes facts.fetch("lanes").fetch("test:gem_index"), "#{name} 4.1"
      hosted = PLATFORMS.fetch(name).hosted
      per_release = hosted && hosted.fetch("image", "RUBY").include?("RUBY")
      assert_includes rubies_of(facts.fetch("matrices"), name), "4.1", name if per_release
    end
    assert_equal [">= 3.4", "< 4.1.dev"], facts.fetch("requirements").fetch("aarch64-mingw-ucrt"), "a row of its own"
    assert_equal LINUX_GEMS.map { |name| "#{name} 4.1" }, facts.fetch("lanes").fetch("test:linux_ruby").grep(/ 4\.1\z/)
    assert_includes facts.fetch("matrices").fetch("containers").fetch("include").map { |run| run["image"] },
                    "ruby:4.1-slim"
    stale = FOLLOWING.map do |name|
      "README.md's row for #{name} lists Ruby 3.2, 3.3, 3.4 and 4.0, not 3.2, 3.3, 3.4, 4.0 and 4.1"
    end
    assert_equal stale.sort, facts.fetch("readme").sort
  end

  def test_dropping_the_oldest_release_is_one_line
    table = table_copy
    table.fetch("releases").delete("3.2.9")
    table.fetch("precompiled").delete("3.2.9")
    facts = derived_from(table, "release_day_facts")
    FOLLOWING.each do |name|
      assert_equal [">= 3.3", "< 4.1.dev"], facts.fetch("requirements").fetch(name), name
      assert_equal GEM_SPEC.full_name, facts.fetch("picks").fetch("#{name} 3.2"), name
      refute_includes rubies_of(facts.fetch("matrices"), name), "3.2", name
    end
    assert_empty facts.fetch("lanes").values.flatten.grep(/ 3\.2\z/)
    assert_includes facts.fetch("readme"), "README.md quotes a gem requiring Ruby >= 3.2, which no Linux gem requires"
    assert_equal FOLLOWING.size + 1, facts.fetch("readme").size
  end

  def test_the_readme_lists_the_tables_rubies
    assert_empty readme_faults
    stale = File.readlines(README_FILE).map do |line|
      line.include?("-x64-mingw-ucrt.gem`") ? line.sub(/\d+\.\d+(?:(?:, | and )\d+\.\d+)*/, "3.3") : line
    end
    assert_equal ["README.md's row for x64-mingw-ucrt lists Ruby 3.3, not 3.2, 3.3, 3.4 and 4.0"],
                 readme_faults(stale.join)
    floor = File.read(README_FILE).sub("glibc 2.17 or later (RHEL 7", "glibc 2.28 or later (RHEL 8")
    assert_equal ["README.md's row for x86_64-linux-gnu does not say glibc 2.17 or later"], readme_faults(floor)
  end

  # A row's release missing from the archives, and a row that skips a minor
  # version, which its gem's requirement would admit with no library.
  def test_the_factory_refuses_a_table_with_a_gap_or_an_unknown_release
    row = PLATFORMS.fetch("x64-mingw-ucrt")
    gap = row.dup.tap { |copy| copy.releases = row.releases - ["3.3.10"] }
    unknown = row.dup.tap { |copy| copy.releases = row.releases + ["4.1.0"] }
    assert_equal [], platform_table_faults([row])
    assert_equal ["x64-mingw-ucrt: its releases go from 3.2 to 3.4, so its gem would admit the Rubies between with " \
                  "no library"], platform_table_faults([gap])
    assert_equal ["x64-mingw-ucrt: 4.1.0 not among the releases"], platform_table_faults([unknown])
    new_major = row.dup.tap { |copy| copy.releases = %w[3.4.8 4.0.0] }
    assert_equal [], platform_table_faults([new_major]), "3.4 to 4.0: a new major"
  end

  # A Ruby to build whose archive is missing stops everything before
  # anything is seeded or built, in one line naming it and the folder.
  def test_a_missing_archive_stops_the_build_first
    interpreter = CachedRuby.new("4.1.0", PLATFORMS.fetch("x86_64-linux"))
    Dir.mktmpdir("corsivet-archives-") do |folder|
      with_environment("RUBY_ARCHIVES" => folder) do
        error = assert_raises(RuntimeError) { make_cache_entries([interpreter]) }
        assert_equal "ruby-4.1.0.tar.xz missing from #{folder} (RUBY_ARCHIVES): nothing was built", error.message
      end
    end
    refute interpreter.made?
    assert_nil @built
  end

  def run_builds(builds)
    @built = builds
  end

  # Each refusal of the release check, one line apiece, on a folder of gems
  # made on the spot.
  def test_the_release_check_refuses_each_disagreement
    Dir.mktmpdir("corsivet-release-") do |folder|
      %w[a b].each { |name| File.write(File.join(folder, "#{GEM_SPEC.name}-#{name}.gem"), name) }
      write_sums(folder, ["#{GEM_SPEC.name}-a.gem", "#{GEM_SPEC.name}-b.gem"])
      File.write(build_record_file(folder), { "commit" => "c0ffee" }.to_yaml)
      dated = "# Changelog\n\n## 1.2.0 - 2026-12-25\n\n- Ruby 4.1.\n\n## 1.1.0 - 2026-01-01\n\n- Older.\n"
      good = { tag: "v1.2.0", version: "1.2.0", changelog: dated, folder: folder, commit: "c0ffee", dirty: false }
      assert_equal [], release_refusals(**good)
      assert_equal ["2026-12-25", "- Ruby 4.1."], changelog_section(dated, "1.2.0")
      {
        { tag: "v1.1.0" } => "the tag v1.1.0 is not v1.2.0, the gemspec's version",
        { tag: nil } => "no tag: give TAG=v1.2.0, or run at a commit tagged so",
        { changelog: dated.sub(" - 2026-12-25", "") } => "CHANGELOG.md has no section \"## 1.2.0 - YYYY-MM-DD\"",
        { changelog: "# Changelog\n" } => "CHANGELOG.md has no section \"## 1.2.0 - YYYY-MM-DD\"",
        { dirty: true } => "the tree has uncommitted changes: a release is of a commit",
        { commit: "decade" } => "#{build_record_file(folder)} names commit c0ffee, not decade, the one checked out",
      }.each { |change, refusal| assert_equal [refusal], release_refusals(**good, **change), change.inspect }
      assert_equal [], release_refusals(**good, tag: nil, changelog: dated.sub(" - 2026-12-25", ""), dry: true),
                   "a dry run: untagged, undated"
      File.write(File.join(folder, "#{GEM_SPEC.name}-c.gem"), "c")
      File.write(File.join(folder, "#{GEM_SPEC.name}-a.gem"), "altered")
      File.delete(File.join(folder, "#{GEM_SPEC.name}-b.gem"))
      assert_equal ["#{GEM_SPEC.name}-c.gem is in #{folder} but not in its SHA256SUMS",
                    "SHA256SUMS lists #{GEM_SPEC.name}-b.gem, which #{folder} does not hold",
                    "#{GEM_SPEC.name}-a.gem is not the gem SHA256SUMS lists: its SHA-256 differs"],
                   release_refusals(**good)
    end
  end
end
