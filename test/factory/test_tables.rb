# The check of a library's tables, on ELF and PE libraries built on the
# spot: each fault a build could bring into a gem must fail it.
require "minitest/autorun"
require "tmpdir"
require_relative "../../factory/tables"

class LibraryTablesTest < Minitest::Test
  ENTRY = "extern \"C\" EXPORT int Init_Corsivet() { return 0; }\n".freeze
  EXTRA = "extern \"C\" EXPORT int Init_Corsivet_too() { return 1; }\n".freeze
  STRING = "#include <string>\nextern \"C\" EXPORT int Init_Corsivet() { return (int)std::string(3, 'x').size(); }\n".freeze

  # The faults of a library that `compiler` builds from `source`, stripped
  # by `strip` where given, for the row `platform`.
  def faults_of(compiler, source, options, strip, cpu, c_library, objdump = "objdump")
    skip "#{compiler} is missing" unless system("which #{compiler} > /dev/null 2>&1")
    Dir.mktmpdir("corsivet-tables-") do |folder|
      File.write(File.join(folder, "library.cpp"), source)
      library = File.join(folder, "library.so")
      assert system(compiler, *options, "-o", library, File.join(folder, "library.cpp")), compiler
      assert system(strip, "--strip-all", library) if strip
      table_faults(library_tables(library, objdump), cpu, c_library).first
    end
  end

  ELF = ["g++", ["-shared", "-fPIC", "-static-libstdc++", "-static-libgcc", "-DEXPORT=__attribute__((visibility(\"default\")))"]].freeze
  PE = ["x86_64-w64-mingw32-g++", ["-shared", "-static-libstdc++", "-static-libgcc", "-DEXPORT=__declspec(dllexport)"]].freeze

  def test_each_fault_fails_the_check
    {
      "ELF, as shipped" => [*ELF, ENTRY, "strip", "x86_64", "glibc", []],
      "ELF, another machine" => [*ELF, ENTRY, "strip", "aarch64", "glibc", ["is not for aarch64 (Machine:\\s+AArch64$)"]],
      "ELF, two exports" => [*ELF, ENTRY + EXTRA, "strip", "x86_64", "glibc", ['exports ["Init_Corsivet", "Init_Corsivet_too"]']],
      "ELF, not stripped" => [*ELF, ENTRY, nil, "x86_64", "glibc", ["is not stripped"]],
      "ELF, built on install" => [*ELF, ENTRY, nil, nil, nil, []],
      "PE, as shipped" => [*PE, STRING, "x86_64-w64-mingw32-strip", "x86_64", "msvcrt", []],
      "PE, two exports" => [*PE, ENTRY + EXTRA, "x86_64-w64-mingw32-strip", "x86_64", "msvcrt",
                            ['exports ["Init_Corsivet", "Init_Corsivet_too"]']],
      "PE, not stripped" => [*PE, ENTRY, nil, "x86_64", "msvcrt", ["is not stripped"]],
      "PE, another machine" => [*PE, ENTRY, "x86_64-w64-mingw32-strip", "aarch64", "msvcrt",
                                ["is not for aarch64 (file format pei-aarch64-little$)"]],
      "PE, for the other C runtime" => [*PE, ENTRY, "x86_64-w64-mingw32-strip", "x86_64", "ucrt", ["needs msvcrt.dll"]],
      "PE, the shared C++ runtime" => [PE[0], PE[1] - ["-static-libstdc++", "-static-libgcc"], STRING, nil, nil, nil,
                                       ["needs the shared C++ runtime", "needs libgcc_s_seh-1.dll, libstdc++-6.dll"]],
    }.each do |kind, (compiler, options, source, strip, cpu, c_library, expected)|
      assert_equal expected, faults_of(compiler, source, options, strip, cpu, c_library), kind
    end
  end
end
