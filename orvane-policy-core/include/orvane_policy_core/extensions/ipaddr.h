#pragma once
// IP addresses and ranges: the `ip` constructor and the methods `isIpv4`, `isIpv6`,
// `isLoopback`, `isMulticast` and `isInRange`. A value is an IPv4 or IPv6 address exactly as
// written with a prefix length (32 or 128 without one); its range is the address with the bits
// after the prefix cleared, up to the address with them set. The text reader is our own: the
// platform's address parsers accept other forms (zones, short IPv4) than this language does.
// Addresses print in the recommended IPv6 text form (lowercase, the longest zero run as `::`,
// IPv4-mapped addresses as `::ffff:1.2.3.4`).
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/extension_value.h"
#include "orvane_policy_core/ast/value.h"

namespace orvane_policy_core::extensions::ipaddr {

enum class Family : std::uint8_t { V4, V6 };

class IPAddr final : public ast::InternalExtensionValue {
 public:
  // `bytes` in network order: the first 4 for IPv4 (the rest zero), all 16 for IPv6.
  IPAddr(Family family, std::array<std::uint8_t, 16> bytes, std::uint8_t prefix)
      : family_(family), bytes_(bytes), prefix_(prefix) {}

  // An address or a range in prefix notation; the error is the message text.
  static std::expected<IPAddr, std::string> from_str(std::string_view text);

  Family family() const { return family_; }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::uint8_t prefix() const { return prefix_; }

  bool is_ipv4() const { return family_ == Family::V4; }
  bool is_ipv6() const { return family_ == Family::V6; }
  // The whole range lies in the family's loopback (multicast) range.
  bool is_loopback() const;
  bool is_multicast() const;
  // Same family, and this range lies inside `range`'s.
  bool is_in_range(const IPAddr& range) const;

  // The printed address, a slash and the prefix: `127.0.0.1/32`, `ffee::1/64`.
  std::string to_string() const;

  std::string debug_form() const override;
  ast::Name type_name() const override;
  bool supports_operator_overloading() const override { return false; }
  ast::RestrictedExpr canonical_repr() const override;
  bool equals_extvalue(const ast::InternalExtensionValue& other) const override;
  // IPv4 before IPv6, then the address as an unsigned number, then the prefix.
  std::weak_ordering cmp_extvalue(const ast::InternalExtensionValue& other) const override;

  friend bool operator==(const IPAddr& a, const IPAddr& b) {
    return a.family_ == b.family_ && a.bytes_ == b.bytes_ && a.prefix_ == b.prefix_;
  }
  friend std::strong_ordering operator<=>(const IPAddr& a, const IPAddr& b) {
    if (auto c = a.family_ <=> b.family_; c != 0) return c;
    if (auto c = a.bytes_ <=> b.bytes_; c != 0) return c;
    return a.prefix_ <=> b.prefix_;
  }

 private:
  Family family_;
  std::array<std::uint8_t, 16> bytes_;
  std::uint8_t prefix_;
};

// A prefix length of at most `max_digits` ASCII digits, no leading zero, at most `limit`; the
// error is the message text.
std::expected<std::uint8_t, std::string> parse_prefix(std::string_view text, std::uint8_t limit,
                                                      std::size_t max_digits);

// The names: `ipaddr` (extension and type), `ip`, `isIpv4`, `isIpv6`, `isLoopback`,
// `isMulticast`, `isInRange`.
const ast::Name& extension_name();
const ast::Name& ip_from_str_name();
const ast::Name& is_ipv4_name();
const ast::Name& is_ipv6_name();
const ast::Name& is_loopback_name();
const ast::Name& is_multicast_name();
const ast::Name& is_in_range_name();

// The extension named `ipaddr` with its six functions, freshly built.
ast::Extension extension();

ast::EvalResult<ast::Value> ip_from_str(const ast::Value& arg);
ast::EvalResult<ast::Value> is_ipv4(const ast::Value& receiver);
ast::EvalResult<ast::Value> is_ipv6(const ast::Value& receiver);
ast::EvalResult<ast::Value> is_loopback(const ast::Value& receiver);
ast::EvalResult<ast::Value> is_multicast(const ast::Value& receiver);
ast::EvalResult<ast::Value> is_in_range(const ast::Value& receiver, std::span<const ast::Value> ranges);

// The address inside a value, or the type error expecting `ipaddr` (with advice for a string).
ast::EvalResult<const IPAddr*> as_ipaddr(const ast::Value& value);

}  // namespace orvane_policy_core::extensions::ipaddr
