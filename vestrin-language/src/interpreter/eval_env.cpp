// The interpreter's ground floor: the request environment, terms, predicate matching and the
// projection of binding rows onto an aggregate's for-list.
#include <algorithm>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "row_set.h"
#include "vestrin_language/interpreter/eval.h"

namespace vestrin_language::interpreter::eval {

namespace kernel = orvane_policy_core::kernel;
using value::EntityRef;
using value::Record;

namespace {

// The prefix must carry its own separator, because a dot goes in only between segments: path {"a",
// "b"} with "context." gives "context.a.b", and {"principal", "id"} with "@" gives
// "@principal.id". These spellings have to match the keys that `seed_env` and `seed_scope_env`
// write. An empty path gives back the prefix alone.
std::string join(const std::vector<std::string>& path, std::string prefix) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) prefix += '.';
    prefix += path[i];
  }
  return prefix;
}

// A missing key is an ordinary outcome here, not an error; callers treat the empty result as "no
// value". The value is copied, so it does not depend on the environment afterwards.
std::optional<Value> lookup(const Env& env, std::string_view key) {
  auto it = env.find(key);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// A history is backed either by an array of event pointers (`events_` set) or by `store_`, where
// `position(i)` turns the history's index into the store's. No method here checks `i`, so callers
// must keep it below `size()`.
std::int64_t History::timestamp(std::size_t i) const {
  return events_ != nullptr ? events_[i]->timestamp : store_->timestamp(position(i));
}

// Path, id and kind must all agree. The lambda is generic because an event and a stored action
// need not keep the path in the same container type.
bool History::has_action(std::size_t i, std::span<const std::string> action_path, std::string_view action_id,
                         std::string_view kind) const {
  auto same = [&](const auto& path, std::string_view id, std::string_view k) {
    return id == action_id && k == kind && std::ranges::equal(path, action_path);
  };
  if (const Event* event = full(i)) return same(event->data.action_path, event->data.action_id, event->data.kind);
  const value::EventStore::Action& action = store_->action(position(i));
  return same(action.path, action.id, action.kind);
}

// The result points either into a held event or into `decoded`, which the caller owns and the
// store fills. In the second case the pointer is good only until `decoded` is written again or
// destroyed, so copy the value if it must last longer.
const Value* History::field_path(std::size_t i, std::span<const std::string> path,
                                 std::optional<Value>& decoded) const {
  // Holding the last event in full is not enough: in a store-backed history its fields are read
  // from it only when `last_fields_` is set. Otherwise the store answers, even though `full(i)` is
  // not null.
  if (const Event* event = full(i); event != nullptr && (events_ != nullptr || last_fields_)) {
    return event->data.field_path(path);
  }
  return store_->field_path(position(i), path, decoded) ? &*decoded : nullptr;
}

// Null is a normal answer for a store-backed history: with a `size_` of 5 only index 4 can yield
// an event, and only if `last_` is set. Writing `i + 1 == size_` avoids the wraparound that `size_
// - 1` would have on an empty history.
const Event* History::full(std::size_t i) const {
  if (events_ != nullptr) return events_[i];
  return i + 1 == size_ ? last_ : nullptr;
}

// Comparison is by position, so rows with the same pairs in a different order count as different.
// Values are compared with `dom_eq`, the same equality that argument matching uses.
bool rows_equal(const BindingRow& a, const BindingRow& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || !a[i].second.dom_eq(b[i].second)) return false;
  }
  return true;
}

InternalResult<Env> request_env(History history, std::size_t index) {
  if (index >= history.size()) {
    return std::unexpected(InternalError("request_env: index " + std::to_string(index) +
                                         " is past the end of a history of " + std::to_string(history.size())));
  }
  const Event* full = history.full(index);
  // Seeding needs the event's context, scope and entities, so an index that a store-backed history
  // does not hold in full ends in an error rather than a partial environment.
  if (full == nullptr) {
    return std::unexpected(InternalError("request_env: event " + std::to_string(index) + " is not held in full"));
  }
  const Event& event = *full;
  Env env;
  // The three groups cannot overwrite one another, since their keys start with "context.",
  // "@principal" and "@resource". An absent principal or resource just leaves its keys out.
  for (const auto& [key, value] : event.data.request_context) seed_env(env, "context." + key, value);
  if (event.scope.principal) seed_scope_env(env, "principal", *event.scope.principal, event);
  if (event.scope.resource) seed_scope_env(env, "resource", *event.scope.resource, event);
  return env;
}

namespace {

// Of the keys that `seed_env` makes for the entries of `record` (each entry's name, then its
// nested dotted paths, in that pre-order), the value seeded last under the spelling `rest`.
const Value* last_seeded(const Record& record, std::string_view rest) {
  struct Frame {
    const Record* record;
    std::string_view rest;
    std::size_t next = 0;
  };
  // Later hits overwrite `found`. With entries "a" = {"b": 1} and "a.b" = 2, the rest "a.b" first
  // descends into "a" and finds 1, then meets the entry "a.b" and returns 2, as seeding would have
  // left it.
  const Value* found = nullptr;
  std::vector<Frame> work{{&record, rest}};
  while (!work.empty()) {
    Frame& top = work.back();
    if (top.next == top.record->size()) {
      work.pop_back();
      continue;
    }
    // `next` advances before any push, so the frame resumes at the following entry once the inner
    // record is done. The push below may reallocate `work` and leave `top` dangling; `left`,
    // `name` and `value` do not refer to the vector's storage and stay usable.
    const auto& [name, value] = top.record->entries()[top.next++];
    std::string_view left = top.rest;
    if (!left.starts_with(name)) continue;
    if (left.size() == name.size()) {
      found = &value;  // nested keys are longer than this one
      continue;
    }
    // A shared prefix counts only at a dot: the name "ab" must not claim the key "abc.d". The
    // index is in range because `left` is longer than `name` here.
    if (left[name.size()] != '.') continue;
    if (const auto* inner = value.get_if<Record>(); inner != nullptr && !inner->empty()) {
      work.push_back({inner, left.substr(name.size() + 1)});
    }
  }
  return found;
}

// Where the value under a request key lies: inside the event, or (an entity's "id" or "type" its
// record does not hold) built from the scope entity's uid; neither where there is none.
struct Located {
  const Value* stored = nullptr;
  const EntityRef* entity = nullptr;
  // A view into the key that was looked up, so a `Located` must not outlive that key.
  std::string_view attribute = {};
};

// What `seed_scope_env` leaves under "@root" (no `attribute`) or "@root.<attribute>".
Located scope_value(const Event& event, const std::optional<Value>& scope, std::optional<std::string_view> attribute) {
  if (!scope) return {};
  if (!attribute) return {&*scope};
  const auto* entity = scope->get_if<EntityRef>();
  if (entity == nullptr) return {};
  auto record = event.data.entities.find(value::uid_string(entity->type, entity->id));
  if (record != event.data.entities.end()) {
    // An attribute from the entity's record wins over the uid, even when it is called "id" or
    // "type". `seed_scope_env` gets the same precedence by seeding attributes before its
    // fallbacks.
    if (const Value* seeded = last_seeded(record->second.attributes, *attribute)) return {seeded};
  }
  if (*attribute != "id" && *attribute != "type") return {};
  return {nullptr, entity, *attribute};
}

// Finds one key directly in the event without building an `Env`. It has to agree with what
// `request_env` would hold under that key, so a change to the seeding functions needs a matching
// change here.
Located locate_request_value(const Event& event, std::string_view key) {
  constexpr std::string_view context = "context.";
  if (key.starts_with(context)) return {last_seeded(event.data.request_context, key.substr(context.size()))};
  for (auto [root, scope] : {std::pair{std::string_view("@principal"), &event.scope.principal},
                             std::pair{std::string_view("@resource"), &event.scope.resource}}) {
    if (!key.starts_with(root)) continue;
    std::string_view rest = key.substr(root.size());
    if (rest.empty()) return scope_value(event, *scope, std::nullopt);
    // Requiring the dot keeps a key such as "@principals" from being read as an attribute of
    // "@principal"; it falls through to the empty result.
    if (rest.front() == '.') return scope_value(event, *scope, rest.substr(1));
  }
  return {};
}

}  // namespace

// Copies a value stored in the event, or has `resolve_entity_attr` produce the "id" or "type" that
// the record lacks.
std::optional<Value> request_value(const Event& event, std::string_view key) {
  Located at = locate_request_value(event, key);
  if (at.stored != nullptr) return *at.stored;
  if (at.entity == nullptr) return std::nullopt;
  std::vector<std::string> path{std::string(at.attribute)};
  return event.data.resolve_entity_attr(at.entity->type, at.entity->id, path);
}

// Null does not prove that the key has no value: for "@principal.id" with no such attribute in the
// record, this returns null while `request_value` still asks `resolve_entity_attr`. A non-null
// result points into `event` and lives no longer than it.
const Value* request_value_in_event(const Event& event, std::string_view key) {
  return locate_request_value(event, key).stored;
}

// A record is stored whole under its own key as well as flattened: "context.ip" holding {"v4": x}
// seeds both "context.ip" and "context.ip.v4". An empty record gets just its own key. Existing
// keys are overwritten.
void seed_env(Env& env, std::string key, const Value& value) {
  // Records nest as deep as their source allowed: walk them with a work list, not recursion. The
  // walk is depth first in ascending name order, so where two paths spell one key (an entry "a"
  // holding "b", and an entry "a.b"), the later path wins as it does entry by entry.
  std::vector<std::pair<std::string, const Value*>> work;
  work.emplace_back(std::move(key), &value);
  while (!work.empty()) {
    auto [k, v] = std::move(work.back());
    work.pop_back();
    if (const auto* record = v->get_if<Record>(); record != nullptr && !record->empty()) {
      const auto& entries = record->entries();
      // Pushed in reverse so that the stack pops names in ascending order. The child keys are
      // built from `k`, so this must come before `k` is moved into the environment.
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) work.emplace_back(k + "." + it->first, &it->second);
    }
    env.insert_or_assign(std::move(k), *v);
  }
}

void seed_scope_env(Env& env, std::string_view root, const Value& scope_value, const Event& event) {
  std::string prefix = "@" + std::string(root);
  env.insert_or_assign(prefix, scope_value);
  const auto* entity = scope_value.get_if<EntityRef>();
  // A scope value that is not an entity has no attributes, so "@root" is its only key.
  if (entity == nullptr) return;
  auto record = event.data.entities.find(value::uid_string(entity->type, entity->id));
  if (record != event.data.entities.end()) {
    for (const auto& [name, attr] : record->second.attributes) seed_env(env, prefix + "." + name, attr);
  }
  // `try_emplace` keeps an "id" or "type" already seeded from the entity's attributes, which is
  // why this loop must run last. It also supplies both names when the event has no record for the
  // entity.
  for (const char* fallback : {"id", "type"}) {
    std::vector<std::string> path{fallback};
    auto resolved = event.data.resolve_entity_attr(entity->type, entity->id, path);
    if (resolved) env.try_emplace(prefix + "." + fallback, std::move(*resolved));
  }
}

// Two kinds of failure are kept apart: an empty optional means the term has no value here (an
// unbound variable, an absent field, a wildcard), while an error means the term should not have
// reached this point or is nested too deep.
InternalResult<std::optional<Value>> resolve_term(const Env& env, const ast::Term& term) {
  using R = std::optional<Value>;
  return std::visit(
      [&](const auto& t) -> InternalResult<R> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ast::Long>) {
          return Value::long_(t.value);
        } else if constexpr (std::is_same_v<T, ast::Decimal>) {
          return Value::decimal(t.text);
        } else if constexpr (std::is_same_v<T, ast::String>) {
          return Value::string(t.text);
        } else if constexpr (std::is_same_v<T, ast::Bool>) {
          return Value::boolean(t.value);
        } else if constexpr (std::is_same_v<T, ast::Entity>) {
          return Value::entity(t.type, t.id);
        } else if constexpr (std::is_same_v<T, ast::ContextField>) {
          return lookup(env, join(t.path, "context."));
        } else if constexpr (std::is_same_v<T, ast::ScopeField>) {
          return lookup(env, join(t.path, "@"));
        } else if constexpr (std::is_same_v<T, ast::Var>) {
          // Variables share the map with request fields but are looked up by bare name, without
          // the "context." or "@" prefix.
          return lookup(env, t.name);
        } else if constexpr (std::is_same_v<T, ast::Wildcard>) {
          return R();
        } else if constexpr (std::is_same_v<T, ast::Array>) {
          // Arrays are the one term resolved by recursion, so the stack is checked here and deep
          // nesting becomes an error instead of a crash.
          if (kernel::stack_is_low()) return std::unexpected(InternalError(std::string(kernel::recursion_limit_message)));
          Value::Set items;
          for (const ast::Term& item : *t.items) {
            auto resolved = resolve_term(env, item);
            if (!resolved) return resolved;
            // One element without a value leaves the whole array without one: [1, x] with `x`
            // unbound gives an empty result, not a set holding just 1.
            if (!*resolved) return R();
            items.push_back(std::move(**resolved));
          }
          return Value::set(std::move(items));
        } else if constexpr (std::is_same_v<T, ast::Agg>) {
          return std::unexpected(InternalError(
              "resolve_term reached an aggregate outside a comparison operand — validation did not run or "
              "admitted an aggregate in a non-operand position"));
        } else if constexpr (std::is_same_v<T, ast::Param>) {
          return std::unexpected(
              InternalError("resolve_term reached unresolved macro param `?" + t.name + "` — expansion did not run"));
        } else {
          // A new alternative in `ast::Term` fails to compile here until it gets its own branch.
          static_assert(std::is_same_v<T, ast::Binder>);
          return std::unexpected(
              InternalError("resolve_term reached unresolved macro binder `$" + t.name + "` — expansion did not run"));
        }
      },
      term.kind);
}

// An empty optional means no match, whereas an engaged one with no bindings is a match that bound
// nothing new. Errors are kept for a bad index or a term that cannot be resolved.
InternalResult<std::optional<Bindings>> match_predicate(History history, std::size_t index, const Env& env,
                                                        const ast::Predicate& predicate) {
  if (index >= history.size()) {
    return std::unexpected(InternalError("match_predicate: index " + std::to_string(index) +
                                         " is past the end of a history of " + std::to_string(history.size())));
  }
  // The action is compared first, so fields are not read, or decoded from the store, for events of
  // another action.
  if (!history.has_action(index, predicate.action_path, predicate.action_id, predicate.event_kind)) {
    return std::optional<Bindings>();
  }
  return match_args(env, history, index, predicate.args);
}

std::vector<std::string> split_field_path(std::string_view path) { return value::split_on(path, "."); }

namespace {

// `field(path, decoded)` reads one field of the event matched, as `History::field_path` does.
template <class Field>
InternalResult<std::optional<Bindings>> match_fields(const Env& env, std::span<const ast::NamedArg> args,
                                                     Field field_of) {
  // Collects only variables this match introduces; those already in `env` are compared but not
  // repeated in the result.
  Bindings bound;
  const std::optional<Bindings> no_match;
  // One buffer serves all arguments, so `field` may be invalid after the next read. Bindings
  // therefore copy the value.
  std::optional<Value> decoded;
  for (const ast::NamedArg& arg : args) {
    const Value* field = field_of(split_field_path(arg.path), decoded);
    if (field == nullptr) return no_match;  // even a wildcard needs the field
    if (const auto* var = std::get_if<ast::Var>(&arg.value.kind)) {
      // A name bound in `env` takes precedence, then one bound by an earlier argument. With `x: v,
      // y: v` on an event where x is 1 and y is 2, the first argument binds v to 1 and the second
      // compares 1 with 2, so nothing matches.
      if (auto outer = env.find(var->name); outer != env.end()) {
        if (!outer->second.dom_eq(*field)) return no_match;
      } else if (auto earlier = bound.find(var->name); earlier != bound.end()) {
        if (!earlier->second.dom_eq(*field)) return no_match;
      } else {
        bound.emplace(var->name, *field);
      }
    } else if (!std::holds_alternative<ast::Wildcard>(arg.value.kind)) {
      auto expected = resolve_term(env, arg.value);
      if (!expected) return std::unexpected(std::move(expected.error()));
      // A term without a value matches nothing, so an absent context field fails the predicate
      // quietly instead of raising an error.
      if (!*expected || !(*expected)->dom_eq(*field)) return no_match;
    }
  }
  return std::optional<Bindings>(std::move(bound));
}

}  // namespace

InternalResult<std::optional<Bindings>> match_args(const Env& env, const Event& event,
                                                   std::span<const ast::NamedArg> args) {
  // The event already owns its values, so the decode buffer goes unused.
  return match_fields(env, args, [&](const std::vector<std::string>& path, std::optional<Value>&) {
    return event.data.field_path(path);
  });
}

// Does not check `index`; `match_predicate` does so before calling, and any other caller must too.
InternalResult<std::optional<Bindings>> match_args(const Env& env, History history, std::size_t index,
                                                   std::span<const ast::NamedArg> args) {
  return match_fields(env, args, [&](const std::vector<std::string>& path, std::optional<Value>& decoded) {
    return history.field_path(index, path, decoded);
  });
}

InternalResult<std::vector<BindingRow>> project_dedup(std::span<const BindingRow> rows,
                                                      std::span<const ast::TypedBinder> binders) {
  std::vector<std::string_view> names;
  for (const ast::TypedBinder& binder : binders) {
    auto name = binder.slot.name();
    // A binder slot that yields no name fails the whole projection, before any row is looked at.
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(*name);
  }
  RowSet distinct;
  for (const BindingRow& row : rows) {
    BindingRow projection;
    // Pairs are emitted in binder order, whatever the order in the row, so equal projections line
    // up by position. Rows {x: 1, y: 2} and {x: 1, y: 3} projected onto x both become {x: 1}.
    for (std::string_view name : names) {
      auto pair = std::find_if(row.begin(), row.end(), [&](const auto& p) { return p.first == name; });
      // A binder the row does not hold is left out with no placeholder, so that projection is
      // shorter than the for-list.
      if (pair != row.end()) projection.emplace_back(pair->first, pair->second);
    }
    distinct.insert(std::move(projection));
  }
  return std::move(distinct).take();
}

}  // namespace vestrin_language::interpreter::eval
