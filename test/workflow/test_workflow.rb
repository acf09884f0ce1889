# The hosted CI workflow cannot be run here, so what it names is checked:
# every rake task a step runs must be one `rake -T` lists, every file of
# the repository a step names must be there, and the Ruby releases it names
# must be the platform table's. Run with the workflow's path.
require "minitest/autorun"
require "open3"
require "yaml"

class WorkflowTest < Minitest::Test
  WORKFLOW = ARGV.shift
  ROOT = File.expand_path("../..", __dir__)

  TABLE = YAML.safe_load(File.read(File.join(ROOT, "factory", "platforms.yml")), aliases: true)

  def jobs
    YAML.load_file(WORKFLOW).fetch("jobs")
  end

  def scripts
    jobs.values.flat_map { |job| job.fetch("steps") }.flat_map do |step|
      [step["run"], *step.fetch("with", {}).values].compact.map(&:to_s)
    end
  end

  def listed_tasks
    output, status = Open3.capture2e("rake", "-T", chdir: ROOT)
    assert status.success?, output
    output.scan(/^rake (\S+)/).flatten
  end

  def test_steps_name_only_listed_rake_tasks
    named = scripts.flat_map { |script| script.scan(/\brake((?:\s+[\w:]+(?=\s|\z))+)/).flatten.flat_map(&:split) }
    assert_empty named.uniq - listed_tasks
  end

  # Paths that start with one of the repository's own top-level folders or
  # name one of its top-level files, globs among them, must match a file.
  def test_steps_name_only_files_that_exist
    tracked, status = Open3.capture2("git", "ls-files", chdir: ROOT)
    assert status.success?
    tracked = tracked.split("\n")
    folders = tracked.grep(%r{/}).map { |file| file[%r{\A[^/]+}] }.uniq
    top_files = tracked.reject { |file| file.include?("/") }
    pattern = %r{(?<![\w./$-])(?:(?:#{Regexp.union(folders).source})/[\w.*/-]+|(?:#{Regexp.union(top_files).source})(?![\w./-]))}
    named = scripts.flat_map { |script| script.scan(pattern) }.uniq
    refute_empty named, "the workflow names no file of the repository: the pattern has gone stale"
    assert_empty named.reject { |path| tracked.any? { |file| File.fnmatch?(path, file) } }
  end

  # A release a step names is one the table has, and every job that
  # installs the precompiled gems tries each minor version they hold: of
  # each platform its matrix names, that platform's.
  def test_releases_are_the_tables
    named = scripts.join("\n").scan(/(?<![\w.])\d+\.\d+\.\d+(?:-p\d+)?(?![\w.])/).uniq
    assert_empty named - TABLE.fetch("releases").keys
    minors = ->(releases) { releases.map { |release| release[/\A\d+\.\d+/] } }
    tried = jobs.select { |_, job| job["needs"] == "native-gems" }.flat_map do |name, job|
      matrix = job.dig("strategy", "matrix") || {}
      rows = [*matrix["ruby"]].map { |ruby| { "ruby" => ruby } } + [*matrix["include"]]
      rows.group_by { |row| row["platform"] }.map do |platform, of_platform|
        [name, platform, of_platform.map { |row| row["ruby"] }.grep(/\A\d+\.\d+\z/).uniq.sort]
      end
    end
    tried.reject! { |_, _, rubies| rubies.empty? }
    tried.each do |name, platform, rubies|
      releases = platform ? TABLE.fetch("platforms").fetch(platform).fetch("releases") : TABLE.fetch("precompiled")
      assert_equal minors[releases], rubies, [name, platform].compact.join(", ")
    end
    refute_empty tried
  end
end
