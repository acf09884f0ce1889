# The hosted workflows cannot be run here, so what they name is checked:
# every rake task a step runs must be one `rake -T` lists, every file of
# the repository a step names must be there, every matrix of the gems'
# jobs must be one the platform table derives, with the fields the job
# reads, and the release must publish only after every build and test, with
# the least permissions and no secret. Run with the workflows' paths.
require_relative "../factory/helper"
require "open3"
require "yaml"

class WorkflowTest < Minitest::Test
  WORKFLOWS = ARGV.shift(ARGV.size).map { |path| [File.basename(path), YAML.load_file(path)] }.to_h
  GEMS_WORKFLOW = "./.github/workflows/gems.yml".freeze

  def jobs
    WORKFLOWS.values.flat_map { |workflow| workflow.fetch("jobs").to_a }
  end

  def steps
    jobs.flat_map { |_, job| job.fetch("steps", []) }
  end

  def scripts
    steps.flat_map { |step| [step["run"], *step.fetch("with", {}).values].compact.map(&:to_s) }
  end

  def listed_tasks
    output, status = Open3.capture2e("rake", "-T", chdir: ROOT)
    assert status.success?, output
    output.scan(/^rake (\S+)/).flatten
  end

  def test_steps_name_only_listed_rake_tasks
    named = scripts.flat_map { |script| script.scan(/\brake((?:\s+[\w:]+(?=\s|\z))+)/).flatten.flat_map(&:split) }
    refute_empty named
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
    refute_empty named, "the workflows name no file of the repository: the pattern has gone stale"
    assert_empty named.reject { |path| tracked.any? { |file| File.fnmatch?(path, file) } }
  end

  # No workflow names a release: the gems' matrices come from the table,
  # each one a matrix factory/hosted.rb derives, and each job reads only
  # the fields every run of its matrix has.
  def test_matrices_are_the_tables
    named = YAML.dump(WORKFLOWS).scan(/(?<![\w.])\d+\.\d+\.\d+(?:-p\d+)?(?![\w.])/)
    assert_empty named & TABLE.fetch("releases").keys
    matrices = workflow_matrices
    gems = WORKFLOWS.fetch("gems.yml").fetch("jobs")
    outputs = gems.fetch("matrices").fetch("outputs")
    assert_equal matrices.keys.sort, outputs.keys.sort
    from_table = gems.select { |_, job| job.dig("strategy", "matrix") }
    refute_empty from_table
    from_table.each do |name, job|
      output = job.dig("strategy", "matrix")[/\A\$\{\{ fromJSON\(needs\.matrices\.outputs\.(\w+)\) \}\}\z/, 1]
      assert output, "#{name}'s matrix is not one of the matrices job's"
      runs = matrices.fetch(output).fetch("include")
      refute_empty runs, output
      read = YAML.dump(job).scan(/\bmatrix\.(\w+)/).flatten.uniq
      runs.each { |run| assert_empty read - run.keys, "#{name} reads fields its matrix lacks" }
    end
  end

  # CI and a release build and test the gems by the one workflow.
  def test_ci_and_release_call_the_gems_workflow
    %w[ci.yml release.yml].each do |file|
      assert_includes WORKFLOWS.fetch(file).fetch("jobs").values.map { |job| job["uses"] }, GEMS_WORKFLOW, file
    end
  end

  # The release checks first, then builds and tests every gem, and only
  # then publishes, in its protected environment; only that job may write
  # or take an OIDC token.
  def test_release_publishes_last_with_the_least_permissions
    release = WORKFLOWS.fetch("release.yml").fetch("jobs")
    assert_equal({ "push" => { "tags" => ["v*"] } }, WORKFLOWS.fetch("release.yml")[true] ||
                                                    WORKFLOWS.fetch("release.yml")["on"])
    assert_match(/\brake release:check\b/, release.fetch("check").fetch("steps").map { |step| step["run"] }.join)
    assert_equal "check", release.fetch("gems").fetch("needs")
    publish = release.fetch("publish")
    assert_equal %w[check gems], publish.fetch("needs").sort
    assert_equal "release", publish.fetch("environment")
    assert_equal({ "contents" => "write", "id-token" => "write", "attestations" => "write" },
                 publish.fetch("permissions"))
    WORKFLOWS.each do |file, workflow|
      assert_equal({ "contents" => "read" }, workflow.fetch("permissions"), file)
      workflow.fetch("jobs").each do |name, job|
        next if file == "release.yml" && name == "publish"

        assert_nil job["permissions"], "#{file}: #{name} asks for more than reading"
      end
    end
  end

  # Every action is pinned by a commit, and nothing reads a secret.
  def test_actions_are_pinned_and_no_secret_is_used
    actions = steps.map { |step| step["uses"] }.compact
    refute_empty actions
    assert_empty actions.reject { |action| action.match?(%r{\A[\w-]+/[\w-]+@\h{40}\z}) }
    texts = WORKFLOWS.keys.map { |file| File.read(File.join(ROOT, ".github", "workflows", file)) }
    assert_empty texts.grep(/\bsecrets\./)
  end
end
