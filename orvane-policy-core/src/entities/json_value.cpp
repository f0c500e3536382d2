/*
 * Holds a parsed JSON value as a tree of sets, records, extension calls and leaves, and converts
 * it to restricted expressions or entity uids. Copying, comparing, destroying and converting all
 * use explicit work lists, so the depth of the input does not become depth of the call stack.
 * Conversion opens a value into either a finished leaf or a frame of parts, and closes a frame
 * into an expression once its parts are done. Names go through the reader the caller passes in,
 * and the context producer is called only when an error needs a context.
 */
#include "orvane_policy_core/entities/json_value.h"

#include <utility>

namespace orvane_policy_core::entities::json {

using V = OrvaneValueJson;

// The walks over a value's tree, each with a work list in place of recursion.
class ValueWalk {
 public:
  // Moves every child of `value` onto `out`, leaving `value` without children.
  static void take_children(V& value, std::vector<V>& out) {
    // The items are moved out one by one and the emptied shells are then cleared, so the list does
    // not count as children again.
    auto take_list = [&](std::vector<V>& list) {
      for (V& item : list) out.push_back(std::move(item));
      list.clear();
    };
    if (auto* set = std::get_if<V::Set>(&value.value_)) {
      take_list(set->items);
    } else if (auto* record = std::get_if<V::Record>(&value.value_)) {
      for (auto& [key, item] : record->entries) out.push_back(std::move(item));
      record->entries.clear();
    } else if (auto* extn = std::get_if<V::ExtnEscape>(&value.value_)) {
      if (auto* single = std::get_if<FnAndArgs::Single>(&extn->call.shape)) {
        // A call that was moved from has an empty box, which must not be dereferenced.
        if (!single->arg.has_value()) return;  // moved from
        out.push_back(std::move(single->arg.get_mut()));
        // The box stays filled, now with a Null. has_children still answers true for such a call,
        // but a further walk finds just this leaf and ends.
        single->arg.get_mut().value_ = V::Null{};
      } else {
        take_list(std::get<FnAndArgs::Multi>(extn->call.shape).args);
      }
    }
  }

  static bool has_children(const V& value) {
    if (const auto* set = std::get_if<V::Set>(&value.value_)) return !set->items.empty();
    if (const auto* record = std::get_if<V::Record>(&value.value_)) return !record->entries.empty();
    if (const auto* extn = std::get_if<V::ExtnEscape>(&value.value_)) {
      if (const auto* single = std::get_if<FnAndArgs::Single>(&extn->call.shape)) {
        return single->arg.has_value();
      }
      return !std::get<FnAndArgs::Multi>(extn->call.shape).args.empty();
    }
    return false;
  }


  static void release(V& value) {
    // Leaves return before a work list is set up. This also ends the destructor's work for values
    // already emptied.
    if (!has_children(value)) return;
    std::vector<V> pending;
    take_children(value, pending);
    while (!pending.empty()) {
      // Moved out before the pop, because take_children pushes onto the same vector and may
      // reallocate it.
      V last = std::move(pending.back());
      pending.pop_back();
      take_children(last, pending);
    }  // each value dies without children
  }

  // `to` becomes a copy of `from`; children are copied from the work list.
  static void copy(const V& from, V& to) {
    // Pairs of a source and the place its copy goes. `to` should be childless, as its old content
    // is simply overwritten.
    std::vector<std::pair<const V*, V*>> work{{&from, &to}};
    // Makes Null elements up front, so a list has its final size before the addresses of its
    // elements go on the work list. Growing it later would leave those pointers dangling.
    auto placeholders = [](std::size_t n) {
      std::vector<V> out;
      out.reserve(n);
      for (std::size_t i = 0; i < n; ++i) out.emplace_back(V::Null{});
      return out;
    };
    while (!work.empty()) {
      // Copied out as two pointers, because the entry itself is popped next.
      auto [source, target] = work.back();
      work.pop_back();
      const auto& s = source->value_;
      if (const auto* set = std::get_if<V::Set>(&s)) {
        target->value_ = V::Set{placeholders(set->items.size())};
        auto& items = std::get<V::Set>(target->value_).items;
        for (std::size_t i = 0; i < items.size(); ++i) work.emplace_back(&set->items[i], &items[i]);
      } else if (const auto* record = std::get_if<V::Record>(&s)) {
        target->value_ = V::Record{};
        auto& entries = std::get<V::Record>(target->value_).entries;
        for (const auto& [key, item] : record->entries) {
          // The address of this item stays on the work list while later keys are emplaced, so the
          // container must keep its elements in place, as std::map does.
          auto [at, inserted] = entries.emplace(key, V(V::Null{}));
          work.emplace_back(&item, &at->second);
        }
      } else if (const auto* extn = std::get_if<V::ExtnEscape>(&s)) {
        if (const auto* single = std::get_if<FnAndArgs::Single>(&extn->call.shape)) {
          // The function name is copied now and the argument starts as Null, to be filled when its
          // pair comes off the list.
          target->value_ = V::ExtnEscape{FnAndArgs{FnAndArgs::Single{single->fn_name, BoxedValue(V(V::Null{}))}}};
          auto& copied = std::get<FnAndArgs::Single>(std::get<V::ExtnEscape>(target->value_).call.shape);
          work.emplace_back(&single->arg.get(), &copied.arg.get_mut());
        } else {
          const auto& multi = std::get<FnAndArgs::Multi>(extn->call.shape);
          target->value_ = V::ExtnEscape{FnAndArgs{FnAndArgs::Multi{placeholders(multi.args.size()), multi.fn_name}}};
          auto& args = std::get<FnAndArgs::Multi>(std::get<V::ExtnEscape>(target->value_).call.shape).args;
          for (std::size_t i = 0; i < args.size(); ++i) work.emplace_back(&multi.args[i], &args[i]);
        }
      } else {
        target->value_ = s;  // a leaf
      }
    }
  }

  static bool equal(const V& a, const V& b) {
    std::vector<std::pair<const V*, const V*>> work{{&a, &b}};
    while (!work.empty()) {
      auto [x, y] = work.back();
      work.pop_back();
      // Equal indexes are what let the std::get calls on `y` below succeed without a check.
      if (x->value_.index() != y->value_.index()) return false;
      if (const auto* set = std::get_if<V::Set>(&x->value_)) {
        const auto& other = std::get<V::Set>(y->value_).items;
        if (set->items.size() != other.size()) return false;
        for (std::size_t i = 0; i < other.size(); ++i) work.emplace_back(&set->items[i], &other[i]);
      } else if (const auto* record = std::get_if<V::Record>(&x->value_)) {
        const auto& other = std::get<V::Record>(y->value_).entries;
        if (record->entries.size() != other.size()) return false;
        // With the sizes equal, one end test serves both iterators. Keys are compared in step, and
        // the items wait on the work list.
        for (auto p = record->entries.begin(), q = other.begin(); q != other.end(); ++p, ++q) {
          if (p->first != q->first) return false;
          work.emplace_back(&p->second, &q->second);
        }
      } else if (const auto* extn = std::get_if<V::ExtnEscape>(&x->value_)) {
        const auto& other = std::get<V::ExtnEscape>(y->value_).call;
        // The shape counts as well as the content: f with a Single argument x differs from f with
        // a Multi list holding just x.
        if (extn->call.shape.index() != other.shape.index() || extn->call.fn_name() != other.fn_name()) return false;
        if (const auto* single = std::get_if<FnAndArgs::Single>(&extn->call.shape)) {
          work.emplace_back(&single->arg.get(), &std::get<FnAndArgs::Single>(other.shape).arg.get());
        } else {
          const auto& args = std::get<FnAndArgs::Multi>(extn->call.shape).args;
          const auto& other_args = std::get<FnAndArgs::Multi>(other.shape).args;
          if (args.size() != other_args.size()) return false;
          for (std::size_t i = 0; i < args.size(); ++i) work.emplace_back(&args[i], &other_args[i]);
        }
      } else if (!(x->value_ == y->value_)) {  // leaves only: no recursion
        return false;
      }
    }
    return true;
  }

  // Lets the free function open() read the variant without going through a member of the value.
  static const V::Variant& variant(const V& value) { return value.value_; }
};

namespace {

// One container under conversion: its parts in conversion order and those converted so far.
struct Frame {
  enum class Kind : std::uint8_t { Set, Record, Call } kind;
  // Borrowed from the value under conversion, which has to outlive the frame.
  std::vector<const V*> parts;
  // Parallel to `parts`: keys[i] names parts[i], and so done[i] later on.
  std::vector<std::string> keys;  // of a record, in key order
  std::optional<ast::Name> fn;    // of a call
  // Its size is also the index of the next part to convert, so results must be appended in part
  // order.
  std::vector<ast::Expr> done;
};

using Step = std::expected<std::optional<Frame>, JsonDeserializationError>;

ast::Expr literal(ast::Literal lit) { return ast::Expr(ast::Expr::Lit{std::move(lit)}); }

std::expected<ast::Name, JsonDeserializationError> read_fn_name(const std::string& text, NormalizedNameReader read) {
  auto name = read(text);
  // The error keeps the text as it was given, beside the reader's own explanation.
  if (!name) return std::unexpected(JsonDeserializationError::ParseEscape{EscapeKind::Extension, text, std::move(name.error())});
  // The location is dropped, as it would refer to the name's own text and not to the JSON input.
  return name->with_loc(std::nullopt);
}

Frame call_frame(const FnAndArgs& call, ast::Name fn) {
  Frame frame{Frame::Kind::Call, {}, {}, std::move(fn), {}};
  // Both shapes end as the same kind of frame, a Single being a call with one part, so close()
  // need not tell them apart.
  if (const auto* single = std::get_if<FnAndArgs::Single>(&call.shape)) {
    frame.parts.push_back(&single->arg.get());
  } else {
    for (const V& arg : std::get<FnAndArgs::Multi>(call.shape).args) frame.parts.push_back(&arg);
  }
  return frame;
}

// A leaf converts at once (an expression in `leaf`); a container gives the frame that converts
// its parts.
Step open(const V& value, const ContextProducer& ctx, NormalizedNameReader read, std::optional<ast::Expr>& leaf) {
  return std::visit(
      [&]<class K>(const K& v) -> Step {
        if constexpr (std::is_same_v<K, V::ExprEscape>) {
          return std::unexpected(JsonDeserializationError::ExprTag{JsonDeserializationError::context(ctx())});
        } else if constexpr (std::is_same_v<K, V::EntityEscape>) {
          auto uid = to_entity_uid(v.pair, read);
          if (!uid) {
            return std::unexpected(
                JsonDeserializationError::ParseEscape{EscapeKind::Entity, v.pair.pretty_json(), std::move(uid.error())});
          }
          leaf = literal(ast::Literal(*std::move(uid)));
          return std::nullopt;
        } else if constexpr (std::is_same_v<K, V::ExtnEscape>) {
          // The name is read when the call is opened, so a bad function name is reported before a
          // fault in one of its arguments.
          auto fn = read_fn_name(v.call.fn_name(), read);
          if (!fn) return std::unexpected(std::move(fn.error()));
          return call_frame(v.call, *std::move(fn));
        } else if constexpr (std::is_same_v<K, bool> || std::is_same_v<K, std::int64_t>) {
          leaf = literal(ast::Literal(v));
          return std::nullopt;
        } else if constexpr (std::is_same_v<K, V::String>) {
          leaf = literal(ast::Literal(v.text));
          return std::nullopt;
        } else if constexpr (std::is_same_v<K, V::Set>) {
          Frame frame{Frame::Kind::Set, {}, {}, std::nullopt, {}};
          for (const V& item : v.items) frame.parts.push_back(&item);
          return frame;
        } else if constexpr (std::is_same_v<K, V::Record>) {
          Frame frame{Frame::Kind::Record, {}, {}, std::nullopt, {}};
          for (const auto& [key, item] : v.entries) {
            frame.keys.push_back(key);
            frame.parts.push_back(&item);
          }
          return frame;
        } else {
          // The remaining kind is Null, which has no expression. A new kind without a branch would
          // be reported as a null too.
          return std::unexpected(JsonDeserializationError::Null{JsonDeserializationError::context(ctx())});
        }
      },
      ValueWalk::variant(value));
}

std::expected<ast::Expr, JsonDeserializationError> close(Frame& frame, const ContextProducer& ctx) {
  // Consumes the frame: its parts are moved out, so the caller must drop it afterwards.
  switch (frame.kind) {
    case Frame::Kind::Set: return ast::Expr::set(std::move(frame.done));
    case Frame::Kind::Call: return ast::Expr::call_extension_fn(std::move(*frame.fn), std::move(frame.done));
    case Frame::Kind::Record: break;
  }
  std::vector<std::pair<std::string, ast::Expr>> pairs;
  pairs.reserve(frame.done.size());
  for (std::size_t i = 0; i < frame.done.size(); ++i) pairs.emplace_back(std::move(frame.keys[i]), std::move(frame.done[i]));
  auto record = ast::Expr::record(std::move(pairs));
  // The keys of a record value are unique; a repeat could only come from the builder.
  if (!record) return std::unexpected(JsonDeserializationError::duplicate_key(ctx(), record.error().duplicate_key_error().key));
  return *std::move(record);
}

// Depth first, parts in order: the first failure met is the first in list and key order.
ExprResult convert(std::optional<Frame> root, std::optional<ast::Expr> leaf, const ContextProducer& ctx,
                   NormalizedNameReader read) {
  // Without a root frame `leaf` must be set; open() sees to that by filling it whenever it returns
  // no frame.
  if (!root) return ast::RestrictedExpr::new_unchecked(std::move(*leaf));
  std::vector<Frame> stack;
  stack.push_back(std::move(*root));
  while (true) {
    Frame& top = stack.back();
    if (top.done.size() < top.parts.size()) {
      std::optional<ast::Expr> part;
      // The part is chosen by how many are done. For [1,[2]] the 1 goes straight to `done`; the
      // inner set becomes a frame on top, and its result is the outer set's second part.
      auto opened = open(*top.parts[top.done.size()], ctx, read, part);
      if (!opened) return std::unexpected(std::move(opened.error()));
      // This push may reallocate the stack and leave `top` dangling, so the loop starts over and
      // fetches it afresh.
      if (*opened) stack.push_back(std::move(**opened));
      else top.done.push_back(std::move(*part));
      continue;
    }
    auto built = close(top, ctx);
    if (!built) return std::unexpected(std::move(built.error()));
    stack.pop_back();
    // No check is needed, since what was built here consists of literals, sets, records and
    // extension calls.
    if (stack.empty()) return ast::RestrictedExpr::new_unchecked(*std::move(built));
    stack.back().done.push_back(*std::move(built));
  }
}

}  // namespace

// ---- pairs

TypeAndId TypeAndId::from(const ast::EntityUID& uid) {
  return TypeAndId{uid.entity_type().to_string(), uid.eid().as_str()};
}

// Laid out by hand with a two-space indent, as shown in entity escape errors; both strings are
// still escaped.
std::string TypeAndId::pretty_json() const {
  std::string out = "{\n  \"type\": ";
  write_json_string(out, entity_type);
  out += ",\n  \"id\": ";
  write_json_string(out, id);
  out += "\n}";
  return out;
}

// Only the type has to parse as a name; the id is taken as it is. The error is plain text, so the
// caller can add its own kind and context.
std::expected<ast::EntityUID, std::string> to_entity_uid(const TypeAndId& pair, NormalizedNameReader read) {
  auto name = read(pair.entity_type);
  if (!name) return std::unexpected(std::move(name.error()));
  return ast::EntityUID(ast::EntityType(name->with_loc(std::nullopt)), ast::Eid(pair.id));
}

// ---- values

BoxedValue::BoxedValue(OrvaneValueJson value) : value_(std::make_unique<OrvaneValueJson>(std::move(value))) {}
// Copies the value and not the pointer, so two boxes never share one. The source box must be
// filled.
BoxedValue::BoxedValue(const BoxedValue& other) : value_(std::make_unique<OrvaneValueJson>(*other.value_)) {}
BoxedValue& BoxedValue::operator=(const BoxedValue& other) {
  // The copy is complete before the old value is freed, so this still works if `other` lies inside
  // the current value.
  if (this != &other) value_ = std::make_unique<OrvaneValueJson>(*other.value_);
  return *this;
}
// Defined here, where OrvaneValueJson is complete, as unique_ptr needs in order to delete it.
BoxedValue::~BoxedValue() = default;

bool operator==(const BoxedValue& a, const BoxedValue& b) { return a.get() == b.get(); }

const std::string& FnAndArgs::fn_name() const {
  if (auto* single = std::get_if<Single>(&shape)) return single->fn_name;
  return std::get<Multi>(shape).fn_name;
}

// Converts a call that is not wrapped in a value: the name is read first and the frame goes
// straight to convert().
ExprResult FnAndArgs::into_expr(const ContextProducer& ctx, NormalizedNameReader read) const {
  auto fn = read_fn_name(fn_name(), read);
  if (!fn) return std::unexpected(std::move(fn.error()));
  return convert(call_frame(*this, *std::move(fn)), std::nullopt, ctx, read);
}

// Starting as Null gives the walk a childless target.
OrvaneValueJson::OrvaneValueJson(const OrvaneValueJson& other) : value_(Null{}) { ValueWalk::copy(other, *this); }

OrvaneValueJson& OrvaneValueJson::operator=(const OrvaneValueJson& other) {
  // Copies into a temporary and then moves it in, so a copy that throws leaves this value
  // unchanged.
  if (this != &other) *this = OrvaneValueJson(other);
  return *this;
}

OrvaneValueJson& OrvaneValueJson::operator=(OrvaneValueJson&& other) noexcept {
  if (this != &other) {
    Variant taken = std::move(other.value_);  // `other` may lie inside this value
    // Empties the old tree by the work list; letting the assignment below destroy it would nest
    // destructor calls as deep as the tree.
    ValueWalk::release(*this);
    value_ = std::move(taken);
  }
  return *this;
}

// With the children taken out first, destroying the variant does not descend into the tree.
OrvaneValueJson::~OrvaneValueJson() { ValueWalk::release(*this); }

bool operator==(const OrvaneValueJson& a, const OrvaneValueJson& b) { return ValueWalk::equal(a, b); }

// std::variant's == needs a comparison for each alternative, so this must exist although the walk
// in equal() handles records itself.
bool operator==(const OrvaneValueJson::Record& a, const OrvaneValueJson::Record& b) { return a.entries == b.entries; }

OrvaneValueJson OrvaneValueJson::from_lit(const ast::Literal& lit) {
  if (auto* b = lit.as_bool()) return OrvaneValueJson(*b);
  if (auto* n = lit.as_long()) return OrvaneValueJson(*n);
  if (auto* s = lit.as_string()) return OrvaneValueJson(String{s->str()});
  // What is left must be an entity uid, which is dereferenced without a check; a new literal kind
  // would need a case above.
  return OrvaneValueJson(EntityEscape{TypeAndId::from(*lit.as_entity_uid())});
}

ExprResult OrvaneValueJson::into_expr(const ContextProducer& ctx, NormalizedNameReader read) const {
  std::optional<ast::Expr> leaf;
  auto opened = open(*this, ctx, read, leaf);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return convert(std::move(*opened), std::move(leaf), ctx, read);
}

// ---- entity references

EntityUidJson EntityUidJson::from(const ast::EntityUID& uid) { return EntityUidJson(UidPair{TypeAndId::from(uid)}); }

EntityUidJson EntityUidJson::scope_pair(TypeAndId pair) { return EntityUidJson(ScopeUidPair{std::move(pair)}); }

std::expected<ast::EntityUID, JsonDeserializationError> EntityUidJson::into_euid(const ContextProducer& ctx,
                                                                                 NormalizedNameReader read) const {
  // Both pair forms give the same uid here and differ only in the alternative they are stored as.
  const TypeAndId* pair = nullptr;
  if (auto* p = std::get_if<UidPair>(&value_)) pair = &p->pair;
  if (auto* p = std::get_if<ScopeUidPair>(&value_)) pair = &p->pair;
  if (pair) {
    // Goes through the value conversion, so a bad type name gives the same ParseEscape error as an
    // entity escape inside an attribute.
    auto expr = OrvaneValueJson(OrvaneValueJson::EntityEscape{*pair}).into_expr(ctx, read);
    if (!expr) return std::unexpected(std::move(expr.error()));
    // An entity escape converts to nothing but an entity literal, so neither pointer is tested.
    return *expr->expr().as<ast::Expr::Lit>()->lit.as_entity_uid();
  }
  if (std::holds_alternative<ExprEscape>(value_)) {
    return std::unexpected(JsonDeserializationError::ExprTag{JsonDeserializationError::context(ctx())});
  }
  // OtherValue is the one alternative left; its JSON is handed to the error so the message can
  // show what was found.
  return std::unexpected(JsonDeserializationError::expected_entity_ref(ctx(), std::get<OtherValue>(value_).value));
}

}  // namespace orvane_policy_core::entities::json
