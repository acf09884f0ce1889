# What the factory's tests load: minitest, and the Rakefile's world (the
# platform table, the factory and the tasks), with rake's echo of the
# commands it runs left off.
require "minitest/autorun"
require "rake"

include Rake::DSL
Rake::FileUtilsExt.verbose_flag = false
load File.expand_path("../../Rakefile", __dir__)
