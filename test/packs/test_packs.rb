# The packs of cached Rubies, on a stand-in Ruby's folder: a pack is the same
# bytes for the same files; seeding unpacks only a pack that SHA256SUMS
# vouches for, and relocates its text files to where the cache is.
require "minitest/autorun"
require "digest"
require "rake"
require "tmpdir"

# A cache of its own, wherever the real one is: in a tmpfs where there is
# one, whose folders list their files in the order they were made (where
# ext4 lists them by a hash of their names), so that a pack must sort them.
ENV["CORSIVET_CACHE"] = Dir.mktmpdir("corsivet-packs-", File.writable?("/dev/shm") ? "/dev/shm" : nil)
Minitest.after_run { FileUtils.rm_rf(ENV["CORSIVET_CACHE"]) }
include Rake::DSL
Rake::FileUtilsExt.verbose_flag = false
top = File.expand_path("../..", __dir__)
load File.join(top, "Rakefile")
Dir[File.join(top, "rakelib", "*.rake")].each { |file| load file }

class PacksTest < Minitest::Test
  RUBY = CACHED_RUBIES.find { |interpreter| !interpreter.root }

  def setup
    # .ci/run names the shared folder's packs: each test says its own.
    @seed = ENV.delete("RUBIES_SEED")
    @folder = Dir.mktmpdir("corsivet-pack-folder-")
    home = RUBY.home
    FileUtils.rm_rf(home)
    { RUBY.executable => "#!/bin/sh\n", RUBY.rbconfig => %(  CONFIG["prefix"] = (TOPDIR || DESTDIR + "#{home}")\n),
      File.join(home, "lib", "paths.txt") => "#{home}/lib #{home}.partial-x/array.c\n",
      File.join(home, "lib", "binary.so") => "\0#{home}/etc\0" }.each do |file, content|
      FileUtils.mkdir_p(File.dirname(file))
      File.binwrite(file, content)
    end
    @pack = write_pack(RUBY, @folder)
    File.write(File.join(@folder, SUMS_FILE), "#{Digest::SHA256.file(@pack).hexdigest}  #{File.basename(@pack)}\n")
    FileUtils.mv(home, "#{home}.built")
  end

  def teardown
    FileUtils.rm_rf([@folder, RUBY.home, "#{RUBY.home}.built"])
    ENV["RUBIES_SEED"] = @seed
  end

  # Another copy of the same files, made in another order, at other times
  # and, where this process may, by another owner, packs to the same bytes.
  def test_the_same_files_make_the_same_pack
    built = "#{RUBY.home}.built"
    files = Dir.glob("**/*", base: built).select { |name| File.file?(File.join(built, name)) }
    files.reverse_each do |name|
      FileUtils.mkdir_p(File.dirname(File.join(RUBY.home, name)))
      File.binwrite(File.join(RUBY.home, name), File.binread(File.join(built, name)))
      File.utime(Time.at(1_234_567_890), Time.at(1_234_567_890), File.join(RUBY.home, name))
    end
    FileUtils.chown_R(65_534, 65_534, RUBY.home) if Process.uid.zero?
    refute_equal File.mtime(File.join(built, files.first)), File.mtime(File.join(RUBY.home, files.first))
    again = Dir.mktmpdir("corsivet-pack-again-")
    assert_equal Digest::SHA256.file(@pack), Digest::SHA256.file(write_pack(RUBY, again))
  ensure
    FileUtils.rm_rf(again)
  end

  def test_a_pack_unpacked_elsewhere_names_its_new_folder_in_text_alone
    elsewhere = File.join(@folder, "elsewhere", File.basename(RUBY.home))
    unpack_entry(RUBY, @pack, elsewhere)
    assert_match %(DESTDIR + "#{elsewhere}"), File.read(RUBY.rbconfig.sub(RUBY.home, elsewhere))
    assert_equal "#{elsewhere}/lib #{RUBY.home}.partial-x/array.c\n", File.read(File.join(elsewhere, "lib", "paths.txt"))
    assert_equal "\0#{RUBY.home}/etc\0", File.binread(File.join(elsewhere, "lib", "binary.so"))
  end

  def test_seeding_takes_a_pack_whose_sum_is_listed_and_no_other
    refute seed_from_pack(RUBY), "no RUBIES_SEED: to be built"
    ENV["RUBIES_SEED"] = @folder
    { "its pack altered" => -> { File.open(@pack, "ab") { |file| file << "x" } },
      "SHA256SUMS not listing it" => -> { File.write(File.join(@folder, SUMS_FILE), "") } }.each do |name, spoil|
      saved = File.binread(@pack)
      spoil.call
      error = assert_raises(RuntimeError, name) { seed_from_pack(RUBY) }
      assert_match(/#{Regexp.escape(@pack)} has SHA-256 .* it is not unpacked/, error.message, name)
      assert_empty Dir["#{RUBY.home}{,.partial-*}"], name
      File.binwrite(@pack, saved)
      File.write(File.join(@folder, SUMS_FILE), "#{Digest::SHA256.file(@pack).hexdigest}  #{File.basename(@pack)}\n")
    end
    assert_output(/seeded from #{Regexp.escape(@pack)}/) { assert seed_from_pack(RUBY) }
    assert RUBY.made?
    assert_equal [RUBY.home], Dir["#{RUBY.home}{,.partial-*}"], "the folder it was unpacked in is gone"
    FileUtils.rm_rf(RUBY.home)
    FileUtils.rm(@pack)
    refute seed_from_pack(RUBY), "no pack of its name: to be built"
  end
end
