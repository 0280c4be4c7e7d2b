// libyaml: its event parser (yaml_parser_parse) and its document loader
// (yaml_parser_load), used the way its documentation shows.
#include <yaml.h>

#include <cstring>

#include "peer_case.h"

namespace {

std::string problem(const yaml_parser_t &p) {
  std::string m = p.problem ? p.problem : "error";
  return m + " (line " + std::to_string(p.problem_mark.line + 1) + ", column " +
         std::to_string(p.problem_mark.column + 1) + ")";
}

// Ties yaml_parser_delete to scope, so the early returns in the run methods release the parser
// too. libyaml keeps a pointer to the input instead of a copy, so the bytes must outlive this
// object.
struct parser {
  yaml_parser_t p;
  explicit parser(const bench_input &in) {
    yaml_parser_initialize(&p);
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char *>(in.data),
                                 in.size);
  }
  ~parser() { yaml_parser_delete(&p); }
};

class events_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    parser ps(*in_);
    for (;;) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&ps.p, &ev)) {
        err = problem(ps.p);
        return false;
      }
      // Saved because yaml_event_delete clears the event, and the test for the end of the stream
      // comes after it.
      yaml_event_type_t type = ev.type;
      if (type == YAML_SCALAR_EVENT)
        t.text(reinterpret_cast<const char *>(ev.data.scalar.value), ev.data.scalar.length);
      else if (type == YAML_ALIAS_EVENT)
        t.text(reinterpret_cast<const char *>(ev.data.alias.anchor),
               std::strlen(reinterpret_cast<const char *>(ev.data.alias.anchor)));
      else
        t.node();
      t.check += type;
      yaml_event_delete(&ev);
      // This is the one successful way out. The stream end event has already been tallied and
      // deleted by then.
      if (type == YAML_STREAM_END_EVENT) return true;
    }
  }
};

// libyaml's loader turns an alias into a second reference to its anchor's
// node. The walk visits each node once, like the walks of the libraries
// that keep aliases as nodes of their own; a node met again is a leaf.
void walk(yaml_document_t *doc, int id, std::vector<char> &seen, run_tally &t) {
  yaml_node_t *n = yaml_document_get_node(doc, id);
  if (!n) return;
  // Node ids start at 1 and index seen directly, so the caller must size it to the node count plus
  // one.
  char &s = seen[static_cast<size_t>(id)];
  // Besides keeping the count in line, this stops the recursion when a collection contains an
  // alias to itself, as in "&a [*a]". For "[&x [1], *x]" the inner list is walked once and the
  // alias adds one node.
  if (s) {
    t.node();
    return;
  }
  s = 1;
  switch (n->type) {
  case YAML_SCALAR_NODE:
    t.text(reinterpret_cast<const char *>(n->data.scalar.value), n->data.scalar.length);
    break;
  case YAML_SEQUENCE_NODE:
    t.node();
    // top points one past the last item in use, so an empty sequence runs no iteration.
    for (yaml_node_item_t *i = n->data.sequence.items.start; i < n->data.sequence.items.top;
         i++)
      walk(doc, *i, seen, t);
    break;
  case YAML_MAPPING_NODE:
    t.node();
    for (yaml_node_pair_t *p = n->data.mapping.pairs.start; p < n->data.mapping.pairs.top;
         p++) {
      walk(doc, p->key, seen, t);
      walk(doc, p->value, seen, t);
    }
    break;
  default: break;
  }
}

class load_job : public bench_job {
public:
  explicit load_job(bool walk) : walk_(walk) {}
  bool run(run_tally &t, std::string &err) override {
    parser ps(*in_);
    for (;;) {
      yaml_document_t doc;
      // On failure the loader has already cleaned up the document, so there is nothing to delete
      // here.
      if (!yaml_parser_load(&ps.p, &doc)) {
        err = problem(ps.p);
        return false;
      }
      // At the end of the stream the loader succeeds with a document that has no root. That is the
      // signal to stop, and this last document still has to be deleted.
      if (!yaml_document_get_root_node(&doc)) {
        yaml_document_delete(&doc);
        return true;
      }
      if (walk_) {
        // Three nodes give a vector of 4, with slot 0 unused. assign also wipes the marks of the
        // previous document, whose ids were the same small numbers.
        seen_.assign(static_cast<size_t>(doc.nodes.top - doc.nodes.start) + 1, 0);
        // The root is the first node the loader adds, so its id is 1.
        walk(&doc, 1, seen_, t);
      } else {
        t.node();
      }
      yaml_document_delete(&doc);
    }
  }

private:
  bool walk_;
  std::vector<char> seen_;
};

class parse_job : public load_job {
public:
  parse_job() : load_job(false) {}
};
class walk_job : public load_job {
public:
  walk_job() : load_job(true) {}
};

} // namespace

void cases_libyaml(std::vector<bench_case> &out, std::string &version) {
  version = yaml_get_version_string();
  out.push_back({"yaml.events", "libyaml", make_job<events_job>});
  out.push_back({"yaml.parse", "libyaml", make_job<parse_job>});
  out.push_back({"yaml.load", "libyaml", make_job<walk_job>});
  out.push_back({"values.drain", "libyaml", make_job<events_job>});
}
