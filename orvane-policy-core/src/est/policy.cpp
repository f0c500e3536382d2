/*
 * Links template policies, reads annotations from JSON and writes whole policies as text. Linking
 * replaces slots in the principal and resource scopes with entities from the given values and
 * stops at the first slot that has none. Printing puts together annotations, effect, the three
 * scope parts and the conditions, in that order; only the conditions can fail, because they
 * contain expressions. The `fmt` overloads append to the caller's string, and those that can fail
 * fill a local one first.
 */
#include "orvane_policy_core/est/policy.h"

#include <nlohmann/json.hpp>

#include "orvane_policy_core/ast/from_normalized_str.h"
#include "orvane_policy_core/ast/id_json.h"
#include "orvane_policy_core/est/text_readings.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::est {

namespace json = entities::json;

std::string LinkingError::message() const {
  return "failed to link template: no value provided for `" + std::string(slot.to_string()) + "`";
}

namespace {

// A slot operand becomes the linked entity; an entity stays.
template <class Operand>
std::expected<Operand, LinkingError> link_operand(Operand operand, const LinkValues& values) {
  // Works for both the `==` and the `in` operand, since each holds either a slot or an entity.
  auto* slot = std::get_if<SlotOperand>(&operand.operand);
  if (!slot) return operand;
  auto found = values.find(slot->slot);
  // The error carries the slot, so the message can name the one that lacks a value.
  if (found == values.end()) return std::unexpected(LinkingError{slot->slot});
  return Operand{EntityOperand{found->second}};
}

// Slots can sit in three places: after `==`, after `in`, and in the `in` part of an `is` test.
// Each is linked and wrapped again; a constraint of another form comes back unchanged.
template <ScopePosition P>
std::expected<PositionConstraint<P>, LinkingError> link_position(PositionConstraint<P> constraint,
                                                                 const LinkValues& values) {
  using C = PositionConstraint<P>;
  if (auto* eq = std::get_if<EqConstraint>(&constraint.constraint)) {
    auto linked = link_operand(std::move(*eq), values);
    if (!linked) return std::unexpected(linked.error());
    return C{*std::move(linked)};
  }
  if (auto* in = std::get_if<PrincipalOrResourceInConstraint>(&constraint.constraint)) {
    auto linked = link_operand(std::move(*in), values);
    if (!linked) return std::unexpected(linked.error());
    return C{*std::move(linked)};
  }
  // An `is` test without an `in` part has nothing to link and falls through to the final return.
  if (auto* is = std::get_if<IsConstraint>(&constraint.constraint); is && is->in_constraint) {
    auto linked = link_operand(std::move(*is->in_constraint), values);
    if (!linked) return std::unexpected(linked.error());
    // Only the `in` part was moved from, so the entity type is still there to be kept.
    return C{IsConstraint{is->entity_type, *std::move(linked)}};
  }
  return constraint;
}

void quoted(std::string& out, std::string_view text) {
  out += '"';
  kernel::escape_debug_to(out, text);
  out += '"';
}

// `op` brings its own trailing space, as in `== `. An unlinked slot is written as the slot itself,
// so templates can be printed too.
void operand_text(std::string& out, std::string_view op, const std::variant<EntityOperand, SlotOperand>& operand) {
  out += op;
  if (auto* slot = std::get_if<SlotOperand>(&operand)) {
    out += slot->slot.to_string();
  } else {
    out += entity_text(std::get<EntityOperand>(operand).entity);
  }
}

// An unconstrained position is just its word, such as `principal`. The other forms add a space and
// their operand, for example `principal is T in ` followed by an entity.
template <ScopePosition P>
void position_text(std::string& out, std::string_view word, const PositionConstraint<P>& constraint) {
  out += word;
  std::visit(
      [&](const auto& c) {
        using K = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<K, All>) {
          return;
        } else if constexpr (std::is_same_v<K, IsConstraint>) {
          out += " is ";
          out += c.entity_type ? *c.entity_type : std::string();
          if (c.in_constraint) {
            out += ' ';
            // This overload writes the `in ` itself, so only the separating space is added here.
            fmt(out, *c.in_constraint);
          }
        } else {
          out += ' ';
          fmt(out, c);
        }
      },
      constraint.constraint);
}

}  // namespace

std::expected<PrincipalConstraint, LinkingError> link(PrincipalConstraint constraint, const LinkValues& values) {
  return link_position(std::move(constraint), values);
}

std::expected<ResourceConstraint, LinkingError> link(ResourceConstraint constraint, const LinkValues& values) {
  return link_position(std::move(constraint), values);
}

// The policy is taken by value, so a caller that passes a copy keeps its template intact when
// linking fails. The principal goes first: if both positions lack a value, the error names the
// principal's slot. Action and conditions are left as they are.
std::expected<Policy, LinkingError> link(Policy policy, const LinkValues& values) {
  auto principal = link(std::move(policy.principal), values);
  if (!principal) return std::unexpected(principal.error());
  auto resource = link(std::move(policy.resource), values);
  if (!resource) return std::unexpected(resource.error());
  policy.principal = *std::move(principal);
  policy.resource = *std::move(resource);
  return policy;
}

Annotations annotations_from(const ast::Annotations& annotations) {
  Annotations out;
  for (const auto& [key, value] : annotations) out.emplace(key, value);
  return out;
}

namespace {

// One template serves both JSON types, so the sorted and the ordered form are read under the same
// rules.
template <class J>
std::expected<Annotations, std::string> read_annotations(const J& value) {
  if (!value.is_object()) return std::unexpected(ast::invalid_json_type_message(value, "a map"));
  Annotations out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    auto id = read_any_id(key);
    if (!id) return std::unexpected("invalid id `" + key + "`: " + id.error());
    // A key has to be written exactly as its identifier reads back. Accepting another spelling
    // would store the annotation under a name that differs from the input.
    if (id->as_str() != key) {
      return std::unexpected("invalid id `" + key + "`: " +
                             ast::make_non_normalized_string("AnyId", key, id->as_str()).message());
    }
    std::optional<ast::Annotation> annotation;
    // A JSON null is a valid annotation without a value and is later printed as `@key`; a value
    // that is neither null nor a string is an error.
    if (!it.value().is_null()) {
      if (!it.value().is_string()) return std::unexpected(ast::invalid_json_type_message(it.value(), "a string"));
      annotation = ast::Annotation{it.value().template get<std::string>(), std::nullopt};
    }
    // `emplace` leaves an existing entry alone and reports false, which turns a repeated key into
    // an error instead of a lost value.
    if (!out.emplace(*std::move(id), std::move(annotation)).second) {
      return std::unexpected(std::string("invalid entry: found duplicate key"));
    }
  }
  return out;
}

}  // namespace

std::expected<Annotations, std::string> annotations_from_json(const nlohmann::json& value) {
  return read_annotations(value);
}

std::expected<Annotations, std::string> annotations_from_json(const nlohmann::ordered_json& value) {
  return read_annotations(value);
}

// Cannot fail: an entity that does not convert is written as its error in parentheses, so callers
// need no error path.
std::string entity_text(const json::EntityUidJson& entity) {
  auto uid = entity.into_euid([] { return json::JsonDeserializationErrorContext::entity_uid(); },
                              &read_normalized_name);
  if (uid) return uid->to_string();
  return "(invalid entity uid: " + uid.error().message() + ")";
}

void fmt(std::string& out, const EqConstraint& operand) { operand_text(out, "== ", operand.operand); }

void fmt(std::string& out, const PrincipalOrResourceInConstraint& operand) {
  operand_text(out, "in ", operand.operand);
}

// A single entity gives `in X`, a set gives `in [X, Y]`, and an empty set gives `in []`. A set of
// one keeps its brackets, so the two forms stay distinct in the text.
void fmt(std::string& out, const ActionInConstraint& operand) {
  if (auto* single = std::get_if<ActionInConstraint::Single>(&operand.value)) {
    out += "in ";
    out += entity_text(single->entity);
    return;
  }
  out += "in [";
  bool first = true;
  for (const auto& entity : std::get<ActionInConstraint::Set>(operand.value).entities) {
    if (!first) out += ", ";
    first = false;
    out += entity_text(entity);
  }
  out += ']';
}

void fmt(std::string& out, const PrincipalConstraint& constraint) { position_text(out, "principal", constraint); }
void fmt(std::string& out, const ResourceConstraint& constraint) { position_text(out, "resource", constraint); }

void fmt(std::string& out, const ActionConstraint& constraint) {
  out += "action";
  std::visit(
      [&](const auto& c) {
        // An unconstrained action is only the word `action`; the test also keeps the space from
        // being left at the end.
        if constexpr (!std::is_same_v<std::decay_t<decltype(c)>, All>) {
          out += ' ';
          fmt(out, c);
        }
      },
      constraint.constraint);
}

// Writes one annotation per line, each ending in a newline, with `indent` spaces in front. A
// missing value and an empty one differ: `@k` against `@k("")`.
void fmt_indented(std::string& out, const Annotations& annotations, std::size_t indent) {
  for (const auto& [key, value] : annotations) {
    out.append(indent, ' ');
    out += '@';
    out += key.as_str();
    if (value) {
      out += '(';
      quoted(out, value->val);
      out += ')';
    }
    out += '\n';
  }
}

void fmt(std::string& out, const Annotations& annotations) { fmt_indented(out, annotations, 0); }

// The clause is built aside, so an expression that cannot be printed leaves no half-open brace in
// `out`.
std::expected<void, PrintError> fmt(std::string& out, const Clause& clause) {
  std::string text = clause.kind == Clause::Kind::When ? "when { " : "unless { ";
  if (auto r = fmt(text, clause.expr); !r) return r;
  text += " }";
  out += text;
  return {};
}

// The result reads effect, `(principal, action, resource)`, the clauses each after one space, and
// a closing `;`. As annotations end their own lines, the effect starts on a fresh one. One failing
// clause drops the whole text, and `out` stays unchanged.
std::expected<void, PrintError> fmt(std::string& out, const Policy& policy) {
  std::string text;
  fmt(text, policy.annotations);
  text += ast::to_string(policy.effect);
  text += '(';
  fmt(text, policy.principal);
  text += ", ";
  fmt(text, policy.action);
  text += ", ";
  fmt(text, policy.resource);
  text += ')';
  for (const Clause& clause : policy.conditions) {
    text += ' ';
    if (auto r = fmt(text, clause); !r) return r;
  }
  text += ';';
  out += text;
  return {};
}

std::expected<std::string, PrintError> to_text(const Policy& policy) {
  std::string out;
  if (auto r = fmt(out, policy); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace orvane_policy_core::est
