# The source gem, its reference docs and type signatures, and the check of
# all three as a user gets them.

desc "Build the gem into pkg/, and record it in pkg/SHA256SUMS"
task :gem do
  # Packed from a copy of its files, with the modes every checkout gets.
  stage = File.join(BUILD_DIR, "source-gem")
  rm_rf stage
  [*GEM_SPEC.files, "corsivet.gemspec"].each do |file|
    mkdir_p File.dirname(File.join(stage, file))
    cp File.join(ROOT, file), File.join(stage, file)
  end
  normalize_modes(stage)
  Dir.chdir(stage) { sh "gem", "build", "--silent", "corsivet.gemspec" }
  mkdir_p File.dirname(GEM_FILE)
  mv File.join(stage, GEM_SPEC.file_name), GEM_FILE
  record_gems([GEM_FILE], ->(_) { source_gem_build })
end

desc "Validate the type signatures in sig/ with rbs"
task :rbs do
  # Debian's rbs puts no command on the path; its gem has one.
  ruby "-e", 'load Gem.bin_path("rbs", "rbs")', "--", "-I", File.join(ROOT, "sig"), "validate", "--silent"
end

desc "Build the reference docs into doc/"
task :rdoc do
  rm_rf DOC_DIR
  Dir.chdir(ROOT) do
    sh "rdoc", "--quiet", "--output", DOC_DIR, "--main", "README.md", "README.md", "extension/corsivet.cpp"
  end
end

namespace :test do
  desc "Install the gem offline, check the docs and validate the type signatures"
  task packaging: %i[gem rdoc rbs] do
    ruby File.join(ROOT, "test", "packaging", "test_packaging.rb"), GEM_FILE, DOC_DIR
  end
end

