# The comparison gem:reproduce makes, on gems and libraries made on the
# spot: each kind of difference a rebuild can show must fail it, named where
# it first is, down to a library's section.
require_relative "helper"

class RebuildComparisonTest < Minitest::Test
  MARKER = "corsivet-rebuild-marker".freeze

  def setup
    @folder = Dir.mktmpdir("corsivet-compare-")
  end

  def teardown
    FileUtils.rm_rf(@folder)
  end

  # A gem of `files` (name => contents), dated `time`, each file of `mode`.
  def gem_of(files, time: "1700000000", mode: 0o644)
    folder = Dir.mktmpdir("gem-", @folder)
    files.each do |name, contents|
      FileUtils.mkdir_p(File.join(folder, File.dirname(name)))
      File.binwrite(File.join(folder, name), contents)
      File.chmod(mode, File.join(folder, name))
    end
    gemspec = Gem::Specification.new do |s|
      s.name = "probe"
      s.version = "1"
      s.summary = "probe"
      s.authors = ["probe"]
      s.files = files.keys
    end
    with_environment("SOURCE_DATE_EPOCH" => time) do
      Gem::DefaultUserInteraction.use_ui(Gem::SilentUI.new) do
        Dir.chdir(folder) { File.join(folder, Gem::Package.build(gemspec, true)) }
      end
    end
  end

  # A shared library that holds MARKER among its constants, built by
  # `compiler`.
  def library_by(compiler, name)
    skip "#{compiler} is missing" unless on_path?(compiler)
    source = File.join(@folder, "probe.c")
    File.write(source, "const char probe_marker[] = \"#{MARKER}\";\n")
    library = File.join(@folder, name)
    assert system(compiler, "-shared", "-fPIC", "-o", library, source), compiler
    File.binread(library)
  end

  def changed(bytes, offset)
    copy = bytes.dup
    copy.setbyte(offset, copy.getbyte(offset) ^ 1)
    copy
  end

  def test_each_difference_of_a_gem_is_named_where_it_first_is
    source = { "lib/probe.rb" => "PROBE = 1\n" }
    ours = gem_of(source)
    assert_nil gem_difference(ours, gem_of(source)), "two builds of the same files differ"
    {
      "another time" => [gem_of(source, time: "1700000001"), /\Ametadata\.gz: time /],
      "another mode" => [gem_of(source, mode: 0o600), %r{\Adata\.tar\.gz: lib/probe\.rb: mode 644, not 600\z}],
      "another file" => [gem_of({ "lib/probe.rb" => "PROBE = 2\n" }), %r{\Adata\.tar\.gz: lib/probe\.rb\z}],
      "more files" => [gem_of(source.merge("lib/more.rb" => "")), /\Ametadata\.gz: .*lib\/more\.rb/],
    }.each do |kind, (theirs, where)|
      assert_match where, gem_difference(ours, theirs).to_s, kind
    end
  end

  # A library differs in the section that holds the changed byte, or in its
  # headers: for ELF and for PE, whose link time stamp is in its headers.
  def test_a_library_differs_by_its_first_differing_section
    {
      "ELF" => [library_by("gcc", "probe.so"), 9, ".rodata"],
      "PE" => [library_by("x86_64-w64-mingw32-gcc", "probe.dll"), :stamp, ".rdata"],
    }.each do |format, (bytes, header_byte, constants)|
      header_byte = bytes.unpack1("@60V") + 8 if header_byte == :stamp
      assert_equal "section #{constants}", library_difference(bytes, changed(bytes, bytes.index(MARKER))), format
      assert_equal "its headers, outside every section", library_difference(bytes, changed(bytes, header_byte)), format
      ours = gem_of({ "lib/probe.so" => bytes })
      theirs = gem_of({ "lib/probe.so" => changed(bytes, bytes.index(MARKER)) })
      assert_equal "data.tar.gz: lib/probe.so: section #{constants}", gem_difference(ours, theirs), format
    end
  end
end
