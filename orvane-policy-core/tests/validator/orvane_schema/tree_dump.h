/*
 * Walks a parsed schema from namespaces through declarations down to types, appending to one
 * string as it goes. `dump` and `dump_with_offsets` each start a fresh TreeDump, run `schema` over
 * the tree and return the buffer. The methods return nothing and share `out`, so the order of
 * their calls is the order of the text. Locations go through `loc`, which writes nothing unless
 * `with_locs` is set.
 */
#pragma once
// A compact text of a schema syntax tree for tests: every field that the tree holds, in its
// order, so one string comparison checks a whole tree. Locations are shown as the text they
// span, in angle brackets, where a test asks for them (`with_locs`).
#include <string>

#include "orvane_policy_core/validator/orvane_schema/ast.h"

namespace schema_text_test {

namespace sast = orvane_policy_core::validator::orvane_schema::ast;

// An aggregate filled by position in the two functions below, so reordering the fields changes
// what their initialisers set.
struct TreeDump {
  bool with_locs = false;
  std::string out;
  // With `with_locs`: each location's offsets too, so equal snippets at two places differ.
  bool with_offsets = false;

  void loc(const std::optional<sast::Loc>& l) {
    if (!with_locs) return;
    if (!l) {
      out += "<none>";
      return;
    }
    auto snippet = l->snippet();
    out += "<" + std::string(snippet ? *snippet : "?");
    if (with_offsets) out += "@" + std::to_string(l->start()) + ".." + std::to_string(l->end());
    out += ">";
  }
  void annotations(const sast::Annotations& annotations) {
    for (const auto& [key, value] : annotations) {
      out += "@" + key.as_str();
      // The value's location decides whether a value is written: without one the text is `@key`,
      // while an empty value that has one gives `@key("")`.
      if (value.loc) out += "(\"" + value.val + "\")";
      if (with_locs && value.loc) loc(value.loc);
      out += " ";
    }
  }
  void path(const sast::Path& p) {
    out += p.to_string();
    loc(p.loc);
  }
  void paths(const std::vector<sast::Path>& ps) {
    out += "[";
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (i) out += ", ";
      path(ps[i]);
    }
    out += "]";
  }
  // Recurses through set elements and record attributes, so a set of records comes out as `Set<{a:
  // Long}>`; the outer type's location follows its closing bracket.
  void type(const sast::Node<sast::Type>& t) {
    if (const auto* set = std::get_if<sast::SetOf>(&t.node.kind)) {
      out += "Set<";
      type(*set->element);
      out += ">";
    } else if (const auto* named = std::get_if<sast::Named>(&t.node.kind)) {
      path(named->path);
      return;  // a named type's location is its path's
    } else {
      attrs(std::get<sast::RecordOf>(t.node.kind).attrs);
    }
    loc(t.loc);
  }
  // An optional attribute is marked by `?:`, as in `{a?: Long, b: Long}`. With locations, the
  // name's comes right after the name and the whole declaration's after the type.
  void attrs(const std::vector<sast::Node<sast::Annotated<sast::AttrDecl>>>& list) {
    out += "{";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ", ";
      const auto& a = list[i].node;
      annotations(a.annotations);
      out += a.data.name.node;
      loc(a.data.name.loc);
      out += a.data.required ? ": " : "?: ";
      type(a.data.ty);
      loc(list[i].loc);
    }
    out += "}";
  }
  // The first name brings its own leading space, so the caller writes the keyword without one:
  // `entity` becomes `entity A, B`.
  void names(const std::vector<sast::Node<sast::Id>>& ns) {
    for (std::size_t i = 0; i < ns.size(); ++i) {
      out += (i ? ", " : " ") + ns[i].node.as_str();
      loc(ns[i].loc);
    }
  }
  void decl(const sast::Annotated<sast::Node<sast::Declaration>>& d) {
    annotations(d.annotations);
    const auto& kind = d.data.node.kind;
    if (const auto* entity = std::get_if<sast::EntityDecl>(&kind)) {
      out += "entity";
      names(entity->names());
      if (const auto* standard = std::get_if<sast::StandardEntityDecl>(&entity->kind)) {
        // The parent list is written even when empty, so a bare entity A reads `entity A in []
        // {}`.
        out += " in ";
        paths(standard->member_of_types);
        out += " ";
        attrs(standard->attrs.node);
        loc(standard->attrs.loc);
        if (standard->tags) {
          out += " tags ";
          type(*standard->tags);
        }
      } else {
        out += " enum [";
        const auto& choices = std::get<sast::EnumEntityDecl>(entity->kind).choices;
        for (std::size_t i = 0; i < choices.size(); ++i) {
          out += (i ? ", \"" : "\"") + choices[i].node.as_str() + "\"";
          loc(choices[i].loc);
        }
        out += "]";
      }
    } else if (const auto* action = std::get_if<sast::ActionDecl>(&kind)) {
      out += "action";
      for (std::size_t i = 0; i < action->names.size(); ++i) {
        out += (i ? ", \"" : " \"") + action->names[i].node + "\"";
        loc(action->names[i].loc);
      }
      // Unlike an entity's, an action's parents are optional: no list writes nothing, an empty one
      // writes ` in []`.
      if (action->parents) {
        out += " in [";
        for (std::size_t i = 0; i < action->parents->size(); ++i) {
          if (i) out += ", ";
          const auto& q = (*action->parents)[i];
          if (q.node.path) {
            path(*q.node.path);
            out += "::";
          }
          out += "\"" + q.node.eid + "\"";
          loc(q.loc);
        }
        out += "]";
      }
      if (action->app_decls) {
        out += " appliesTo";
        loc(action->app_decls->loc);
        out += " {";
        for (std::size_t i = 0; i < action->app_decls->node.size(); ++i) {
          if (i) out += ", ";
          const auto& item = action->app_decls->node[i];
          if (const auto* pr = std::get_if<sast::PrincipalOrResource>(&item.node.kind)) {
            out += std::string(sast::to_string(pr->kind.node)) + ": ";
            // No type list gives `none`, which keeps it apart from an empty list, `[]`.
            if (pr->types) {
              paths(*pr->types);
            } else {
              out += "none";
            }
          } else {
            const auto& ctx = std::get<sast::ContextType>(item.node.kind).context;
            out += "context: ";
            if (const auto* p = std::get_if<sast::Path>(&ctx)) {
              path(*p);
            } else {
              const auto& record = std::get<sast::AttrDecls>(ctx);
              attrs(record.node);
              loc(record.loc);
            }
          }
          loc(item.loc);
        }
        out += "}";
      }
    } else {
      // The last alternative is fetched with std::get, so a kind not handled above throws instead
      // of producing a misleading dump.
      const auto& type_decl = std::get<sast::TypeDecl>(kind);
      out += "type " + type_decl.name.node.as_str();
      loc(type_decl.name.loc);
      out += " = ";
      type(type_decl.def);
    }
    loc(d.data.loc);
  }
  void schema(const sast::Schema& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (i) out += " | ";
      annotations(s[i].annotations);
      const auto& ns = s[i].data;
      // An unnamed namespace has bare braces, so one followed by N reads `{...} | namespace N
      // {...}`. An empty schema gives an empty string.
      if (ns.name) {
        out += "namespace ";
        path(*ns.name);
        out += " {";
      } else {
        out += "{";
      }
      for (std::size_t j = 0; j < ns.decls.size(); ++j) {
        if (j) out += "; ";
        decl(ns.decls[j]);
      }
      out += "}";
      loc(ns.loc);
    }
  }
};

inline std::string dump(const sast::Schema& s, bool with_locs = false) {
  TreeDump d{with_locs, {}};
  d.schema(s);
  return d.out;
}

// Every field and every location with its offsets.
inline std::string dump_with_offsets(const sast::Schema& s) {
  TreeDump d{true, {}, true};
  d.schema(s);
  return d.out;
}

}  // namespace schema_text_test
