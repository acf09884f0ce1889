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
