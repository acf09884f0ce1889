# Small helpers the factory and the lanes share.

# Runs the block with `variables` set in the environment of the commands it
# starts, and puts the environment back afterwards.
def with_environment(variables)
  saved = variables.keys.map { |name| [name, ENV[name]] }.to_h
  ENV.update(variables)
  yield
ensure
  ENV.update(saved)
end

# Whether `command` is on this machine's path.
def on_path?(command)
  system("which #{command} > /dev/null 2>&1")
end

# The files of a folder's SHA256SUMS, as sha256sum writes and checks it:
# one line a file, its SHA-256 and its name.
SUMS_FILE = "SHA256SUMS".freeze

# What the SHA256SUMS of `folder` lists, name => SHA-256; empty without one.
def read_sums(folder)
  sums = File.join(folder, SUMS_FILE)
  return {} unless File.file?(sums)

  File.readlines(sums).map { |line| line.split(" ", 2).map(&:strip).reverse }.to_h
end

# Writes the SHA256SUMS of `folder` over the files `names` there.
def write_sums(folder, names)
  require "digest"
  File.write(File.join(folder, SUMS_FILE),
             names.map { |name| "#{Digest::SHA256.file(File.join(folder, name)).hexdigest}  #{name}\n" }.join)
end

# A lane that cannot run here says why and is skipped; under CI, which runs
# every lane, it fails. Gives false, for `return` and `next`.
def skip_lane(lane, why)
  raise "#{lane} #{why}" if ENV["CI"]

  warn "Skipping #{lane}: #{why}"
  false
end
