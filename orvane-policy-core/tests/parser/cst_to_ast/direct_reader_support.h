#pragma once
// The differential check of the direct reader: for one text, either the reader declines, or the
// reference road (syntax tree + conversion) accepts the text too and both templates are the
// same, compared with `==` where the data model has it and otherwise through a form that spells
// out every part with its exact location (byte offset, length, and the source text it refers to).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/expr.h"  // with the child walk of expr_impl.h
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/direct_reader.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace direct_reader_support {

using namespace orvane_policy_core;
using namespace orvane_policy_core::parser;

// "offset+length", or "none"; "(other text)" when the location refers to another source.
inline std::string exact(const std::optional<Loc>& loc, std::string_view text) {
  if (!loc) return "none";
  std::string out = std::to_string(loc->span.offset) + "+" + std::to_string(loc->span.length);
  if (!loc->src || *loc->src != text) out += "(other text)";
  return out;
}

inline std::string uid_form(const ast::EntityUID& uid, std::string_view text) {
  return uid.to_string() + "@" + exact(uid.loc(), text) + " type@" + exact(uid.entity_type().loc(), text);
}

// Every node's kind, data and exact location, with the locations inside its literals, types
// and function names.
inline std::string expr_form(const ast::Expr& root, std::string_view text) {
  std::string out;
  auto walk = [&](auto& self, const ast::Expr& e) -> void {
    out += "(" + std::to_string(e.kind_index()) + "@" + exact(e.source_loc(), text);
    if (const auto* lit = e.as<ast::Expr::Lit>()) {
      if (const auto* uid = lit->lit.as_entity_uid()) out += " " + uid_form(*uid, text);
    } else if (const auto* is = e.as<ast::Expr::Is>()) {
      out += " " + is->entity_type->to_string() + "@" + exact(is->entity_type->loc(), text);
    } else if (const auto* call = e.as<ast::Expr::ExtensionFunctionApp>()) {
      out += " " + call->fn_name->to_string() + "@" + exact(call->fn_name->loc(), text);
    }
    ast::expr_detail::for_each_child<ast::Expr>(e.expr_kind(), [&](const ast::Expr& child) { self(self, child); });
    out += ")";
  };
  walk(walk, root);
  return out + " " + root.debug_form();
}

inline std::string reference_form(const ast::EntityReference& ref, std::string_view text) {
  if (const auto* uid = ref.as_euid()) return uid_form(**uid, text);
  return "slot@" + exact(ref.as_slot()->loc, text);
}

inline std::string constraint_form(const ast::PrincipalOrResourceConstraint& c, std::string_view text) {
  using C = ast::PrincipalOrResourceConstraint;
  std::string out = std::to_string(c.variant().index());
  if (const auto* in = std::get_if<C::In>(&c.variant())) out += " " + reference_form(in->ref, text);
  if (const auto* eq = std::get_if<C::Eq>(&c.variant())) out += " " + reference_form(eq->ref, text);
  if (const auto* is = std::get_if<C::Is>(&c.variant())) {
    out += " " + is->entity_type->to_string() + "@" + exact(is->entity_type->loc(), text);
  }
  if (const auto* is_in = std::get_if<C::IsIn>(&c.variant())) {
    out += " " + is_in->entity_type->to_string() + "@" + exact(is_in->entity_type->loc(), text) + " " +
           reference_form(is_in->ref, text);
  }
  return out;
}

inline std::string template_form(const ast::Template& t, std::string_view text) {
  const ast::TemplateBody& body = t.body();
  std::string out = t.id().debug_form() + " @" + exact(body.loc(), text) + "\n";
  for (const auto& [key, annotation] : body.annotations()) {
    out += "@" + key.as_str() + "=" + annotation.val + "@" + exact(annotation.loc, text) + "\n";
  }
  out += std::string(ast::to_string(body.effect())) + "\n";
  out += "principal " + constraint_form(body.principal_constraint().constraint, text) + "\n";
  const auto& action = body.action_constraint().variant();
  out += "action " + std::to_string(action.index());
  if (const auto* eq = std::get_if<ast::ActionConstraint::Eq>(&action)) out += " " + uid_form(*eq->uid, text);
  if (const auto* in = std::get_if<ast::ActionConstraint::In>(&action)) {
    for (const auto& uid : in->uids) out += " " + uid_form(*uid, text);
  }
  out += "\nresource " + constraint_form(body.resource_constraint().constraint, text) + "\n";
  if (body.non_scope_condition()) out += "when " + expr_form(*body.non_scope_condition(), text) + "\n";
  for (const ast::Slot& slot : t.slots()) out += std::string(slot.id.to_string()) + "@" + exact(slot.loc, text) + "\n";
  return out;
}

// Fails when the reader accepted `text` and the reference refused it or built anything else.
// `accepted` tells whether the reader took the text.
inline testing::AssertionResult agrees(std::string_view text, bool* accepted = nullptr) {
  const ast::PolicyID id("p");
  auto direct = cst_to_ast::read_template_directly(text, id);
  if (accepted) *accepted = direct.has_value();
  if (!direct) return testing::AssertionSuccess();
  auto node = parse_policy(text);
  if (!node) return testing::AssertionFailure() << "accepted a text the grammar refuses: " << text;
  auto reference = cst_to_ast::to_policy_template(*node, id);
  if (!reference) {
    return testing::AssertionFailure() << "accepted a text the conversion refuses (" << reference.error().message()
                                       << "): " << text;
  }
  if (!(direct->body().condition() == reference->body().condition())) {
    return testing::AssertionFailure() << "conditions differ: " << text;
  }
  std::string got = template_form(*direct, text);
  std::string want = template_form(*reference, text);
  if (got != want) {
    return testing::AssertionFailure() << "templates differ for: " << text << "\nreader:\n" << got << "reference:\n"
                                       << want;
  }
  // The reader skips the slot walk over the condition; the full walk must find the same.
  std::string walked = template_form(ast::Template::from(direct->body()), text);
  if (walked != got) {
    return testing::AssertionFailure() << "slots differ from the full walk for: " << text << "\nreader:\n" << got
                                       << "full walk:\n" << walked;
  }
  return testing::AssertionSuccess();
}

}  // namespace direct_reader_support
