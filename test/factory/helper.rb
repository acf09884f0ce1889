# What the factory's tests load: minitest, and the Rakefile's world (the
# platform table, the factory and the tasks), with rake's echo of the
# commands it runs left off; and the rehearsals on copies of the table.
require "minitest/autorun"
require "json"
require "open3"
require "rake"
require "tmpdir"

include Rake::DSL
Rake::FileUtilsExt.verbose_flag = false
load File.expand_path("../../Rakefile", __dir__) unless defined?(PLATFORMS)

module Rehearsal
  # A copy of the platform table, to change.
  def table_copy
    Marshal.load(Marshal.dump(TABLE))
  end

  # What the Rakefile and its tasks make of `table`, loaded in a process of
  # their own with no archives, cache or narrowing of this one's: the Ruby
  # `expression` evaluated there, through JSON.
  def derived_from(table, expression)
    Dir.mktmpdir("corsivet-table-") do |folder|
      copy = File.join(folder, "platforms.yml")
      File.write(copy, table.to_yaml)
      environment = { "CORSIVET_PLATFORM_TABLE" => copy, "CORSIVET_CACHE" => folder, "RUBY_ARCHIVES" => nil,
                      "RUBY_CC_VERSION" => nil, "RUBIES_SEED" => nil }
      script = 'require "json"; require "rake"; include Rake::DSL; Rake::FileUtilsExt.verbose_flag = false; ' \
               "Rake::TaskManager.record_task_metadata = true; " \
               'load "Rakefile"; Dir["rakelib/*.rake"].sort.each { |file| load file }; ' \
               "facts = begin\n#{expression}\nend; print JSON.generate(facts)"
      output, errors, status = Open3.capture3(environment, RbConfig.ruby, "-e", script, chdir: ROOT)
      assert status.success?, errors
      JSON.parse(output)
    end
  end
end

# A lane's test that needs what this machine lacks is skipped, and says
# why; under CI, which has everything, it fails.
def skip_or_flunk(why)
  flunk why if ENV["CI"]
  skip why
end
