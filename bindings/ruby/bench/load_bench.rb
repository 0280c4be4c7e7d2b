# frozen_string_literal: true

# Tandrel.load against Ruby's own loaders, in one process:
#   the benchmark YAML files   against Psych.safe_load (schema: :compat)
#   twitter, citm_catalog and canada (JSON) against JSON.parse
#
#   ruby -Ibindings/ruby/lib bindings/ruby/bench/load_bench.rb [SECONDS]
#
# Each figure is the best of several timed runs (at least 5, and until
# SECONDS per library and file, default 1) after one warm-up run, which
# also checks that both loaders return equal objects. Test data comes from
# $TANDREL_TESTDATA (default ../shared/testdata beside the checkout).
require 'date'
require 'json'
require 'psych'
require 'tandrel'

BUDGET = (ARGV[0] || 1).to_f
DATA = ENV['TANDREL_TESTDATA'] || File.expand_path('../../../../shared/testdata', __dir__)

def best(budget)
  times = []
  start = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  while times.size < 5 || Process.clock_gettime(Process::CLOCK_MONOTONIC) - start < budget
    t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    yield
    times << Process.clock_gettime(Process::CLOCK_MONOTONIC) - t0
  end
  times.min
end

def row(name, bytes, ours, theirs, same)
  printf("%-48s %9.1f KB %10.2f ms %10.2f ms %7.1fx %s\n", name[0, 48], bytes / 1024.0,
         ours * 1e3, theirs * 1e3, theirs / ours, same ? '' : '(results differ)')
end

def geomean(xs)
  Math.exp(xs.sum { |x| Math.log(x) } / xs.size)
end

abort "no test data at #{DATA}" unless File.directory?(DATA)
puts "tandrel #{Tandrel.version}, ruby #{RUBY_VERSION}, psych #{Psych::VERSION}, json #{JSON::VERSION}"

puts format("\n%-48s %12s %13s %13s %8s", 'YAML file', 'size', 'Tandrel.load', 'Psych', 'speedup')
yaml_ratios = []
Dir.glob("#{DATA}/bench/yaml/**/*.{yaml,yml}").sort.each do |path|
  text = File.read(path, encoding: 'UTF-8')
  psych = -> { Psych.safe_load(text, aliases: true, permitted_classes: [Symbol, Date, Time]) }
  begin
    want = psych.call
  rescue Psych::Exception, ArgumentError
    next # not a text Ruby's YAML reads
  end
  got = Tandrel.load(text, schema: :compat)
  ours = best(BUDGET) { Tandrel.load(text, schema: :compat) }
  theirs = best(BUDGET, &psych)
  yaml_ratios << theirs / ours
  row(path.delete_prefix("#{DATA}/bench/yaml/"), text.bytesize, ours, theirs, want == got)
end
printf("geometric mean speedup over Psych.safe_load: %.1fx\n", geomean(yaml_ratios)) unless yaml_ratios.empty?

puts format("\n%-48s %12s %13s %13s %8s", 'JSON file', 'size', 'Tandrel.load', 'JSON.parse', 'speedup')
json_ratios = []
%w[twitter citm_catalog canada].each do |name|
  path = "#{DATA}/bench/json/#{name}.json"
  next unless File.exist?(path)
  text = File.read(path, encoding: 'UTF-8')
  same = JSON.parse(text) == Tandrel.load(text)
  ours = best(BUDGET) { Tandrel.load(text) }
  theirs = best(BUDGET) { JSON.parse(text) }
  json_ratios << theirs / ours
  row("#{name}.json", text.bytesize, ours, theirs, same)
end
printf("geometric mean speedup over JSON.parse: %.1fx\n", geomean(json_ratios)) unless json_ratios.empty?
