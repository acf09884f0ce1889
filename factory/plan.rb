# What the table implies, with no build: every cache entry and its state,
# and the lanes with the Rubies each runs (`rake plan`).

# The lanes that run cached Rubies, each with the Rubies the table gives it
# (RUBY_CC_VERSION, and what this machine can run, narrow a run).
def lane_rubies
  windows = PRECOMPILED_RUBIES.select { |interpreter| interpreter.platform.windows? }
  linux = PRECOMPILED_RUBIES.select { |interpreter| interpreter.platform.linux? }
  source_gem = LINUX_RUBIES.reject(&:precompiled?)
  { "test:windows_ruby" => windows, "test:linux_ruby" => linux, "test:ruby20" => source_gem.select(&:ruby20?),
    "test:gem_index" => windows + source_gem + linux }
end

# A lane's Rubies as one line: the rows, each with its minor versions.
def lane_summary(rubies)
  rubies.group_by(&:platform).map { |row, of_row| "#{row.name} #{of_row.map(&:short_version).join(', ')}" }.join("; ")
end

# Whether `entry` is made, would be seeded from its pack, or built.
def cache_state(entry)
  return "made" if entry.made?

  seedable?(entry) ? "seeded" : "built"
end

def plan_lines
  entries = BUILD_ROOTS.values + CACHED_TOOLCHAINS + CACHED_RUBIES
  width = entries.map { |entry| File.basename(entry.home).size }.max
  ["Cache entries in #{CACHE_FOLDER} (made, seeded from RUBIES_SEED's pack, or built):",
   *entries.map do |entry|
     format("  %-6s  %-#{width}s  %s", cache_state(entry), File.basename(entry.home), entry.name)
   end,
   "Lanes of the cached Rubies:",
   *lane_rubies.map { |lane, rubies| format("  %-18s %s", lane, lane_summary(rubies)) }]
end
