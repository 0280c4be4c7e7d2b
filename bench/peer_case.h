// The contract between the peer benchmark's harness (peers.cpp) and the
// files that drive one library each (peer_<library>.cpp).
//
// A case is one library doing one task. The harness makes a fresh job for
// every (case, input) pair inside a forked child, calls setup once (not
// timed), then run many times: the first run is the warm-up and the memory
// measurement, the later ones are timed. Every run must do the whole task
// from the input bytes (or, for emit tasks, from the document setup made)
// and release what it made, so that runs are independent.
//
// Tasks, and what run does for each:
//   yaml.events  parse into events; the callback or loop touches each event
//   yaml.parse   parse into the library's document, then free it
//   yaml.load    parse, then walk every node through the public read
//                functions (kind, scalar text, items, pairs), then free
//   yaml.emit    write the document made by setup as YAML text, free it
//   json.tape    parse JSON into the library's fastest complete form (a
//                tape, a DOM) without reading it back, then free it
//   json.load    parse JSON, walk every value reading numbers as numbers
//   json.first   parse JSON, then read one deep value: from the root, the
//                last member or item again and again down to a scalar
//   json.emit    write the document made by setup as compact JSON text
//   cbor.decode  decode CBOR into the library's document (item tree), walk
//                every value reading numbers as numbers, free it
//   cbor.stream  decode CBOR with the library's callback decoder; the
//                callbacks touch each item
//   cbor.encode  write the document (item tree) made by setup as CBOR
// The CBOR tasks run on the JSON inputs twitter, citm_catalog and canada,
// as the CBOR bytes cbor_input_bytes makes of them in setup.
//   json.extract3, json.extract10
//                parse JSON and store 3 or 10 fields of every element of
//                one array into columns (extract_fields.h names them)
//   values.drain every value of the text, converted, in one pass: the
//                library's value records walked; libyaml's event loop;
//                RapidJSON's parse and walk (JSON only)
//   values.marshal
//                the whole text (first document) as Ruby Marshal bytes,
//                the tally taking their length and end bytes (the library
//                only)
//
// The tally lets the harness print what each run saw; it doubles as a sink
// that keeps the compiler from dropping the work.
#ifndef TANDREL_BENCH_PEER_CASE_H
#define TANDREL_BENCH_PEER_CASE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One input, read into memory. At least kInputPadding zero bytes follow
// data[size), so libraries that want padding or a NUL get it for free.
struct bench_input {
  std::string group; // yaml (real files), json, block (from json), gen
  std::string name;  // as shown in the table
  std::string path;
  bool compat = false;      // read under the YAML 1.1 compatibility schema
  bool repeats_key = false; // repeats a key in one mapping: refused by default
  const char *data = nullptr;
  size_t size = 0;
};

constexpr size_t kInputPadding = 64;

// What one run saw. items: events, or nodes visited; bytes: scalar bytes
// seen; check: a mix of the bytes themselves, so they are really read.
struct run_tally {
  uint64_t items = 0;
  uint64_t bytes = 0;
  uint64_t check = 0;

  void text(const char *p, uint64_t len) {
    items++;
    bytes += len;
    check += len ? static_cast<uint8_t>(p[0]) + static_cast<uint8_t>(p[len - 1]) : 1;
  }
  void number(uint64_t bits) {
    items++;
    check += bits;
  }
  void node() { items++; }
};

class bench_job {
public:
  virtual ~bench_job() = default;
  // Untimed preparation. On failure: false, with the library's reason.
  virtual bool setup(const bench_input &in, std::string &err) {
    (void)err;
    in_ = &in;
    return true;
  }
  // One run of the task. On failure (the library refused the input):
  // false, with the library's reason.
  virtual bool run(run_tally &tally, std::string &err) = 0;

protected:
  const bench_input *in_ = nullptr;
};

struct bench_case {
  const char *task;
  const char *lib;
  std::unique_ptr<bench_job> (*make)();
};

template <class Job> std::unique_ptr<bench_job> make_job() { return std::make_unique<Job>(); }

// Each peer_<library>.cpp adds its cases; the ones whose library was found
// are compiled in (bench/CMakeLists.txt defines TANDREL_BENCH_HAVE_<NAME>).
// version() names the library's version as the program was built with it.
void cases_tandrel(std::vector<bench_case> &out, std::string &version);
void cases_libyaml(std::vector<bench_case> &out, std::string &version);
void cases_libfyaml(std::vector<bench_case> &out, std::string &version);
void cases_yamlcpp(std::vector<bench_case> &out, std::string &version);
void cases_simdjson(std::vector<bench_case> &out, std::string &version);
void cases_rapidjson(std::vector<bench_case> &out, std::string &version);
void cases_nlohmann(std::vector<bench_case> &out, std::string &version);
void cases_libcbor(std::vector<bench_case> &out, std::string &version);

// The CBOR bytes every library reads in the CBOR tasks: the JSON input
// encoded by tandrel (preferred serialisation, keys in document order).
// False with the reason when the input is not JSON.
bool cbor_input_bytes(const bench_input &in, std::string &out, std::string &err);

// The base of the CBOR jobs that read bytes: setup makes them.
class cbor_bytes_job : public bench_job {
public:
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    return cbor_input_bytes(in, cbor_, err);
  }

protected:
  const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(cbor_.data()); }
  std::string cbor_;
};

#endif
