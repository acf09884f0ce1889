# The hosted workflow's matrices, derived from the rows' `hosted` column:
# where .github/workflows/gems.yml installs each precompiled gem, and with
# which Rubies. Its first job runs this file alone and hands each matrix to
# the jobs as an output: `ruby factory/hosted.rb` prints NAME=JSON lines.

# The matrices: `rubies`, a run per release of each row whose gem is
# installed with ruby/setup-ruby's Ruby on a hosted runner; `containers`, a
# run per container of each row whose gem is installed in one.
def workflow_matrices(platforms = PLATFORMS.values)
  hosted = platforms.select { |row| row.precompiled? && row.hosted }
  with_image, on_runner = hosted.partition { |row| row.hosted["image"] }
  {
    "rubies" => { "include" => on_runner.flat_map { |row| hosted_rubies(row) } },
    "containers" => { "include" => with_image.flat_map { |row| hosted_containers(row) } },
  }
end

def hosted_rubies(row)
  row.minors.map do |minor|
    { "platform" => row.name, "runner" => row.hosted.fetch("runner"), "ruby" => minor,
      "tables" => row.hosted.fetch("tables", false) }
  end
end

# An image whose name holds RUBY is one per release; another runs once,
# with the Ruby its system packages.
def hosted_containers(row)
  image = row.hosted.fetch("image")
  minors = image.include?("RUBY") ? row.minors : [nil]
  minors.map do |minor|
    { "platform" => row.name, "runner" => row.hosted.fetch("runner"),
      "image" => minor ? image.sub("RUBY", minor) : image, "ruby" => minor || "its own",
      "docker_platform" => row.hosted.fetch("docker_platform", "") }
  end
end

if $PROGRAM_NAME == __FILE__
  require "json"
  require "rake"
  require_relative "factory"
  workflow_matrices.each { |name, matrix| puts "#{name}=#{JSON.generate(matrix)}" }
end
