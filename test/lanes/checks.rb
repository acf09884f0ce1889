# The builds of the checks beyond the everyday tests: sanitizers, clang,
# and the static analysis.

MINGW_CXX = "x86_64-w64-mingw32-g++-posix"

LIBRARY_SOURCES = Dir[File.join(ROOT, "{extension,module_location}", "*.cpp")].sort

CXX_SOURCES = Dir[File.join(ROOT, "{extension,module_location,test}", "**", "*.{cpp,h}")].sort

ASAN_BUILD_DIR = File.join(BUILD_DIR, "asan")

CLANG_BUILD_DIR = File.join(BUILD_DIR, "clang")

# Configures the extension with mkmf in `build_dir`, passing `extconf_args`,
# when the Makefile is missing or older than extconf.rb, and builds it;
# extconf.rb runs under `ruby_command` (by default the Ruby running rake).
# Returns the library. The everyday builds are rake-compiler's; these lanes
# build variants of it that rake-compiler has no place for.
def build_extension(build_dir, *extconf_args, ruby_command: [RbConfig.ruby])
  mkdir_p build_dir
  Dir.chdir(build_dir) do
    makefile_stale = !File.exist?("Makefile") ||
                     File.mtime("Makefile") < File.mtime(File.join(ROOT, "extension", "extconf.rb"))
    if makefile_stale
      # Objects built with the old flags would otherwise be kept.
      sh "make", "--no-print-directory", "clean" if File.exist?("Makefile")
      sh(*ruby_command, File.join(ROOT, "extension", "extconf.rb"), *extconf_args)
    end
    sh "make", "--no-print-directory", "V=0"
  end
  File.join(build_dir, LIBRARY_FILE)
end

# mkmf builds with the compiler the interpreter was built with; this runs
# extconf.rb with clang++ in its place, as a user would by editing RbConfig.
WITH_CLANG = [RbConfig.ruby, "-rrbconfig", "-e", <<~'RUBY']
  [RbConfig::CONFIG, RbConfig::MAKEFILE_CONFIG].each do |config|
    config.update("CXX" => "clang++", "LDSHAREDXX" => "clang++ -shared")
  end
  load($0 = ARGV.shift)
RUBY

# The folders a GCC searches for <...> includes, as -isystem options for
# clang: its C++ library and the platform headers, but not GCC's own
# intrinsics, which clang brings itself.
def system_include_options(compiler)
  output = IO.popen([compiler, "-E", "-x", "c++", "-", "-v"], err: %i[child out], in: File::NULL, &:read)
  folders = output[/<...> search starts here:\n(.*)End of search list/m, 1].to_s.split
  folders.reject { |folder| folder =~ %r{/gcc/[^/]+/[^/]+/include(-fixed)?\z} }.flat_map { |folder| ["-isystem", folder] }
end
