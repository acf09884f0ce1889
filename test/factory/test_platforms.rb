# The platform table, with no build: every name a row derives must be the
# one the toolchains, Debian, Ruby's configure script and RubyGems give
# that platform. A row that named 32-bit ARM by its RubyGems name alone
# (arm-linux-gnu as the GNU triple or Ruby's arch) fails here.
require_relative "helper"
require "open3"

class PlatformTableTest < Minitest::Test
  ROWS = PLATFORMS.values

  # Debian's name of what `triple` is, and the triple it gives back for a
  # Debian architecture.
  def debian(option, value, query)
    output, status = Open3.capture2e("dpkg-architecture", option, value, "-q#{query}")
    assert status.success?, output
    output.lines.last.strip
  end

  def foreign_architectures(row)
    packages = (row.root ? row.root.packages : []) + row.root_packages
    packages.map { |package| package[%r{\A[^:/]+:(\w+)}, 1] }.compact.uniq
  end

  # The triple of each Linux row is the one Debian gives the architecture
  # whose packages the row installs (the machine's own where it names
  # none), for its C library: so its --host, its compilers and its binutils
  # are the ones those packages bring.
  def test_each_linux_triple_is_debians_for_the_packages_it_installs
    ROWS.select(&:linux?).each do |row|
      architectures = foreign_architectures(row)
      assert_operator architectures.size, :<=, 1, "#{row.name} installs packages of #{architectures}"
      architecture = architectures.first || debian("-t", NATIVE_TRIPLE, "DEB_HOST_ARCH")
      architecture = "musl-linux-#{architecture}" if row.c_library == "musl"
      assert_equal debian("-a", architecture, "DEB_HOST_GNU_TYPE"), row.gnu, row.name
    end
  end

  # A Ruby built on glibc for another CPU needs that CPU's compiler; one
  # built with musl, GCC of the row's own binutils with musl's specs file
  # from the folder Debian keeps musl for that triple in; a UCRT Windows
  # one, the UCRT toolchain's GCC. A row that builds its own toolchain uses
  # the commands its recipe names after the target, and the GNU binutils of
  # its CPU, which its root installs.
  def test_compilers_belong_to_the_rows_toolchain
    ROWS.select(&:root).each do |row|
      packages = row.root.packages + row.root_packages
      if row.toolchain
        assert_equal ["#{row.gnu}-clang", "#{row.gnu}-clang++"], [row.ruby_cc, row.library_cxx], row.name
        assert_includes File.read(row.toolchain.recipe_files.first), "\ntarget=#{row.gnu}\n", row.name
        assert_includes packages, "binutils-#{row.binutils.chomp('-')}", row.name
        next
      end
      compiler = row.library_cxx.split
      case compiler.first
      when "zig"
        assert_equal ["zig", "c++", "-target", row.gnu], compiler, row.name
      else
        assert_equal row.tool("g++"), compiler.first, row.name
      end
      if row.host && row.c_library == "glibc"
        assert_includes packages, "g++-#{row.gnu}", row.name
        assert_equal "#{row.gnu}-", row.binutils, row.name
      end
      next unless row.ruby_cc
      next assert_equal(row.tool("gcc"), row.ruby_cc, row.name) if row.windows?

      assert_equal [row.tool("gcc"), "-specs=/usr/lib/#{row.gnu}/musl-gcc.specs"], row.ruby_cc.split, row.name
      assert_equal row.sibling("glibc").binutils, row.binutils, row.name
    end
  end

  # Ruby's configure script names its arch after the triple, with -gnu
  # dropped and an ABI after it kept; a Windows Ruby's arch is RubyGems'
  # name of it.
  def test_each_arch_is_what_rubys_configure_names_it
    ROWS.each do |row|
      expected = row.windows? ? row.name : row.gnu.sub(/linux-gnu\z/, "linux").sub("linux-gnu", "linux-")
      assert_equal expected, row.arch, row.name
    end
  end

  # The rule above is the one each Ruby's own configure.ac has.
  def test_the_arch_rule_is_rubys_own
    folder = ENV["RUBY_ARCHIVES"].to_s
    skip_or_flunk "RUBY_ARCHIVES names no folder of Ruby's source archives" if folder.empty?
    PRECOMPILED_RUBIES.select { |ruby| ruby.platform.linux? }.map(&:source).uniq.each do |source|
      name = File.basename(source, ".tar.xz")
      configure, error, status = Open3.capture3("tar", "-xJOf", ruby_archive(source), "#{name}/configure.ac")
      assert status.success?, error
      assert_includes configure, %(target_os=`echo $target_os | sed 's/linux-gnu$/linux/;s/linux-gnu/linux-/'`), name
    end
  end

  # RubyGems takes a gem of the row's platform for a Ruby of its arch, and
  # for no Ruby of another CPU or C library. RubyGems before 3.3.22 cannot
  # tell glibc from musl; the build root's lane runs this under its own.
  def test_rubygems_matches_each_platform_with_its_own_arch_alone
    if Gem.rubygems_version < Gem::Version.new("3.3.22")
      skip "RubyGems #{Gem::VERSION} does not tell the Linux C libraries apart"
    end
    precompiled = ROWS.select(&:precompiled?)
    precompiled.each do |row|
      assert_equal row.name, Gem::Platform.new(row.name).to_s
      matching = precompiled.select { |other| Gem::Platform.new(row.name) === Gem::Platform.new(other.arch) }
      assert_equal [row.arch], matching.map(&:arch).uniq, row.name
    end
  end

  # Each emulated row, and each whose Wine runs under qemu-user, names a
  # CPU its qemu-user knows.
  def test_qemu_knows_each_emulated_cpu
    ROWS.select(&:binfmt_entry).each do |row|
      qemu = "#{row.binfmt_entry}-static"
      skip "#{qemu} is not installed (script/packages.sh lists qemu-user-static)" unless on_path?(qemu)
      # It lists them, and exits with 1.
      cpus, = Open3.capture2(qemu, "-cpu", "help")
      assert_includes cpus.split, row.qemu_cpu, row.name
    end
  end

  def test_zig_knows_each_musl_target
    zig = zig_home
    skip_or_flunk "zig is not installed (script/packages.sh has install_zig)" unless zig
    targets, status = Open3.capture2(File.join(zig.to_s, "zig"), "targets")
    assert status.success?
    ROWS.select { |row| row.library_cxx.to_s.start_with?("zig") }.each do |row|
      assert_includes targets, %("#{row.gnu}"), row.name
    end
  end

  # A Ruby or toolchain is named after the packages its own row needs:
  # another row's packages make a new root, but leave the other Rubies' and
  # toolchains' names as they were.
  def test_another_rows_packages_leave_every_rubys_name
    before = (CACHED_RUBIES + CACHED_TOOLCHAINS).map(&:home)
    roots_before = BUILD_ROOTS.values.map(&:home)
    BuildRoot.class_eval do
      alias_method :all_packages_as_listed, :all_packages
      define_method(:all_packages) { all_packages_as_listed + ["another-row-package"] }
    end
    assert_equal before, (CACHED_RUBIES + CACHED_TOOLCHAINS).map(&:home)
    assert_empty BUILD_ROOTS.values.map(&:home) & roots_before
  ensure
    BuildRoot.class_eval { alias_method :all_packages, :all_packages_as_listed }
  end

  def test_names_are_distinct_and_releases_are_checked
    ROWS.flat_map(&:configure_environment).each { |setting| assert_match(/\A[A-Z]\w*=\S+\z/, setting) }
    assert_equal CACHED_RUBIES.size, CACHED_RUBIES.map(&:home).uniq.size
    assert_equal CACHED_RUBIES.size, CACHED_RUBIES.map { |ruby| [ruby.abi_version, ruby.platform.name] }.uniq.size
    CACHED_RUBIES.each { |ruby| assert_match(/\A\h{64}\z/, TABLE.fetch("releases").fetch(ruby.release)) }
  end

  def test_an_unknown_platform_names_the_table
    error = assert_raises(ArgumentError) { platform("arm-linux-gnueabihf") }
    assert_includes error.message, PLATFORM_TABLE
    assert_equal ROWS.first, platform(ROWS.first.name)
  end
end
