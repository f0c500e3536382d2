#pragma once
// The public policy set: the core set, plus its templates and policies by id, in insertion
// order, each with the form it prints from. The set is built once from a core set and never
// changed, so the two views cannot diverge. It prints every policy (not the templates) through
// the external policy tree, one policy per line, in the order they were added.
#include <cstddef>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane_policy/api/errors.h"
#include "orvane_policy/api/values.h"
#include "orvane_policy_core/ast/policy_set.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/pst/policy.h"

namespace orvane_policy {

// What a policy prints from: the data model's policy (converted to the external tree when
// printed; the only form the sets built here record), policy text with the values of its slots
// (parsed into the tree and linked), or a policy of the policy syntax tree (printed as that tree
// prints, a link as its template). The two rare forms are held shared, so a set's entries stay
// the size of the data model's policy.
class LosslessPolicy {
 public:
  explicit LosslessPolicy(orvane_policy_core::ast::Policy policy) : form_(std::move(policy)) {}
  // Policy text and the entity for each of its slots; a static policy's text takes no values.
  static LosslessPolicy from_text(std::string text, orvane_policy_core::est::LinkValues values = {});
  static LosslessPolicy from_pst(orvane_policy_core::pst::Policy policy);

  // The policy as a policy tree, slots filled. A policy of the syntax tree is made static first.
  std::expected<orvane_policy_core::est::Policy, PolicyToJsonError> to_est() const;
  // The policy text; a failure shows in place as "<invalid policy: {}>", or as
  // "<invalid linked policy: {}>" when the link values left a slot empty.
  std::string to_text() const;

 private:
  struct Text {
    std::string text;
    orvane_policy_core::est::LinkValues values;
  };
  using Form = std::variant<orvane_policy_core::ast::Policy, std::shared_ptr<const Text>,
                            std::shared_ptr<const orvane_policy_core::pst::Policy>>;
  explicit LosslessPolicy(Form form) : form_(std::move(form)) {}
  Form form_;
};

// One policy of a public set: the core set's own entry, read in place (valid while the set
// lives).
struct Policy {
  const orvane_policy_core::ast::Policy& ast;
  // The form it prints from. A set built here records only the data-model policy, so the form
  // is that policy, made when asked rather than held as a second copy in every entry.
  LosslessPolicy printable() const { return LosslessPolicy(ast); }
};

// The policies of a public set in insertion order, each with its id: a view over the core set's
// entries, so the set keeps no second list beside the core set's. Entries are made as they are
// read (the id copied, the policy referred to).
class PolicyEntries {
 public:
  using Core = orvane_policy_core::ast::OrderedEntries<orvane_policy_core::ast::PolicyID, orvane_policy_core::ast::Policy>;
  using Entry = std::pair<PolicyId, Policy>;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    Iterator() = default;
    Entry operator*() const { return Entry(PolicyId(at_->first), Policy{at_->second}); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    friend class PolicyEntries;
    using Underlying = const std::pair<orvane_policy_core::ast::PolicyID, orvane_policy_core::ast::Policy>*;
    explicit Iterator(Underlying at) : at_(at) {}
    Underlying at_ = nullptr;
  };

  explicit PolicyEntries(const Core& core) : core_(&core) {}
  std::size_t size() const { return core_->size(); }
  bool empty() const { return core_->empty(); }
  Entry at(std::size_t position) const {
    const auto& [id, policy] = core_->at(position);
    return Entry(PolicyId(id), Policy{policy});
  }
  Iterator begin() const { return Iterator(core_->empty() ? nullptr : &*core_->begin()); }
  Iterator end() const { return Iterator(core_->empty() ? nullptr : &*core_->begin() + core_->size()); }

 private:
  const Core* core_;
};

struct Template {
  std::shared_ptr<const orvane_policy_core::ast::Template> ast;
  // The template's text, or "<invalid policy: {}>". Written when asked: building a set prints
  // none of its templates.
  std::string printable() const;
};

class PolicySet {
 public:
  // Never fails; the error type is the one every policy-set operation shares.
  static std::expected<PolicySet, PolicySetError> try_from(orvane_policy_core::ast::PolicySet core);

  const orvane_policy_core::ast::PolicySet& ast() const { return ast_; }
  // Insertion order; templates are those with slots only. The policies are read from the core
  // set (valid while this set lives).
  PolicyEntries policies() const { return PolicyEntries(ast_.policies()); }
  const orvane_policy_core::ast::InsertionOrderedMap<PolicyId, Template>& templates() const { return templates_; }
  // The policy `id`, nothing for an unknown id or a template's.
  std::optional<Policy> policy(const PolicyId& id) const;

  // Every policy's text, "\n" between two; empty for an empty set.
  std::string to_string() const;

 private:
  PolicySet() = default;
  orvane_policy_core::ast::PolicySet ast_;
  orvane_policy_core::ast::InsertionOrderedMap<PolicyId, Template> templates_;
};

}  // namespace orvane_policy
