// The records of the validated schema: entity types and actions, and the per-action checks of
// a request's principal and resource types.
#include "orvane_policy_core/validator/schema/validator_schema.h"

namespace orvane_policy_core::validator::schema {

// Tags and attribute openness are stored inside the `Standard` alternative of `kind`, so they
// exist only for types built this way; `tag_type` and `open_attributes` supply an answer for the
// enum case.
ValidatorEntityType ValidatorEntityType::new_standard(EntityType name, IndexedSubset<EntityType> descendants,
                                                      types::Attributes attributes, types::OpenTag open_attributes,
                                                      std::optional<types::Type> tags,
                                                      std::optional<parser::Loc> loc) {
  return ValidatorEntityType{std::move(name), std::move(descendants), std::move(attributes),
                             Standard{std::move(tags), open_attributes}, std::move(loc)};
}

// The attributes are left empty, and with `Enum` in `kind` the type reports no tag type and closed
// attributes.
ValidatorEntityType ValidatorEntityType::new_enum(EntityType name, IndexedSubset<EntityType> descendants,
                                                  std::vector<ast::Eid> choices, std::optional<parser::Loc> loc) {
  return ValidatorEntityType{std::move(name), std::move(descendants), types::Attributes(), Enum{std::move(choices)},
                             std::move(loc)};
}

// Null covers two cases, an enum type and a standard type without tags. Otherwise the pointer
// leads into this object's `kind` and must not outlive it.
const types::Type* ValidatorEntityType::tag_type() const {
  const auto* standard = std::get_if<Standard>(&kind);
  return standard && standard->tags ? &*standard->tags : nullptr;
}

types::OpenTag ValidatorEntityType::open_attributes() const {
  const auto* standard = std::get_if<Standard>(&kind);
  return standard ? standard->open_attributes : types::OpenTag::ClosedAttributes;
}

// Null means the type is not an enum; an enum built with an empty list still gives a non-null
// pointer, so test the pointer, not the size.
const std::vector<ast::Eid>* ValidatorEntityType::enum_choices() const {
  const auto* e = std::get_if<Enum>(&kind);
  return e ? &e->choices : nullptr;
}

// Membership in `principal_types` alone decides; `action` only goes into the error.
std::expected<void, coreschema::RequestValidationError> ValidatorActionId::check_principal_type(
    const EntityType& ty, const std::shared_ptr<const EntityUID>& action) const {
  if (applies_to.principal_types.contains(ty)) return {};
  return std::unexpected(coreschema::InvalidPrincipalTypeError{ty, action});
}

// Independent of the principal check: passing one says nothing about the other.
std::expected<void, coreschema::RequestValidationError> ValidatorActionId::check_resource_type(
    const EntityType& ty, const std::shared_ptr<const EntityUID>& action) const {
  if (applies_to.resource_types.contains(ty)) return {};
  return std::unexpected(coreschema::InvalidResourceTypeError{ty, action});
}

}  // namespace orvane_policy_core::validator::schema
