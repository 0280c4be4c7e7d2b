# frozen_string_literal: true

# Tandrel: YAML and JSON into Ruby objects through libtandrel.
#
#   require 'tandrel'
#   Tandrel.load("a: [1, 2.5, x]\n")              # => {"a"=>[1, 2.5, "x"]}
#   Tandrel.load(text, schema: :compat, all: true) # every document, YAML 1.1
#
# The library parses the text and writes the whole document as Ruby Marshal
# bytes, which Marshal.load turns into objects in one native call. Data the
# Marshal form cannot carry faithfully (merge keys, timestamps, binary
# strings, foreign tags, integers of thousands of digits) makes the library
# answer "not expressible"; the text is then loaded from the library's value
# records instead, so every valid text loads.
#
# Only Ruby's standard library is used (Fiddle). The library is found at
# $TANDREL_LIB, else next to this checkout's build/ folder, else by the
# system's loader as libtandrel.so.0.
require 'fiddle'

module Tandrel
  # Raised for text the library rejects, with its message and position.
  class Error < StandardError; end

  LIBRARY_PATH = [
    ENV['TANDREL_LIB'],
    File.expand_path('../../../build/libtandrel.so.0', __dir__),
    'libtandrel.so.0'
  ].compact.find { |p| !p.include?('/') || File.exist?(p) }

  module Native # :nodoc:
    include Fiddle
    LIB = Fiddle.dlopen(LIBRARY_PATH)
    P = TYPE_VOIDP
    U64 = TYPE_LONG_LONG

    def self.fn(name, args, ret)
      Function.new(LIB[name], args, ret)
    end

    MARSHAL = fn('tandrel_marshal', [P, U64, TYPE_INT, TYPE_INT, P, P], TYPE_INT)
    MARSHAL_FREE = fn('tandrel_marshal_free', [P], TYPE_VOID)
    DRAIN = fn('tandrel_value_drain', [P, U64, TYPE_INT, P, P, P, P], TYPE_INT)
    DRAIN_FREE = fn('tandrel_value_free', [P, P], TYPE_VOID)
    LAST_ERROR = fn('tandrel_last_error', [P, P], P)
    VERSION = fn('tandrel_version', [], P)
  end

  NOT_EXPRESSIBLE = 7

  # The library's version string.
  def self.version
    Native::VERSION.call.to_s
  end

  # Loads a YAML or JSON text. schema: :core (YAML 1.2, the default) or
  # :compat (YAML 1.1 words and numbers, as Ruby's own YAML reads them);
  # all: false gives the first document (nil when there is none), true an
  # Array of every document.
  def self.load(text, schema: :core, all: false)
    text = text.to_str
    compat = schema_flag(schema)
    out = Fiddle::Pointer.malloc(8, Fiddle::RUBY_FREE)
    len = Fiddle::Pointer.malloc(8, Fiddle::RUBY_FREE)
    status = Native::MARSHAL.call(text, text.bytesize, compat, all ? 0 : 1, out, len)
    return ValueWalk.new(text, compat).load(all) if status == NOT_EXPRESSIBLE
    raise_status(status) unless status.zero?
    bytes = Fiddle::Pointer.new(out[0, 8].unpack1('Q'))
    begin
      Marshal.load(bytes[0, len[0, 8].unpack1('Q')])
    ensure
      Native::MARSHAL_FREE.call(bytes)
    end
  end

  def self.schema_flag(schema)
    case schema
    when :core then 0
    when :compat then 1
    else raise ArgumentError, "schema must be :core or :compat, not #{schema.inspect}"
    end
  end

  def self.raise_status(status)
    case status
    when 2 then raise NoMemoryError, 'tandrel: out of memory'
    when 1, 6
      line = Fiddle::Pointer.malloc(4, Fiddle::RUBY_FREE)
      column = Fiddle::Pointer.malloc(4, Fiddle::RUBY_FREE)
      message = Native::LAST_ERROR.call(line, column).to_s
      l = line[0, 4].unpack1('l')
      c = column[0, 4].unpack1('l')
      raise Error, l.positive? ? "#{l}:#{c}: #{message}" : message
    else raise Error, "tandrel: status #{status}"
    end
  end
  private_class_method :schema_flag, :raise_status

  # Builds the objects from the library's value records (tandrel_value_drain)
  # with the conventions of the Marshal form, and also what that form
  # refuses: merge keys are merged, timestamps become Date or Time, binary
  # strings are decoded, foreign tags are ignored.
  class ValueWalk # :nodoc:
    KINDS = %i[document null bool int float string timestamp seq map end alias anchor].freeze
    TAG_INT = 1
    TAG_STR = 0
    TAG_BINARY = 8
    TAG_MERGE = 9

    def initialize(text, compat)
      @text = text
      @compat = compat == 1
    end

    def load(all)
      words, arena = drain
      docs = []
      stack = [] # open containers: [object, pending key or NO_KEY, merges]
      anchors = {}
      pending_anchor = nil
      i = 0
      n = words.size
      while i < n
        # One record is three words: kind, tag id, is_key, aux and the
        # text offset; the text length (and padding); the payload.
        head = words[i]
        len = words[i + 1] & 0xffffffff
        payload = words[i + 2]
        i += 3
        kind = head & 0xff
        tag = (head >> 8) & 0xff
        is_key = (head >> 16) & 0xff
        aux = (head >> 24) & 0xff
        off = head >> 32
        sym = KINDS[kind]
        case sym
        when :document
          docs << nil
          anchors = {}
          next
        when :anchor
          pending_anchor = arena.byteslice(off, len)
          next
        when :end
          obj, _, merge_into = stack.pop
          merge(merge_into, obj) if merge_into
          next
        when :seq, :map
          obj = sym == :seq ? [] : {}
          anchors[pending_anchor] = obj if pending_anchor
          pending_anchor = nil
          if !stack.empty? && stack.last[1].equal?(MERGE)
            # The value of a merge key: merged once it is complete.
            stack.last[1] = NO_KEY
            stack.push([obj, NO_KEY, stack.last[0]])
          else
            place(docs, stack, obj, is_key)
            stack.push([obj, NO_KEY, nil])
          end
          next
        when :alias
          name = arena.byteslice(off, len)
          raise Error, "alias *#{name} has no anchor" unless anchors.key?(name)
          obj = anchors[name]
        else
          text = nil
          obj = case sym
                when :int then payload # the text is not needed
                when :null then nil
                else scalar(sym, tag, aux, text = arena.byteslice(off, len), payload)
                end
        end
        if pending_anchor
          anchors[pending_anchor] = obj
          pending_anchor = nil
        end
        place(docs, stack, obj, is_key, sym == :string && len == 2 && text == '<<')
      end
      all ? (docs.empty? ? [nil] : docs) : docs.first
    end

    private

    LITTLE_ENDIAN = [1].pack('S') == [1].pack('S<')
    NO_KEY = Object.new.freeze
    MERGE = Object.new.freeze

    def drain
      vals = Fiddle::Pointer.malloc(8, Fiddle::RUBY_FREE)
      count = Fiddle::Pointer.malloc(8, Fiddle::RUBY_FREE)
      arena = Fiddle::Pointer.malloc(8, Fiddle::RUBY_FREE)
      arena_len = Fiddle::Pointer.malloc(8, Fiddle::RUBY_FREE)
      status = Native::DRAIN.call(@text, @text.bytesize, @compat ? 1 : 0, vals, count, arena, arena_len)
      Tandrel.send(:raise_status, status) unless status.zero?
      n = count[0, 8].unpack1('Q')
      vp = Fiddle::Pointer.new(vals[0, 8].unpack1('Q'))
      ap = Fiddle::Pointer.new(arena[0, 8].unpack1('Q'))
      begin
        # The 24-byte records as three 64-bit words each: one unpack of the
        # whole array is far cheaper than a format of seven fields per
        # record. A big-endian host gets the words in the same layout.
        words = if n.zero? then []
                elsif LITTLE_ENDIAN then vp[0, 24 * n].unpack('q<*')
                else vp[0, 24 * n].unpack('CCCCLLx4q' * n).each_slice(7).flat_map do |k, t, key, aux, off, len, pay|
                       [k | (t << 8) | (key << 16) | (aux << 24) | (off << 32), len, pay]
                     end
                end
        # Slices of a UTF-8 arena are UTF-8 strings.
        [words, ap[0, arena_len[0, 8].unpack1('Q')].force_encoding(Encoding::UTF_8)]
      ensure
        Native::DRAIN_FREE.call(vp, ap)
      end
    end

    # Puts a finished value into the innermost open container, or makes it
    # the current document's root.
    def place(docs, stack, obj, _is_key, merge_key = false)
      if stack.empty?
        docs << nil if docs.empty?
        docs[-1] = obj
        return
      end
      top = stack.last
      container = top[0]
      if container.is_a?(Array)
        container << obj
      elsif top[1].equal?(NO_KEY)
        top[1] = merge_key ? MERGE : obj
      else
        key = top[1]
        top[1] = NO_KEY
        key.equal?(MERGE) ? merge(container, obj) : container[key] = obj
      end
    end

    # A merge key's value, merged where it stands as Ruby's own YAML reading
    # does: a mapping's pairs replace those before it, a sequence of
    # mappings merges the last first (so earlier ones win); anything else
    # stays an ordinary "<<" pair.
    def merge(hash, value)
      if value.is_a?(Hash)
        hash.merge!(value)
      elsif value.is_a?(Array) && value.all?(Hash)
        value.reverse_each { |h| hash.merge!(h) }
      else
        hash['<<'] = value
      end
    end

    def scalar(kind, tag, aux, text, payload)
      case kind
      when :null then nil
      when :bool then text.bytesize == 1 ? text : aux == 1
      when :int then payload
      when :float
        return text if @compat && aux == 1 && yaml11_string_float?(text)
        [payload].pack('q').unpack1('d')
      when :timestamp then timestamp(text)
      else
        if tag == TAG_INT
          big = big_integer(text)
          return big if big
        elsif tag == TAG_BINARY
          return text.unpack1('m')
        elsif aux == 1 && tag == TAG_STR && text.bytesize >= 2 && text.start_with?(':') && text[1] != ':'
          name = text[1..]
          name = name[1...-1] if name.size >= 2 && %w[" '].include?(name[0]) && name[-1] == name[0]
          return name.to_sym
        end
        text
      end
    end

    # YAML 1.1 floats need a '.' (or ':') and a signed exponent.
    def yaml11_string_float?(text)
      return true unless text.include?('.') || text.include?(':')
      e = text.index(/[eE]/)
      !e.nil? && !%w[+ -].include?(text[e + 1])
    end

    def big_integer(text)
      t = text.delete('_,')
      sign = t.start_with?('-') ? -1 : 1
      t = t.sub(/\A[-+]/, '')
      base = case t
             when /\A0[xX]/ then 16
             when /\A0[bB]/ then 2
             when /\A0[oO]/ then 8
             when /\A0\d/ then @compat ? 8 : 10
             else 10
             end
      digits = base == 10 || (base == 8 && t !~ /\A0[oO]/) ? t : t[2..]
      return nil unless digits.match?(base == 16 ? /\A\h+\z/ : /\A\d+\z/)
      sign * Integer(digits, base)
    rescue ArgumentError
      nil
    end

    TIMESTAMP = /\A(\d{4})-(\d\d?)-(\d\d?)(?:(?:[Tt]|[ \t]+)(\d\d?):(\d\d):(\d\d)(\.\d*)?[ \t]*(Z|[-+]\d\d?(?::?\d\d)?)?)?\z/.freeze

    def timestamp(text)
      m = TIMESTAMP.match(text) or return text
      require 'date'
      return Date.new(m[1].to_i, m[2].to_i, m[3].to_i) unless m[4]
      sec = m[6].to_i + (m[7] ? m[7].to_r : 0)
      zone = m[8]
      if zone.nil? || zone == 'Z'
        t = Time.utc(m[1].to_i, m[2].to_i, m[3].to_i, m[4].to_i, m[5].to_i, sec)
        zone.nil? ? t.getlocal : t
      else
        sign, hh, mm = zone.match(/\A([-+])(\d\d?):?(\d\d)?\z/).captures
        Time.new(m[1].to_i, m[2].to_i, m[3].to_i, m[4].to_i, m[5].to_i, sec,
                 format('%s%02d:%02d', sign, hh.to_i, mm.to_i))
      end
    end
  end
end
