# frozen_string_literal: true

# Tests of the Ruby binding, in Ruby's bundled minitest. CTest runs them
# with TANDREL_LIB set to the built library, TANDREL_CLI to the built tool
# and TANDREL_TESTDATA to the external test data (each optional).
require 'minitest/autorun'
require 'psych'
require 'date'
require 'open3'
require 'tandrel'

class TandrelLoadTest < Minitest::Test
  def test_scalars_and_collections
    text = "a: [1, -2, 2.5, .inf, true, ~, x, 'y', 12345678901234567890123]\nb: {c: d}\n"
    want = { 'a' => [1, -2, 2.5, Float::INFINITY, true, nil, 'x', 'y', 12_345_678_901_234_567_890_123],
             'b' => { 'c' => 'd' } }
    assert_equal want, Tandrel.load(text)
  end

  def test_json
    assert_equal({ 'k' => [1, 2.5e-3, 'é', nil, false] }, Tandrel.load('{"k": [1, 2.5e-3, "\u00e9", null, false]}'))
    assert_equal 1e5, Tandrel.load('[1e5]').first
  end

  def test_strings_are_utf8
    s = Tandrel.load("- héllo\n- :sym\n- :sÿm\n")
    assert_equal Encoding::UTF_8, s[0].encoding
    assert_equal [+'héllo', :sym, :sÿm], s
  end

  def test_schemas
    assert_equal({ 'v' => 'yes', 'o' => 12 }, Tandrel.load("v: yes\no: 012\n"))
    assert_equal({ 'v' => true, 'o' => 10 }, Tandrel.load("v: yes\no: 012\n", schema: :compat))
    assert_equal '1e5', Tandrel.load("1e5\n", schema: :compat)
    assert_raises(ArgumentError) { Tandrel.load('a', schema: :json) }
  end

  def test_documents
    assert_equal 'a', Tandrel.load("a\n---\nb\n")
    assert_equal %w[a b], Tandrel.load("a\n---\nb\n", all: true)
    assert_nil Tandrel.load('')
    assert_equal [nil], Tandrel.load('', all: true)
  end

  def test_aliases_are_the_same_object
    h = Tandrel.load("a: &x [1]\nb: *x\nc: &s str\nd: *s\n")
    assert_same h['a'], h['b']
    assert_same h['c'], h['d']
    r = Tandrel.load("&a [*a]\n")
    assert_same r, r[0]
  end

  def test_value_walk_for_what_marshal_refuses
    base = "b: &b {a: 1, b: 2}\n"
    assert_equal Psych.safe_load(base + "x:\n  b: 3\n  <<: *b\n  c: 9\n", aliases: true),
                 Tandrel.load(base + "x:\n  b: 3\n  <<: *b\n  c: 9\n")
    list = "a: &a {k: 1, x: 1}\nb: &b {k: 2, y: 2}\nx:\n  <<: [*a, *b]\n  z: 0\ny: {<<: {c: 1}, d: 2}\n"
    assert_equal Psych.safe_load(list, aliases: true), Tandrel.load(list)
    t = Tandrel.load("d: 2001-12-14\nt: 2001-12-14t21:59:43.10-05:00\n", schema: :compat)
    assert_equal Date.new(2001, 12, 14), t['d']
    assert_equal Time.new(2001, 12, 14, 21, 59, 43.1r, '-05:00'), t['t']
    assert_equal 'hi'.b, Tandrel.load("!!binary aGk=\n")
    assert_equal [1, 'x'], Tandrel.load("!foo [1, x]\n")
    big = '7' * 1500
    assert_equal Integer(big), Tandrel.load(big)
    w = Tandrel.load("a: &x [1]\nb: *x\n<<: {c: 1}\n")
    assert_same w['a'], w['b']
  end

  def test_rejected_text
    e = assert_raises(Tandrel::Error) { Tandrel.load("a: [1\n") }
    assert_match(/\A2:1: /, e.message)
    assert_raises(Tandrel::Error) { Tandrel.load("a: \xff\n") }
  end

  def test_version
    assert_match(/\A\d+\.\d+\.\d+\z/, Tandrel.version)
  end
end

# Tandrel.load against Ruby's own YAML reading over the YAML test suite and
# the benchmark YAML files: through Marshal where the library can, through
# the value walk otherwise, and the value walk on its own for every text.
class TandrelSuiteTest < Minitest::Test
  DATA = ENV['TANDREL_TESTDATA']
  # The YAML 1.1 versus 1.2 differences of tests/values/marshal_judge.rb.
  DEPARTURES = %w[Y2GN DK3J FP8R JEF9/02 L24T/01 S4JQ UKK6/02 652Z HM87/01].freeze
  # Texts the value walk reads differently, with the reason.
  WALK_DEPARTURES = {
    'J7PZ' => 'a !!omap sequence: value records say only "other tag", so the walk keeps ' \
              'the sequence of one-pair mappings where Ruby builds one Hash',
    'RZT7' => 'the timestamp "2001-11-23 15:01:42 -5" has spaces before its numeric zone, ' \
              'which YAML 1.1 allows; the library\'s 1.1 schema leaves it a string'
  }.freeze

  ROOT = File.expand_path('../../..', __dir__)

  # The YAML of this repository's examples and tool tests, and, with the
  # test data, the suite's valid cases and the benchmark files.
  def texts
    out = Dir.glob("#{ROOT}/{examples,tests/tools}/**/*.{yaml,yml}").map { |p| [p, p] }
    skip 'TANDREL_TESTDATA not set' unless DATA && File.directory?(DATA)
    suite = Dir.glob("#{DATA}/yaml-test-suite/**/in.yaml").reject { |p| File.exist?(File.join(File.dirname(p), 'error')) }
    out += suite.map { |p| [File.dirname(p).delete_prefix("#{DATA}/yaml-test-suite/"), p] }
    out + Dir.glob("#{DATA}/bench/yaml/**/*.{yaml,yml}").map { |p| [p, p] }
  end

  def psych(text)
    Psych.safe_load(text, aliases: true, permitted_classes: [Symbol, Date, Time])
  rescue Psych::Exception, ArgumentError, RuntimeError
    :unloadable
  end

  def test_loads_as_psych_reads
    checked = 0
    texts.each do |id, path|
      next if DEPARTURES.include?(id) || WALK_DEPARTURES.key?(id)
      text = File.read(path, encoding: 'UTF-8')
      want = psych(text)
      next if want == :unloadable
      got = Tandrel.load(text, schema: :compat)
      walked = Tandrel::ValueWalk.new(text, 1).load(false)
      assert_equal want.inspect, got.inspect, "#{id}: Tandrel.load"
      assert_equal want.inspect, walked.inspect, "#{id}: value walk"
      checked += 1
    end
    assert_operator checked, :>, 0
  end
end

class TandrelToolTest < Minitest::Test
  def test_marshal_command
    cli = ENV['TANDREL_CLI'] or skip 'TANDREL_CLI not set'
    out, status = Open3.capture2(cli, 'marshal', '--all', '--compat', '-', stdin_data: "a: yes\n---\n[1]\n", binmode: true)
    assert status.success?
    assert_equal [{ 'a' => true }, [1]], Marshal.load(out)
    _, err, status = Open3.capture3(cli, 'marshal', '-', stdin_data: "<<: {a: 1}\n")
    assert_equal 1, status.exitstatus
    assert_match(/fall back to the value walk/, err)
  end
end
