# The one scheduler of the builds and the lanes.
require "etc"
require "tempfile"

# Runs the block for each of `jobs`, as many at once as the machine has
# cores, each in a process of its own (the lanes set their environment),
# says when each starts, and shows its output whole when it ends. A job starts once every
# job of `jobs` that it `needs` has ended well; of those ready, the one
# heading the longest chain of `cost` first, so that no chain runs alone at
# the end. After a failure it starts no more, and fails naming the jobs
# that failed once the others end.
def in_pool(jobs, needs: ->(_job) { [] }, cost: ->(_job) { 1 }, &work)
  chain = {}
  length = lambda do |job|
    chain[job] ||= cost[job] + (jobs.select { |other| needs[other].include?(job) }.map(&length).max || 0)
  end
  pending = jobs.each_with_index.sort_by { |job, index| [-length[job], index] }.map(&:first)
  running = {}
  done = []
  failed = []
  loop do
    while failed.empty? && running.size < Etc.nprocessors &&
          (job = pending.find { |candidate| (needs[candidate] & (jobs - done)).empty? })
      pending.delete(job)
      running.store(*start_in_pool(job, &work))
    end
    break if running.empty?

    pid, status = Process.wait2
    job, log = running.delete(pid)
    $stdout.write(File.read(log.path))
    log.close!
    (status.success? ? done : failed) << job
  end
  raise "failed: #{failed.map { |job| name_in_pool(job) }.join(', ')}" unless failed.empty?
end

def name_in_pool(job)
  job.respond_to?(:name) ? job.name : job.to_s
end

# Forks the process of `job`, its output in a log file of its own; gives
# its pid and its job and log.
def start_in_pool(job)
  log = Tempfile.new("corsivet-job-")
  puts "started: #{name_in_pool(job)}"
  $stdout.flush
  $stderr.flush
  pid = fork do
    $stdout.reopen(log.path, "w")
    $stderr.reopen($stdout)
    $stdout.sync = true
    begin
      yield job
      exit!(0)
    rescue StandardError => e
      warn "#{e.class}: #{e.message}"
      exit!(1)
    end
  end
  [pid, [job, log]]
end
