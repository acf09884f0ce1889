# The check of a library's tables, for ELF and PE alike: every library a
# gem ships, every one the lanes install, and the one the CMake tests build.
# It must export Init_Corsivet alone and need no shared C++ runtime; one
# precompiled for a platform must also be for that platform's machine, be
# stripped, and need nothing but its C library (and on Windows the
# interpreter's DLL and Windows' own). Run alone, for a library built
# elsewhere (the CMake tests', the hosted workflow's, whose oldest Ruby is
# 2.3), with the objdump that OBJDUMP names for a PE library:
#
#   ruby factory/tables.rb LIBRARY [PLATFORM]
require "yaml"

ENTRY_POINT = "Init_Corsivet".freeze
SHARED_CXX_RUNTIME = /libstdc\+\+|libc\+\+|libgcc_s|libunwind|libwinpthread/i.freeze

# What a precompiled library may need of each C library: the files (glibc's
# parts and loaders; musl's one libc.so, which its loader takes as itself;
# the Windows C runtimes' DLLs), and the prefix of its symbol versions,
# where the C library versions its symbols: no version may be newer than
# the row's floor. musl versions none, so its floor is checked by loading:
# the lanes' musl Rubies have their root's musl.
C_LIBRARIES = {
  "glibc" => { "needed" => /\A(lib(c|m|pthread|dl)\.so\.\d+|ld-linux[\w.-]*\.so\.\d+)\z/, "versions" => "GLIBC_" },
  "musl" => { "needed" => /\Alibc\.so\z/ },
  "msvcrt" => { "needed" => /\Amsvcrt\.dll\z/i },
  # UCRT Rubies take the C runtime from the api-ms-win-crt forwarders of
  # Windows' own Universal CRT.
  "ucrt" => { "needed" => /\A(ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll\z/i },
}.freeze

# What a Windows library may import besides its C library: the
# interpreter's DLL (named after its CPU and C runtime, x64-ucrt-ruby340.dll)
# and Windows' own.
WINDOWS_OWN = /\A(([\w]+-)?(msvcrt|ucrt)-ruby\d+|kernel32|shell32|advapi32|user32|ntdll)\.dll\z/i.freeze

# The header lines that name the row's machine (its column `machine`):
# readelf's "Machine:" and the words its "Flags:" must hold, or objdump's
# "file format" of a PE file.
def machine_lines(format, machine)
  name, *flags = machine
  return [/file format #{Regexp.escape(name)}$/] if format == "pe"

  [/Machine:\s+#{Regexp.escape(name)}$/, *flags.map { |flag| /Flags:.*#{Regexp.escape(flag)}/ }]
end

# The tables of an ELF library, as readelf reads them.
def elf_tables(library)
  read = ->(option) { IO.popen(["readelf", "--wide", option, library], &:read) }
  exported = read["--dyn-syms"].lines.map(&:split).select do |fields|
    fields.size >= 8 && %w[GLOBAL WEAK].include?(fields[4]) && fields[6] != "UND"
  end
  { "format" => "elf", "exports" => exported.map { |fields| fields[7].sub(/@.*/, "") }.sort,
    "needs" => read["--dynamic"].scan(/\(NEEDED\).*\[(.+)\]/).flatten,
    "versions" => read["--version-info"].scan(/Name: (\S+)/).flatten.uniq,
    "header" => read["--file-header"], "stripped" => !read["--sections"].include?(".symtab"),
    "searches" => read["--dynamic"][/\((?:RUNPATH|RPATH)\).*\[(.+)\]/, 1] }
end

# The tables of a PE library, as `objdump` reads them.
def pe_tables(library, objdump)
  dump = IO.popen([objdump, "-p", "-f", library], &:read)
  $?.success? or raise "#{objdump} could not read #{library}"
  # The names follow the line "[Ordinal/Name Pointer] Table" up to a blank
  # line, a line each ending in the name: "\t[   0] Name" up to binutils
  # 2.43, "\t[   0] +base[   1]  0000 Name" from 2.44 on, which also adds to
  # that line and puts a line of column names after it.
  names = dump[/\[Ordinal\/Name Pointer\] Table[^\n]*\n(.*?)(\n\n|\z)/m, 1].to_s
  { "format" => "pe", "exports" => names.scan(/^\t\[ *\d+\].*?(\S+)$/).flatten.sort,
    "needs" => dump.scan(/DLL Name: (.+)$/).flatten.map(&:strip), "versions" => [],
    "header" => dump, "stripped" => dump !~ /\bHAS_SYMS\b/, "searches" => nil }
end

def library_tables(library, objdump = "objdump")
  File.binread(library, 2) == "MZ" ? pe_tables(library, objdump) : elf_tables(library)
end

# What is wrong with the tables `tables`, for a library precompiled for the
# platform `row` (its columns c_library, floor and machine, as the table has
# them; nil for one built where it is installed): a list of faults, and the
# newest symbol version it needs.
def table_faults(tables, row = nil)
  c_library = row && row.fetch("c_library")
  faults = []
  faults << "exports #{tables['exports'].inspect}" unless tables["exports"] == [ENTRY_POINT]
  faults << "needs the shared C++ runtime" unless tables["needs"].grep(SHARED_CXX_RUNTIME).empty?
  runtimes = c_library ? [C_LIBRARIES.fetch(c_library)] : C_LIBRARIES.values
  others = tables["needs"].grep_v(Regexp.union(*runtimes.map { |entry| entry["needed"] }))
  others = others.grep_v(WINDOWS_OWN) if tables["format"] == "pe"
  # A library built where it is installed may need what that system has.
  faults << "needs #{others.join(', ')}" unless others.empty? || (c_library.nil? && tables["format"] == "elf")
  return [faults, nil] unless c_library

  machine = machine_lines(tables["format"], row.fetch("machine")).reject { |line| tables["header"] =~ line }
  faults << "is not for #{row.fetch('machine').join(', ')}" unless machine.empty?
  entry = C_LIBRARIES.fetch(c_library)
  own = entry["versions"] ? tables["versions"].select { |version| version.start_with?(entry["versions"]) } : []
  faults << "needs #{tables['versions'] - own}" unless (tables["versions"] - own).empty?
  newest = own.max_by { |version| Gem::Version.new(version[/[\d.]+/]) }
  if newest && Gem::Version.new(newest[/[\d.]+/]) > Gem::Version.new(row.fetch("floor"))
    faults << "needs #{newest}, newer than #{entry['versions']}#{row.fetch('floor')}"
  end
  faults << "is not stripped" unless tables["stripped"]
  faults << "searches #{tables['searches']}" if tables["searches"]
  [faults, newest]
end

# Fails unless `library` passes, for the platform `row` where it is
# precompiled; says what it needs.
def check_library_tables(library, row = nil, objdump = "objdump")
  tables = library_tables(library, objdump)
  faults, newest = table_faults(tables, row)
  raise "#{library} #{faults.join('; ')}" unless faults.empty?

  puts "#{library} exports #{ENTRY_POINT} alone and needs #{tables['needs'].join(' ')}" \
       "#{", #{newest} at newest" if newest}"
end

if $PROGRAM_NAME == __FILE__
  library, platform = ARGV
  abort "usage: ruby #{$PROGRAM_NAME} LIBRARY [PLATFORM]" unless library
  table = File.read(File.join(File.dirname(__FILE__), "platforms.yml"))
  row = platform && (YAML.respond_to?(:unsafe_load) ? YAML.unsafe_load(table) : YAML.load(table))
                    .fetch("platforms").fetch(platform)
  begin
    check_library_tables(library, row, ENV.fetch("OBJDUMP", "objdump"))
  rescue RuntimeError => error
    abort error.message
  end
end
