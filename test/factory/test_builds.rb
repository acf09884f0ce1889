# What orders the builds: the pool runs the head of the longest chain
# first and starts nothing after a failure; a Ruby built in a root is built
# by the Ruby its build needs.
require_relative "helper"
require "minitest/mock"
require "tempfile"

class BuildsTest < Minitest::Test
  Job = Struct.new(:name, :cost, :needs)

  # The jobs the pool started, in order, with one job at a time; each job
  # that `fails` names fails.
  def started(jobs, fails = [])
    log = Tempfile.new("corsivet-pool-")
    error = nil
    Etc.stub(:nprocessors, 1) do
      _, = capture_io do
        in_pool(jobs, needs: ->(job) { job.needs }, cost: ->(job) { job.cost }) do |job|
          File.write(log.path, "#{job.name}\n", mode: "a")
          raise "#{job.name} failed" if fails.include?(job.name)
        end
      rescue RuntimeError => e
        error = e.message
      end
    end
    [File.readlines(log.path, chomp: true), error]
  ensure
    log.close!
  end

  def test_the_pool_starts_the_longest_chain_first_and_nothing_after_a_failure
    base = Job.new("base", 1, [])
    jobs = [base, Job.new("on base", 1, [base]), Job.new("long", 3, []), Job.new("short", 1, [])]
    assert_equal [["long", "base", "on base", "short"], nil], started(jobs)
    assert_equal [["long"], "failed: long"], started(jobs, ["long"])
    assert_equal [["long", "base"], "failed: base"], started(jobs, ["base"])
  end

  # A cross build takes the same version built for the root's own system;
  # the others in a root of the archive recipe the first Ruby built there
  # (Ruby 3.4 and later need a newer base Ruby than Debian 11's); the first
  # itself, Windows Rubies of the UCRT recipe and a Ruby of no root take the
  # system's.
  def test_each_ruby_is_built_by_the_ruby_it_needs
    name = ->(interpreter) { interpreter && interpreter.name }
    bases = CACHED_RUBIES.map { |interpreter| [interpreter.name, name[interpreter.base_ruby]] }.to_h
    {
      "Ruby 3.4.0 for aarch64-linux-gnu" => "Ruby 3.4.0 for x86_64-linux-gnu",
      "Ruby 4.0.0 for x86_64-linux-musl" => "Ruby 4.0.0 for x86_64-linux-gnu",
      "Ruby 4.0.0 for x86_64-linux-gnu" => "Ruby 3.2.0 for x86_64-linux-gnu",
      "Ruby 3.2.0 for x86_64-linux-gnu" => nil,
      "Ruby 3.4.0 for x64-mingw-ucrt" => nil,
      "Ruby 2.0.0 for x86_64-linux" => nil,
    }.each { |ruby, base| base ? assert_equal(base, bases.fetch(ruby), ruby) : assert_nil(bases.fetch(ruby), ruby) }
    CACHED_RUBIES.each do |interpreter|
      base = interpreter.base_ruby or next
      assert_includes interpreter.needs, base, interpreter.name
      assert_equal [interpreter.root, nil], [base.root, base.platform.host], interpreter.name
    end
  end
end
