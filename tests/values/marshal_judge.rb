# Ruby as the judge of the library's Marshal bytes.
#
# Reads a list of "id<TAB>yaml file<TAB>marshal file" lines and, for each,
# checks that Marshal.load of the bytes equals what Ruby's own YAML loader
# makes of the text:
#
#   Psych.safe_load(text, aliases: true, permitted_classes: [Symbol])
#
# Equal means the same classes, the same values (floats bit for bit, NaN
# equal to NaN), UTF-8 strings, hash pairs in the same order, and the same
# sharing: two places that hold one object in Ruby's reading hold one
# object in the loaded bytes, and the other way round.
#
# The texts are read under the library's compatibility schema, which is
# YAML 1.1 as Ruby's loader reads it. Where the two still differ by the
# rules of YAML 1.1 versus 1.2, the case is listed in DEPARTURES with the
# reason; a listed case that no longer differs is reported too, so the list
# stays true.
require 'psych'

DEPARTURES = {
  # Ruby's loader reads the syntax by YAML 1.1 rules that 1.2 changed; the
  # library reads the 1.2 syntax (with 1.1 scalar types under its
  # compatibility schema).
  'Y2GN' => '1.2 allows ":" inside an anchor name; 1.1 ends the name there',
  'DK3J' => '1.2 allows a top-level block scalar at indentation 0; 1.1 reads it as empty',
  'FP8R' => '1.2 allows a top-level block scalar at indentation 0; 1.1 reads it as empty',
  'JEF9/02' => 'keep chomping of a last line of spaces without a break: 1.2 keeps the break before it',
  'L24T/01' => 'a trailing line of more spaces than the indentation is a break in 1.2, kept spaces in 1.1',
  'S4JQ' => 'the non-specific tag "!" makes a scalar a string in 1.2; 1.1 resolves it as untagged (12 -> Integer)',
  'UKK6/02' => 'the non-specific tag "!" makes the empty scalar a string in 1.2; 1.1 resolves it as null',
  '652Z' => '1.2 lets a flow plain scalar start with "?" before a non-space; 1.1 reads a key indicator',
  'HM87/01' => '1.2 lets a flow plain scalar start with "?" before a non-space; 1.1 reads a key indicator',
}

def same(e, g, path, e2g, g2e, out)
  if e.is_a?(Float) && g.is_a?(Float)
    ok = (e.nan? && g.nan?) || (e == g && (1.0 / e).positive? == (1.0 / g).positive?)
    out << "#{path}: float #{e.inspect} != #{g.inspect}" unless ok
    return
  end
  unless e.class == g.class
    out << "#{path}: #{e.class} #{e.inspect[0, 60]} != #{g.class} #{g.inspect[0, 60]}"
    return
  end
  if e.is_a?(String) || e.is_a?(Array) || e.is_a?(Hash)
    # Hash keys are copied and frozen by both loaders: no sharing to check.
    unless e.frozen? || g.frozen?
      if e2g.key?(e.object_id) || g2e.key?(g.object_id)
        unless e2g[e.object_id] == g.object_id && g2e[g.object_id] == e.object_id
          out << "#{path}: sharing differs"
        end
        return
      end
      e2g[e.object_id] = g.object_id
      g2e[g.object_id] = e.object_id
    end
  end
  case e
  when Array
    return out << "#{path}: #{e.size} items != #{g.size}" unless e.size == g.size
    e.each_with_index { |x, i| same(x, g[i], "#{path}[#{i}]", e2g, g2e, out) }
  when Hash
    return out << "#{path}: #{e.size} pairs != #{g.size}" unless e.size == g.size
    e.to_a.zip(g.to_a).each_with_index do |((ek, ev), (gk, gv)), i|
      same(ek, gk, "#{path}{key #{i}}", e2g, g2e, out)
      same(ev, gv, "#{path}{#{ek.inspect[0, 30]}}", e2g, g2e, out)
    end
  when String
    out << "#{path}: #{e.inspect[0, 60]} != #{g.inspect[0, 60]}" unless e == g
    out << "#{path}: encoding #{g.encoding}" unless g.encoding == e.encoding
  else
    out << "#{path}: #{e.inspect[0, 60]} != #{g.inspect[0, 60]}" unless e == g
  end
end

failures = []
checked = 0
unloadable = 0
seen = {}
File.readlines(ARGV[0], chomp: true).each do |line|
  id, yaml_path, bin_path = line.split("\t")
  text = File.read(yaml_path, encoding: 'UTF-8')
  begin
    expected = Psych.safe_load(text, aliases: true, permitted_classes: [Symbol])
  rescue Psych::Exception, ArgumentError, RuntimeError => ex
    unloadable += 1 # Ruby cannot read it: nothing to judge
    next
  end
  got = Marshal.load(File.binread(bin_path))
  checked += 1
  out = []
  same(expected, got, '', {}, {}, out)
  if DEPARTURES.key?(id)
    seen[id] = true
    failures << "#{id}: listed as a departure but loads the same" if out.empty?
  elsif !out.empty?
    failures << "#{id}: #{out.first(3).join('; ')}"
  end
end
puts "checked #{checked} texts against Psych (#{unloadable} that Psych refuses were skipped)"
failures.each { |f| puts f }
exit(failures.empty? ? 0 : 1)
