# The check of a library's tables, on ELF and PE libraries built on the
# spot, against rows of the platform table: each fault a build could bring
# into a gem must fail it.
require "minitest/autorun"
require "tmpdir"
require "yaml"
require_relative "../../factory/tables"

class LibraryTablesTest < Minitest::Test
  ROWS = YAML.safe_load(File.read(File.expand_path("../../factory/platforms.yml", __dir__)), aliases: true)
             .fetch("platforms")
  ENTRY = "extern \"C\" EXPORT int Init_Corsivet() { return 0; }\n".freeze
  EXTRA = "extern \"C\" EXPORT int Init_Corsivet_too() { return 1; }\n".freeze
  STRING = "#include <string>\nextern \"C\" EXPORT int Init_Corsivet() { return (int)std::string(3, 'x').size(); }\n".freeze
  # arc4random came with glibc 2.36.
  NEWER_GLIBC = "#include <stdlib.h>\nextern \"C\" EXPORT int Init_Corsivet() { return (int)arc4random(); }\n".freeze

  # The faults of a library that `compiler` builds from `source`, stripped
  # by `strip` where given, for the row `row` of the table.
  def faults_of(compiler, source, options, strip, row, objdump = "objdump")
    skip "#{compiler} is missing" unless system("which #{compiler} > /dev/null 2>&1")
    Dir.mktmpdir("corsivet-tables-") do |folder|
      File.write(File.join(folder, "library.cpp"), source)
      library = File.join(folder, "library.so")
      assert system(compiler, *options, "-o", library, File.join(folder, "library.cpp")), compiler
      assert system(strip, "--strip-all", library) if strip
      table_faults(library_tables(library, objdump), row && ROWS.fetch(row)).first
    end
  end

  ELF = ["g++", ["-shared", "-fPIC", "-static-libstdc++", "-static-libgcc", "-DEXPORT=__attribute__((visibility(\"default\")))"]].freeze
  PE = ["x86_64-w64-mingw32-g++", ["-shared", "-static-libstdc++", "-static-libgcc", "-DEXPORT=__declspec(dllexport)"]].freeze
  PE_STRIP = "x86_64-w64-mingw32-strip".freeze

  def test_each_fault_fails_the_check
    {
      "ELF, as shipped" => [*ELF, ENTRY, "strip", "x86_64-linux-gnu", []],
      "ELF, another machine" => [*ELF, ENTRY, "strip", "aarch64-linux-gnu", ["is not for AArch64"]],
      "ELF, two exports" => [*ELF, ENTRY + EXTRA, "strip", "x86_64-linux-gnu", ['exports ["Init_Corsivet", "Init_Corsivet_too"]']],
      "ELF, not stripped" => [*ELF, ENTRY, nil, "x86_64-linux-gnu", ["is not stripped"]],
      "ELF, a glibc newer than the row's" => [*ELF, NEWER_GLIBC, "strip", "x86_64-linux-gnu",
                                              ["needs GLIBC_2.36, newer than GLIBC_2.17"]],
      "ELF, a search path" => [ELF[0], ELF[1] + ["-Wl,-rpath,/opt/corsivet"], ENTRY, "strip", "x86_64-linux-gnu",
                               ["searches /opt/corsivet"]],
      "ELF, built on install" => [*ELF, ENTRY, nil, nil, []],
      "PE, as shipped" => [*PE, STRING, PE_STRIP, "x64-mingw32", []],
      "PE, two exports" => [*PE, ENTRY + EXTRA, PE_STRIP, "x64-mingw32", ['exports ["Init_Corsivet", "Init_Corsivet_too"]']],
      "PE, not stripped" => [*PE, ENTRY, nil, "x64-mingw32", ["is not stripped"]],
      "PE, another machine" => [*PE, ENTRY, PE_STRIP, "aarch64-mingw-ucrt",
                                ["needs msvcrt.dll", "is not for pei-aarch64-little"]],
      "PE, for the other C runtime" => [*PE, ENTRY, PE_STRIP, "x64-mingw-ucrt", ["needs msvcrt.dll"]],
      "PE, the shared C++ runtime" => [PE[0], PE[1] - ["-static-libstdc++", "-static-libgcc"], STRING, nil, nil,
                                       ["needs the shared C++ runtime", "needs libgcc_s_seh-1.dll, libstdc++-6.dll"]],
    }.each do |kind, (compiler, options, source, strip, row, expected)|
      assert_equal expected, faults_of(compiler, source, options, strip, row), kind
    end
  end
end
