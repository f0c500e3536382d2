/*
 * Turns the errors of reading and writing entity JSON into text: message() gives a sentence, and
 * debug_form() gives the kind's name with its fields. Each error is a variant whose index picks a
 * text or a name from a table, after which a visit supplies the fields of the kind at hand. A
 * context tells where in the input the failure lay; the deserialization kinds that hold one print
 * it first, through the context's own message() or debug_form(). The tables, the variants and the
 * branches therefore have to change together.
 */
#include "orvane_policy_core/entities/json_err.h"

#include <array>
#include <utility>

#include "orvane_policy_core/kernel/message_template.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::entities::json {

namespace {

using kernel::fill_template;

// The messages of `JsonDeserializationError`, by kind in declaration order. "{}" are filled in
// the order the kinds' fields are listed in `message()`; the two wrapping kinds print the
// wrapped error's own text.
constexpr std::array<std::string_view, 19> deserialization_texts = {
    "{}",
    "failed to parse escape `{}`: {}, errors: {}",
    "not allowed to use {} in a restricted expression: `{}`",
    "{}, expected a literal entity reference, but got `{}`",
    "{}, expected an extension value, but got `{}`",
    "action `{}` has a non-action parent `{}`",
    "{}, missing extension constructor for {}",
    "expected {} arguments for function {} but {} arguments are provided",
    "extension function `{}` does not exist",
    "{}, duplicate key `{}` in record",
    "failed to evaluate {} `{}` of `{}`: {}",
    "{}",
    "{}, record attribute `{}` should not exist according to the schema",
    "{}, expected the record to have an attribute `{}`, but it does not",
    "{}, {}",
    "{}, the `__expr` escape is no longer supported",
    "{}, found a `null`; JSON `null`s are not allowed in Orvane",
    "The name `{}` contains `__orvane`, which is reserved",
    "entity tags are not supported in this build; to use entity tags, you must enable the `entity-tags` "
    "experimental feature",
};

// The messages of `JsonSerializationError`, by kind in declaration order.
constexpr std::array<std::string_view, 6> serialization_texts = {
    "{}",
    "unsupported call to `{}` with 0 arguments",
    "record uses reserved key `{}`",
    "unexpected restricted expression `{}`",
    "cannot encode residual as JSON: {}",
    "unsupported call to `{}` with 2 or more arguments",
};

// The texts of the contexts, by kind in declaration order.
constexpr std::array<std::string_view, 8> context_texts = {
    "in attribute `{}` on `{}`",
    "in tag `{}` on `{}`",
    "in parents field of `{}`",
    "in uid field of <unknown entity>",
    "while parsing context",
    "while parsing JSON policy `{}`",
    "while parsing a template link",
    "parsing context was unknown, please file a bug report at the project's issue tracker so we can improve this "
    "error message",
};

// Indexed by the same variant index as context_texts. Swapping two entries in one of the tables
// would still compile and would print the wrong name.
constexpr std::array<std::string_view, 8> context_names = {"EntityAttribute", "EntityTag", "EntityParents",
                                                           "EntityUid",       "Context",   "Policy",
                                                           "TemplateLink",    "Unknown"};

// Runs parallel to deserialization_texts: index 9 is "DuplicateKey" here and the duplicate key
// text there. A new kind needs an entry at the same place in both. The declared size refuses
// surplus entries, but a forgotten one becomes an empty view without a compile error.
constexpr std::array<std::string_view, 19> deserialization_names = {
    "Serde",
    "ParseEscape",
    "RestrictedExpressionError",
    "ExpectedLiteralEntityRef",
    "ExpectedExtnValue",
    "ActionParentIsNotAction",
    "MissingImpliedConstructor",
    "IncorrectNumOfArguments",
    "FailedExtensionFunctionLookup",
    "DuplicateKey",
    "EntityAttributeEvaluation",
    "EntitySchemaConformance",
    "UnexpectedRecordAttr",
    "MissingRequiredRecordAttr",
    "TypeMismatch",
    "ExprTag",
    "Null",
    "ReservedName",
    "UnsupportedEntityTags",
};

// The kind part of an expression's developer form, without the node's location and data.
std::string kind_debug_form(const ast::ExprKind& kind) {
  // The printer works on whole expressions, so the kind is wrapped in one without a location, and
  // the known start and end are cut off again.
  std::string full = ast::Expr(kind).debug_form();
  constexpr std::string_view head = "Expr { expr_kind: ";
  // Asks loc_debug_form for the text of an absent location, so the match survives a change of that
  // text.
  std::string tail = ", source_loc: " + ast::expr_detail::loc_debug_form(std::nullopt) + ", data: () }";
  // Head, K and tail joined give back K. If either end does not match, the full form is returned,
  // which is longer but loses nothing.
  if (full.starts_with(head) && full.ends_with(tail)) return full.substr(head.size(), full.size() - head.size() - tail.size());
  return full;
}

// The prefix tells which alternative was held, since JSON text and an expression's form could look
// alike.
std::string got_debug(const std::shared_ptr<const JsonValueOrExpr>& got) {
  if (const auto* json = std::get_if<JsonValue>(got.get())) return "Json(" + compact_json(*json) + ")";
  return "Expr(" + std::get<ast::Expr>(*got).debug_form() + ")";
}

}  // namespace

// ---- contexts

std::string JsonDeserializationErrorContext::message() const {
  // Looked up once before the visit, so a branch has just the arguments to supply, in the order of
  // the "{}" in its text.
  std::string_view text = context_texts[value_.index()];
  return std::visit(
      [&]<class C>(const C& c) -> std::string {
        if constexpr (std::is_same_v<C, EntityAttribute>) {
          // Attribute first, then entity: `age` on U gives "in attribute `age` on `U`".
          return fill_template(text, {c.attr, c.uid.to_string()});
        } else if constexpr (std::is_same_v<C, EntityTag>) {
          return fill_template(text, {c.tag, c.uid.to_string()});
        } else if constexpr (std::is_same_v<C, EntityParents>) {
          return fill_template(text, {c.uid.to_string()});
        } else if constexpr (std::is_same_v<C, Policy>) {
          return fill_template(text, {c.id.to_string()});
        } else {
          // For kinds whose text has no "{}". A new kind with fields needs a branch of its own, or
          // its placeholders would be printed unfilled.
          return std::string(text);
        }
      },
      value_);
}

std::string JsonDeserializationErrorContext::debug_form() const {
  std::string name(context_names[value_.index()]);
  return std::visit(
      [&]<class C>(const C& c) -> std::string {
        if constexpr (std::is_same_v<C, EntityAttribute>) {
          // The uid comes before the attribute here, the reverse of message(). The attribute is
          // quoted by debug_str, while the uid keeps its ordinary text.
          return name + " { uid: " + c.uid.to_string() + ", attr: " + kernel::debug_str(c.attr) + " }";
        } else if constexpr (std::is_same_v<C, EntityTag>) {
          return name + " { uid: " + c.uid.to_string() + ", tag: " + kernel::debug_str(c.tag) + " }";
        } else if constexpr (std::is_same_v<C, EntityParents>) {
          return name + " { uid: " + c.uid.to_string() + " }";
        } else if constexpr (std::is_same_v<C, Policy>) {
          return name + " { id: " + c.id.debug_form() + " }";
        } else {
          return name;
        }
      },
      value_);
}

// This form is used in messages and the next one in debug_form(). Both treat a kind other than
// Entity as the extension escape.
std::string_view to_string(EscapeKind kind) { return kind == EscapeKind::Entity ? "__entity" : "__extn"; }
std::string_view debug_form(EscapeKind kind) { return kind == EscapeKind::Entity ? "Entity" : "Extension"; }

// JSON follows the display rules here, whereas got_debug writes it compactly.
std::string display_json_value(const JsonValueOrExpr& value) {
  if (const auto* json = std::get_if<JsonValue>(&value)) return display_value(*json);
  return ast::to_string(std::get<ast::Expr>(value));
}

// ---- deserialization

JsonDeserializationError JsonDeserializationError::duplicate_key(JsonDeserializationErrorContext ctx, std::string key) {
  // The context is moved into context(), because the kind holds it behind a pointer and reads it
  // as `e.ctx->`.
  return DuplicateKey{context(std::move(ctx)), std::move(key)};
}

JsonDeserializationError JsonDeserializationError::expected_entity_ref(JsonDeserializationErrorContext ctx,
                                                                       JsonValueOrExpr got) {
  // The rejected value sits behind a shared pointer to const, so copying the error does not copy
  // what may be a large JSON tree.
  return ExpectedLiteralEntityRef{context(std::move(ctx)), std::make_shared<const JsonValueOrExpr>(std::move(got))};
}

std::string JsonDeserializationError::message() const {
  std::string_view text = deserialization_texts[value_.index()];
  return std::visit(
      [&]<class K>(const K& e) -> std::string {
        if constexpr (std::is_same_v<K, Serde>) {
          // The wrapped text is returned directly and not run through the template, so braces
          // inside it cannot be taken for placeholders.
          return e.error.message;
        } else if constexpr (std::is_same_v<K, ParseEscape>) {
          // An entity escape with value V and errors E gives "failed to parse escape `__entity`:
          // V, errors: E".
          return fill_template(text, {to_string(e.kind), e.value, e.errs});
        } else if constexpr (std::is_same_v<K, RestrictedExpressionError>) {
          return fill_template(text, {e.error.feature(), ast::to_string(e.error.expr())});
        } else if constexpr (std::is_same_v<K, ExpectedLiteralEntityRef> || std::is_same_v<K, ExpectedExtnValue>) {
          // Both kinds hold a context and a value, so they share a branch; the text already chosen
          // by index tells them apart.
          return fill_template(text, {e.ctx->message(), display_json_value(*e.got)});
        } else if constexpr (std::is_same_v<K, ActionParentIsNotAction>) {
          return fill_template(text, {e.uid.to_string(), e.parent.to_string()});
        } else if constexpr (std::is_same_v<K, MissingImpliedConstructor>) {
          return fill_template(text, {e.ctx->message(), e.return_type->to_string()});
        } else if constexpr (std::is_same_v<K, IncorrectNumOfArguments>) {
          // The name stands between the counts: expected 1, name f and provided 2 give "expected 1
          // arguments for function f but 2 arguments are provided".
          return fill_template(text, {std::to_string(e.expected_arg_num), e.func_name,
                                      std::to_string(e.provided_arg_num)});
        } else if constexpr (std::is_same_v<K, FailedExtensionFunctionLookup>) {
          // This kind must wrap a FuncDoesNotExistError; std::get throws for another alternative.
          const auto& missing = std::get<orvane_policy_core::extensions::FuncDoesNotExistError>(e.error.kind());
          return fill_template(text, {missing.name.to_string()});
        } else if constexpr (std::is_same_v<K, DuplicateKey>) {
          return fill_template(text, {e.ctx->message(), e.key});
        } else if constexpr (std::is_same_v<K, EntityAttributeEvaluation>) {
          // `was_attr` picks the noun, so one text serves both cases, as in "failed to evaluate
          // tag `t` of `U`: ...".
          return fill_template(text, {e.error.was_attr ? "attribute" : "tag", e.error.attr_or_tag,
                                      e.error.uid.to_string(), e.error.err.message()});
        } else if constexpr (std::is_same_v<K, EntitySchemaConformance>) {
          return e.error.message();
        } else if constexpr (std::is_same_v<K, UnexpectedRecordAttr> || std::is_same_v<K, MissingRequiredRecordAttr>) {
          return fill_template(text, {e.ctx->message(), e.record_attr});
        } else if constexpr (std::is_same_v<K, TypeMismatch>) {
          // The template is a bare "{}, {}": the place first, then the type error in its own
          // words.
          return fill_template(text, {e.ctx->message(), e.err.message()});
        } else if constexpr (std::is_same_v<K, ExprTag> || std::is_same_v<K, Null>) {
          return fill_template(text, {e.ctx->message()});
        } else if constexpr (std::is_same_v<K, ReservedName>) {
          return fill_template(text, {e.error.name().to_string()});
        } else {
          // Reached by UnsupportedEntityTags, whose text takes no arguments.
          return std::string(text);
        }
      },
      value_);
}

std::string JsonDeserializationError::debug_form() const {
  // As in message(), the index picks the entry, here the kind's name, and the branches append the
  // fields in braces.
  std::string name(deserialization_names[value_.index()]);
  return std::visit(
      [&]<class K>(const K& e) -> std::string {
        if constexpr (std::is_same_v<K, ParseEscape>) {
          // The `json::` is needed: inside this member the plain name debug_form finds the member
          // and hides the free function.
          return name + " { kind: " + std::string(json::debug_form(e.kind)) + ", value: " + kernel::debug_str(e.value) +
                 ", errs: " + kernel::debug_str(e.errs) + " }";
        } else if constexpr (std::is_same_v<K, ExpectedLiteralEntityRef> || std::is_same_v<K, ExpectedExtnValue>) {
          return name + " { ctx: " + e.ctx->debug_form() + ", got: " + got_debug(e.got) + " }";
        } else if constexpr (std::is_same_v<K, ActionParentIsNotAction>) {
          return name + " { uid: " + e.uid.to_string() + ", parent: " + e.parent.to_string() + " }";
        } else if constexpr (std::is_same_v<K, MissingImpliedConstructor>) {
          return name + " { ctx: " + e.ctx->debug_form() + ", return_type: " + e.return_type->debug_form() + " }";
        } else if constexpr (std::is_same_v<K, IncorrectNumOfArguments>) {
          // Both counts precede the name here, unlike in message().
          return name + " { expected_arg_num: " + std::to_string(e.expected_arg_num) +
                 ", provided_arg_num: " + std::to_string(e.provided_arg_num) +
                 ", func_name: " + kernel::debug_str(e.func_name) + " }";
        } else if constexpr (std::is_same_v<K, DuplicateKey>) {
          return name + " { ctx: " + e.ctx->debug_form() + ", key: " + kernel::debug_str(e.key) + " }";
        } else if constexpr (std::is_same_v<K, UnexpectedRecordAttr> || std::is_same_v<K, MissingRequiredRecordAttr>) {
          return name + " { ctx: " + e.ctx->debug_form() + ", record_attr: " + kernel::debug_str(e.record_attr) + " }";
        } else if constexpr (std::is_same_v<K, TypeMismatch>) {
          return name + " { ctx: " + e.ctx->debug_form() + ", err: " + e.err.debug_form() + " }";
        } else if constexpr (std::is_same_v<K, ExprTag> || std::is_same_v<K, Null>) {
          return name + " { ctx: " + e.ctx->debug_form() + " }";
        } else if constexpr (std::is_same_v<K, EntitySchemaConformance>) {
          // The conformance error has a developer form of its own, so it is not reduced to a
          // quoted message as in the last branch.
          return name + "(" + e.error.debug_form() + ")";
        } else if constexpr (std::is_same_v<K, UnsupportedEntityTags>) {
          // Has to stand ahead of the final branch, which would append the message in parentheses.
          return name;
        } else {
          // The wrapping kinds: the wrapped error by its message.
          return name + "(" + kernel::debug_str(message()) + ")";
        }
      },
      value_);
}

// ---- serialization

std::string JsonSerializationError::message() const {
  // Same scheme as for deserialization: serialization_texts must follow the order of the variant's
  // alternatives.
  std::string_view text = serialization_texts[value_.index()];
  return std::visit(
      [&]<class K>(const K& e) -> std::string {
        if constexpr (std::is_same_v<K, WriterError>) {
          return e.error.message;
        } else if constexpr (std::is_same_v<K, CallWithoutArguments> || std::is_same_v<K, CallWithManyArguments>) {
          // The texts differ in the number of arguments they complain of, but both need just the
          // function's name.
          return fill_template(text, {e.func_name.to_string()});
        } else if constexpr (std::is_same_v<K, ReservedRecordKey>) {
          return fill_template(text, {e.key});
        } else if constexpr (std::is_same_v<K, UnexpectedExpressionKind>) {
          return fill_template(text, {kind_debug_form(e.kind)});
        } else {
          // Meant for the one kind with a `residual`. A new kind without that field fails to
          // compile here until it gets its own branch.
          return fill_template(text, {ast::to_string(e.residual)});
        }
      },
      value_);
}

}  // namespace orvane_policy_core::entities::json
