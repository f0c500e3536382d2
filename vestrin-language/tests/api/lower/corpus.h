/*
 * Generates policy text that depends on nothing but an index, to go with one fixed schema.
 * `policy` picks a shape from the index, and `source` joins the first `count` policies. The corpus
 * test hashes what the readers and the lowering make of these strings, so editing one changes
 * recorded outputs. The policies name types, attributes and actions that the schema declares, so
 * the two must be kept in step.
 */
#pragma once
// A realistic document-sharing service for the lowering's tests and benchmark: a schema with
// nested namespaces, action groups, common-type contexts and extension types, and a source of
// any number of policies mixing every scope form, attribute tests, extension calls, temporal
// blocks, provider calls and annotations.
#include <string>

namespace vestrin_language::api::corpus {

// "read" and "write" have no `appliesTo` and serve as groups: a policy on `action in
// Action::"read"` covers "view" and "download". The `Audit` action takes its principal type,
// `User`, from outside its namespace.
inline const std::string schema =
    "type Meta = { tags: Set<String>, level: Long };\n"
    "type Request = { ip: ipaddr, amount: decimal, meta: Meta, reason?: String };\n"
    "entity Group;\n"
    "entity User in [Group] = { dept: String, level: Long, email: String, mfa: Bool };\n"
    "entity Folder = { owner: User, public: Bool };\n"
    "entity Doc in [Folder] = { owner: User, title: String, classification: Long, tags: Set<String> };\n"
    "action \"read\";\n"
    "action \"write\";\n"
    "action \"view\" in [\"read\"] appliesTo { principal: [User], resource: [Doc, Folder], context: Request };\n"
    "action \"download\" in [\"read\"] appliesTo { principal: [User], resource: [Doc], context: Request };\n"
    "action \"edit\" in [\"write\"] appliesTo { principal: [User], resource: [Doc], context: Request };\n"
    "action \"delete\" in [\"write\"] appliesTo { principal: [User], resource: [Doc, Folder], context: { reason: String } };\n"
    "action \"share\" appliesTo { principal: [User], resource: [Doc], context: { with: User, note?: String } };\n"
    "namespace Audit {\n"
    "  entity Log = { size: Long };\n"
    "  action \"inspect\" appliesTo { principal: [User], resource: [Log], context: { ticket: String } };\n"
    "}\n";

// Policy `i` of the source; twelve shapes in turn.
inline std::string policy(int i) {
  // Shapes 2, 4, 6, 7, 8 and 9 leave the number out, so policy(2) and policy(14) are the same
  // text.
  const std::string n = std::to_string(i);
  // For example, policy(13) has shape 1, with group "g13" and a level test against 13.
  switch (i % 12) {
    case 0:
      return "@id(\"p" + n + "\") permit(principal, action == Action::\"view\", resource is Doc)\n"
             "  when { resource.owner == principal || resource.classification < principal.level };";
    case 1:
      return "permit(principal in Group::\"g" + n + "\", action in [Action::\"view\", Action::\"download\"], "
             "resource in Folder::\"shared\")\n  when { context.meta.level >= " + n + " && principal.mfa }\n"
             "  unless { resource.tags.contains(\"secret\") };";
    case 2:
      return "forbid(principal, action in Action::\"write\", resource)\n"
             "  when { temporal { Action::\"edit\"::request {} } }\n  unless { principal has email && principal.email like \"*@corp.example\" };";
    case 3:
      return "permit(principal is User, action == Action::\"edit\", resource is Doc in Folder::\"f" + n + "\")\n"
             "  when { context.ip.isInRange(ip(\"10.0.0.0/8\")) && context.amount.lessThan(decimal(\"100.50\")) };";
    case 4:
      // The doubled escapes leave `\"no\"` in the policy text, so the policy reader has to
      // unescape the quotes itself.
      return "@reason(\"say \\\"no\\\"\") forbid(principal, action == Action::\"delete\", resource)\n"
             "  unless { context has reason && context.reason != \"\" };";
    case 5:
      return "permit(principal == User::\"alice\\u{e9}" + n + "\", action, resource)\n"
             "  when { if principal.level > 3 then true else resource has owner };";
    case 6:
      return "permit(principal, action == Action::\"share\", resource)\n"
             "  when { risk::score(principal.dept, context.with) < 40 && context.with.dept == principal.dept };";
    case 7:
      return "forbid(principal, action == Audit::Action::\"inspect\", resource)\n"
             "  unless { context.ticket like \"INC-*\" && resource.size <= 1000000 };";
    case 8:
      return "permit(principal, action in Action::\"read\", resource is Doc)\n"
             "  when { temporal { Action::\"view\"::request {} } && resource.tags.containsAny([\"public\", \"team\"]) };";
    case 9:
      // Here a method is called on the result of `geo::country`, where shape 6 compares the result
      // of `risk::score` with a number.
      return "permit(principal, action == Action::\"download\", resource)\n"
             "  when { geo::country(context.ip).allowed(\"EU\") && [1, 2, 3].contains(principal.level) };";
    case 10:
      // `@doc` has no value, next to an annotation that has one.
      return "@doc @owner(\"team-" + n + "\") permit(principal is User in Group::\"admins\", action, resource)\n"
             "  when { context has meta && context.meta.tags.containsAll([\"ok\"]) };";
    default:
      // Remainder 11 lands here. This shape covers `!` and unary minus, and an escaped quote
      // inside an entity id.
      return "forbid(principal, action == Action::\"view\", resource == Doc::\"d\\\"q" + n + "\")\n"
             "  when { !(principal in Group::\"readers\") || -(principal.level) < -10 };";
  }
}

inline std::string source(int count) {
  std::string out;
  // The last policy is followed by a blank line too, and a count of zero gives an empty string.
  for (int i = 0; i < count; ++i) out += policy(i) + "\n\n";
  return out;
}

}  // namespace vestrin_language::api::corpus
