# A release (factory/release.rb; docs/releasing.md is the checklist): the
# check a tag's gems must pass before they are published, the notes of the
# GitHub release, and what the table implies, with no build.

namespace :release do
  desc "Refuse a release whose tag (TAG=, or HEAD's v* tag), CHANGELOG, pkg/ or tree disagree; DRY=1: the check " \
       "of every test run, which takes an untagged commit as tagged with the gemspec's version"
  task :check do
    refusals = release_refusals(tag: release_tag, version: GEM_SPEC.version.to_s, changelog: File.read(CHANGELOG_FILE),
                                folder: gems_folder, commit: commit_id, dirty: uncommitted_changes?,
                                dry: ENV.key?("DRY"))
    abort refusals.map { |refusal| "release:check: #{refusal}" }.join("\n") unless refusals.empty?

    puts "release:check: #{release_tag || "v#{GEM_SPEC.version} (dry run)"} may be published" \
         "#{", with #{read_sums(gems_folder).size} gems" unless read_sums(gems_folder).empty?}"
  end

  desc "Print the CHANGELOG's section of the gemspec's version: the GitHub release's notes"
  task :notes do
    section = changelog_section(File.read(CHANGELOG_FILE), GEM_SPEC.version.to_s)
    abort "CHANGELOG.md has no section for #{GEM_SPEC.version}" unless section
    puts section.last
  end
end

desc "Print every cache entry the platform table implies (made, seeded or built) and each lane's Rubies, with no build"
task :plan do
  puts plan_lines
end

namespace :test do
  Rake::TestTask.new(:release) do |t|
    t.description = "Rehearse a release with no build: a Ruby release added to and one dropped from a copy of the " \
                    "table, the README's lists, the release check's refusals"
    t.test_files = [File.join(ROOT, "test", "factory", "test_release.rb")]
  end
end
