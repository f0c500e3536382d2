#include "orvane_policy_core/entities/json_err.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace orvane_policy_core::entities::json {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string JsonDeserializationErrorContext::message() const {
  return std::visit(
      Overloaded{
          [](const EntityAttribute& c) { return "in attribute `" + c.attr + "` on `" + c.uid.to_string() + "`"; },
          [](const EntityTag& c) { return "in tag `" + c.tag + "` on `" + c.uid.to_string() + "`"; },
          [](const EntityParents& c) { return "in parents field of `" + c.uid.to_string() + "`"; },
          [](const EntityUid&) { return std::string("in uid field of <unknown entity>"); },
          [](const Context&) { return std::string("while parsing context"); },
          [](const Policy& c) { return "while parsing JSON policy `" + c.id + "`"; },
          [](const TemplateLink&) { return std::string("while parsing a template link"); },
          [](const Unknown&) {
            return std::string(
                "parsing context was unknown, please file a bug report at the project's issue "
                "tracker so we can improve this error message");
          },
      },
      value_);
}

std::string_view to_string(EscapeKind kind) { return kind == EscapeKind::Entity ? "__entity" : "__extn"; }

std::string display_value(const nlohmann::json& value) {
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      out += display_value(item);
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::vector<std::pair<std::string, const nlohmann::json*>> entries;
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    bool first = true;
    for (const auto& [key, item] : entries) {
      if (!first) out += ",";
      first = false;
      out += "\"" + key + "\":" + compact(*item);
    }
    return out + "}";
  }
  return compact(value);
}

JsonDeserializationError JsonDeserializationError::expected_entity_ref(JsonDeserializationErrorContext ctx,
                                                                       nlohmann::json got) {
  return JsonDeserializationError(ExpectedLiteralEntityRef{
      std::make_shared<const JsonDeserializationErrorContext>(std::move(ctx)), std::move(got)});
}

std::string JsonDeserializationError::message() const {
  return std::visit(
      Overloaded{
          [](const ParseEscape& e) {
            return "failed to parse escape `" + std::string(to_string(e.kind)) + "`: " + e.value +
                   ", errors: " + e.errs;
          },
          [](const ExpectedLiteralEntityRef& e) {
            return e.ctx->message() + ", expected a literal entity reference, but got `" +
                   display_value(e.got) + "`";
          },
          [](const ExprTag& e) { return e.ctx->message() + ", the `__expr` escape is no longer supported"; },
          [](const Null& e) {
            return e.ctx->message() + ", found a `null`; JSON `null`s are not allowed in Orvane";
          },
      },
      value_);
}

}  // namespace orvane_policy_core::entities::json
