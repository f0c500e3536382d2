/*
 * Implements the IP address type, in which a value is an address with a prefix length and so
 * stands for a range. Range tests turn both sides into first and last addresses as 128-bit numbers
 * and compare the bounds, within one address family. The evaluator-facing functions unwrap their
 * arguments through as_ipaddr, call the matching member and wrap the Bool. The extension object at
 * the end registers them, with the type named apart from its constructor.
 */
#include "orvane_policy_core/extensions/ipaddr.h"

#include "extensions/names.h"
#include "extensions/support.h"

namespace orvane_policy_core::extensions::ipaddr {

namespace {

constexpr std::string_view constructor_advice =
    "valid IP strings are IPv4/IPv6 addresses or CIDR ranges like `127.0.0.1`, `127.0.0.1/24`, or `ffee::/64`";

using u128 = unsigned __int128;

unsigned width(Family f) { return f == Family::V4 ? 32 : 128; }

u128 as_number(const IPAddr& a) {
  u128 n = 0;
  unsigned bytes = width(a.family()) / 8;
  for (unsigned i = 0; i < bytes; ++i) n = (n << 8) | a.bytes()[i];
  return n;
}

// The first and last address of the range, as numbers of the family's width.
std::pair<u128, u128> range_of(const IPAddr& a) {
  unsigned w = width(a.family());
  // Capping the prefix at the width keeps the unsigned subtraction from wrapping; a larger prefix
  // would count as a single address.
  unsigned host_bits = w - std::min<unsigned>(a.prefix(), w);
  u128 host_mask = host_bits == 128 ? ~u128{0} : (u128{1} << host_bits) - 1;
  u128 n = as_number(a);
  return {n & ~host_mask, n | host_mask};
}

}  // namespace

bool IPAddr::is_loopback() const {
  if (family_ == Family::V4) return bytes_[0] == 127 && prefix_ >= 8;
  return as_number(*this) == 1 && prefix_ == 128;
}

bool IPAddr::is_multicast() const {
  // The mask tests for the leading bits 1110, that is a first byte from 224 to 239. As with
  // loopback, the prefix must cover those four bits, or the range would include other addresses.
  if (family_ == Family::V4) return (bytes_[0] & 0xf0) == 0xe0 && prefix_ >= 4;
  return bytes_[0] == 0xff && prefix_ >= 8;
}

bool IPAddr::is_in_range(const IPAddr& range) const {
  if (family_ != range.family_) return false;
  auto [first, last] = range_of(*this);
  auto [range_first, range_last] = range_of(range);
  return range_first <= first && last <= range_last;
}

std::string IPAddr::debug_form() const {
  std::string text = to_string();
  // Cuts the prefix off the printed form, since it is shown as a field of its own. If there is no
  // slash, rfind gives npos and substr keeps the whole text.
  return "IPAddr { addr: " + text.substr(0, text.rfind('/')) + ", prefix: " + std::to_string(prefix_) + " }";
}

// The type is named `ipaddr` while its constructor is `ip`, so the two name functions are not
// interchangeable. canonical_repr needs the constructor.
ast::Name IPAddr::type_name() const { return extension_name(); }

ast::RestrictedExpr IPAddr::canonical_repr() const {
  return ast::RestrictedExpr::new_unchecked(
      ast::Expr::call_extension_fn(ip_from_str_name(), {ast::Expr(ast::Expr::Lit{ast::Literal(to_string())})}));
}

bool IPAddr::equals_extvalue(const ast::InternalExtensionValue& other) const {
  const auto* same = dynamic_cast<const IPAddr*>(&other);
  return same && *same == *this;
}

// Mixed extension types are ordered by type name, as for decimals.
std::weak_ordering IPAddr::cmp_extvalue(const ast::InternalExtensionValue& other) const {
  if (const auto* same = dynamic_cast<const IPAddr*>(&other)) return *this <=> *same;
  return ast::cmp_by_type_name(*this, other);
}

const ast::Name& extension_name() {
  static const ast::Name name = fixed_name("ipaddr");
  return name;
}
const ast::Name& ip_from_str_name() {
  static const ast::Name name = fixed_name("ip");
  return name;
}
const ast::Name& is_ipv4_name() {
  static const ast::Name name = fixed_name("isIpv4");
  return name;
}
const ast::Name& is_ipv6_name() {
  static const ast::Name name = fixed_name("isIpv6");
  return name;
}
const ast::Name& is_loopback_name() {
  static const ast::Name name = fixed_name("isLoopback");
  return name;
}
const ast::Name& is_multicast_name() {
  static const ast::Name name = fixed_name("isMulticast");
  return name;
}
const ast::Name& is_in_range_name() {
  static const ast::Name name = fixed_name("isInRange");
  return name;
}

ast::EvalResult<ast::Value> ip_from_str(const ast::Value& arg) {
  auto text = string_arg(arg);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = IPAddr::from_str(*text);
  if (!parsed) {
    // The failure is reported under the extension's name, unlike decimal_from_str, which uses its
    // constructor's name.
    return std::unexpected(evaluator::EvaluationError::extension_function_execution(
        extension_name(), std::move(parsed.error()), std::string(constructor_advice)));
  }
  return constructed_value(ip_from_str_name(), arg, std::make_shared<const IPAddr>(*parsed));
}

ast::EvalResult<const IPAddr*> as_ipaddr(const ast::Value& value) {
  return extension_arg<IPAddr>(value, extension_name(), ip_from_str_name());
}

namespace {

// Shared body of the tests that take just a receiver: unwrap it, pass on a conversion error, or
// wrap the answer of `t`.
template <class Test>
ast::EvalResult<ast::Value> test(const ast::Value& receiver, Test t) {
  auto a = as_ipaddr(receiver);
  if (!a) return std::unexpected(std::move(a.error()));
  return ast::Value(t(**a));
}

}  // namespace

ast::EvalResult<ast::Value> is_ipv4(const ast::Value& r) { return test(r, [](const IPAddr& a) { return a.is_ipv4(); }); }
ast::EvalResult<ast::Value> is_ipv6(const ast::Value& r) { return test(r, [](const IPAddr& a) { return a.is_ipv6(); }); }
ast::EvalResult<ast::Value> is_loopback(const ast::Value& r) {
  return test(r, [](const IPAddr& a) { return a.is_loopback(); });
}
ast::EvalResult<ast::Value> is_multicast(const ast::Value& r) {
  return test(r, [](const IPAddr& a) { return a.is_multicast(); });
}

// With no ranges the result is false, though the receiver is still converted and can fail the
// call.
ast::EvalResult<ast::Value> is_in_range(const ast::Value& receiver, std::span<const ast::Value> ranges) {
  auto a = as_ipaddr(receiver);
  if (!a) return std::unexpected(std::move(a.error()));
  bool found = false;
  // Every range is converted, so a bad one fails the call even after a match.
  for (const ast::Value& v : ranges) {
    auto range = as_ipaddr(v);
    if (!range) return std::unexpected(std::move(range.error()));
    // Once a match is found the range test is skipped; the conversion above still runs for the
    // remaining ranges.
    found = found || (*a)->is_in_range(**range);
  }
  return ast::Value(found);
}

ast::Extension extension() {
  using ast::CallStyle;
  using ast::ExtensionFunction;
  using ast::SchemaType;
  SchemaType ip_type = SchemaType::Extension{extension_name()};
  // Serves the four tests without further arguments, which all take an address and return a Bool.
  auto method = [&](const ast::Name& name, ast::UnaryFunctionObject f) {
    return ExtensionFunction::unary(name, CallStyle::MethodStyle, std::move(f), SchemaType::Bool{}, ip_type);
  };
  std::vector<ExtensionFunction> functions;
  functions.push_back(
      ExtensionFunction::unary(ip_from_str_name(), CallStyle::FunctionStyle, ip_from_str, ip_type, SchemaType::String{}));
  functions.push_back(method(is_ipv4_name(), is_ipv4));
  functions.push_back(method(is_ipv6_name(), is_ipv6));
  functions.push_back(method(is_loopback_name(), is_loopback));
  functions.push_back(method(is_multicast_name(), is_multicast));
  // Registered as variadic because is_in_range receives its arguments after the receiver as a
  // span, so the helper above does not fit.
  functions.push_back(ExtensionFunction::variadic(is_in_range_name(), CallStyle::MethodStyle, is_in_range,
                                                  SchemaType::Bool{}, {ip_type, ip_type}));
  return ast::Extension(extension_name(), std::move(functions), {});
}

}  // namespace orvane_policy_core::extensions::ipaddr
