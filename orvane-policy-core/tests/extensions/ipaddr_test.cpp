/*
 * Checks IP addresses and CIDR ranges: reading and printing their text, the address tests and
 * range containment, and how the values compare, sort and print. The text table calls the parser
 * directly, and the function tests mostly go through the registry, building arguments with the
 * `ip` constructor. A single address is treated as a range with the full prefix, 32 or 128, so the
 * same tests serve both forms. The address is kept as written beside its prefix, which affects
 * equality and printing but not containment.
 */
#include "orvane_policy_core/extensions/ipaddr.h"

#include <gtest/gtest.h>

#include "extensions/ext_test_support.h"

namespace {
using namespace orvane_policy_core;
using namespace orvane_policy_core::extensions;
using namespace orvane_policy_core::extensions::ipaddr;
namespace testing = orvane_policy_core::extensions::testing;

using testing::call;
using testing::call_faults;
using testing::describe;
using testing::make;
using testing::str;

// The printed value, or the message.
std::string read(std::string_view text) {
  // The error is a plain string here, without separate help; the advice on valid forms appears
  // only when the constructor is called through the registry.
  auto a = IPAddr::from_str(text);
  if (!a) return "error " + a.error();
  return std::string(a->is_ipv4() ? "v4 " : "v6 ") + a->to_string();
}

// The printed form always shows a prefix, adding /32 or /128 when the text had none, and writes
// groups in lower case without leading zeros.
TEST(IpText, ReadsAndPrintsEachText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // This is the longest text accepted. With one more `0` the prefix would also be too long, but
  // the expected message shows that the length of the whole text is checked first.
  const std::string full = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128";  // 43 bytes
  const Case cases[] = {
      {"192.168.0.1", "v4 192.168.0.1/32"},
      {"0.0.0.0", "v4 0.0.0.0/32"},
      {"127.0.0.1/8", "v4 127.0.0.1/8"},
      {"10.0.0.5/24", "v4 10.0.0.5/24"},  // host bits stay as written
      {"10.0.0.1/0", "v4 10.0.0.1/0"},
      {"::", "v6 ::/128"},
      {"::/0", "v6 ::/0"},
      {"::1", "v6 ::1/128"},
      {"ffee::", "v6 ffee::/128"},
      {"FFEE:0:0:0:0:0:0:1/64", "v6 ffee::1/64"},
      {"1:2:3:4:5:6:7::", "v6 1:2:3:4:5:6:7:0/128"},
      {"::2:3:4:5:6:7:8", "v6 0:2:3:4:5:6:7:8/128"},
      {"1:0:0:2:0:0:0:3", "v6 1:0:0:2::3/128"},       // the longest zero run
      {"1:0:0:2:3:0:0:4", "v6 1::2:3:0:0:4/128"},     // the first of two equal runs
      {"1:0:2:3:4:5:6:7", "v6 1:0:2:3:4:5:6:7/128"},  // a single zero group stays
      {"0001:00ab:0:0:0:0:0:0", "v6 1:ab::/128"},
      {"::ffff:7f00:1", "v6 ::ffff:127.0.0.1/128"},  // IPv4-mapped prints mixed
      {"::7f00:1", "v6 ::7f00:1/128"},
      {full, "v6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128"},
      {full + "0", "error error parsing IP address from string `" + full + "0`: string length is too large"},
      {"::ffff:127.0.0.1",
       "error error parsing IP address from string: We do not accept IPv4 embedded in IPv6 (e.g., ::ffff:127.0.0.1). "
       "Found: `::ffff:127.0.0.1`"},
      {"1.2::3.4",
       "error error parsing IP address from string: We do not accept IPv4 embedded in IPv6 (e.g., ::ffff:127.0.0.1). "
       "Found: `1.2::3.4`"},
      {"01.2.3.4", "error invalid IP address: 01.2.3.4"},
      {" 1.2.3.4", "error invalid IP address:  1.2.3.4"},
      {"1.2.3", "error invalid IP address: 1.2.3"},
      {"1.2.3.4.5", "error invalid IP address: 1.2.3.4.5"},
      {"1.2.3.256", "error invalid IP address: 1.2.3.256"},
      {"1234.1.1.1", "error invalid IP address: 1234.1.1.1"},
      {"", "error invalid IP address: "},
      {"::1%eth0", "error invalid IP address: ::1%eth0"},
      {"1::2::3", "error invalid IP address: 1::2::3"},
      {":::", "error invalid IP address: :::"},
      {":1:2:3:4:5:6:7", "error invalid IP address: :1:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7", "error invalid IP address: 1:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7:8:9", "error invalid IP address: 1:2:3:4:5:6:7:8:9"},
      {"1:2:3:4:5:6:7:8::", "error invalid IP address: 1:2:3:4:5:6:7:8::"},
      {"12345::", "error invalid IP address: 12345::"},
      {"g::", "error invalid IP address: g::"},
      {"256.0.0.1/8", "error error parsing IP address from the string `256.0.0.1`: invalid IP address syntax"},
      {"/8", "error error parsing IP address from the string ``: invalid IP address syntax"},
      {"10.0.0.1/", "error error parsing prefix from the string ``: cannot parse integer from empty string"},
      {"10.0.0.1/08", "error error parsing prefix `08`: leading zero(s)"},
      {"10.0.0.1/00", "error error parsing prefix `00`: leading zero(s)"},
      {"10.0.0.1/33", "error error parsing prefix: 33 is larger than the limit 32"},
      {"10.0.0.1/100", "error error parsing prefix: string length 3 is too large"},
      {"::1/129", "error error parsing prefix: 129 is larger than the limit 128"},
      {"::1/999", "error error parsing prefix from the string `999`: number too large to fit in target type"},
      {"::1/1000", "error error parsing prefix: string length 4 is too large"},
      {"10.0.0.1/+8", "error error parsing prefix `+8`: encountered non-digit"},
      {"10.0.0.1/ 8", "error error parsing prefix ` 8`: encountered non-digit"},
      {"10.0.0.1/8/8", "error error parsing prefix: string length 3 is too large"},
      {"::1/8/8", "error error parsing prefix `8/8`: encountered non-digit"},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string got = read(c.text);
    if (got != c.expected) faults += "[" + c.text + "] " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

// A range passes a test only if all its addresses do, so rows come in pairs around the widest
// range that still qualifies.
TEST(IpFunctions, TestsOnAddressesAndRanges) {
  struct Case {
    const char* fn;
    std::vector<const char*> texts;  // the receiver, then the range
    bool expected;
  };
  const Case cases[] = {
      {"isIpv4", {"192.168.0.1"}, true},
      {"isIpv6", {"192.168.0.1"}, false},
      {"isIpv6", {"::/0"}, true},
      {"isLoopback", {"127.0.0.1"}, true},
      {"isLoopback", {"127.255.255.255"}, true},
      {"isLoopback", {"127.0.0.0/8"}, true},
      {"isLoopback", {"127.0.0.0/7"}, false},
      {"isLoopback", {"::1"}, true},
      {"isLoopback", {"::1/127"}, false},
      {"isLoopback", {"::ffff:7f00:1"}, false},
      {"isMulticast", {"224.0.0.0/4"}, true},
      {"isMulticast", {"239.255.255.255"}, true},
      {"isMulticast", {"224.0.0.0/3"}, false},
      {"isMulticast", {"240.0.0.1"}, false},
      {"isMulticast", {"ff02::1"}, true},
      {"isMulticast", {"ff00::/8"}, true},
      {"isMulticast", {"ff00::/7"}, false},
      {"isInRange", {"10.1.2.3", "10.0.0.0/8"}, true},
      {"isInRange", {"10.0.0.0/7", "10.0.0.0/8"}, false},
      {"isInRange", {"10.0.0.5/24", "10.0.0.0/24"}, true},
      {"isInRange", {"10.0.0.0/24", "10.0.0.5/24"}, true},
      {"isInRange", {"11.0.0.0", "10.0.0.0/8"}, false},
      {"isInRange", {"1.2.3.4", "0.0.0.0/0"}, true},
      {"isInRange", {"::1", "0.0.0.0/0"}, false},
      {"isInRange", {"1.2.3.4", "::/0"}, false},
      {"isInRange", {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::/0"}, true},
      {"isInRange", {"2001:db8::1", "2001:db8::/32"}, true},
      {"isInRange", {"2001:db9::1", "2001:db8::/32"}, false},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::vector<ast::Value> args;
    // Keeps the order of the texts, so the receiver becomes the first argument.
    for (const char* t : c.texts) args.push_back(make("ip", t));
    auto r = call(c.fn, args);
    if (describe(r) != std::string("value ") + (c.expected ? "true" : "false")) {
      faults += std::string(c.fn) + " " + c.texts[0] + ": " + describe(r) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(IpFunctions, ErrorsOfTheConstructorAndTheArguments) {
  // Starts with the separator that `describe` writes, so it can be appended directly to an
  // expected message.
  const std::string advice =
      " | help valid IP strings are IPv4/IPv6 addresses or CIDR ranges like `127.0.0.1`, `127.0.0.1/24`, or "
      "`ffee::/64`";
  ast::Value ip = make("ip", "1.2.3.4");
  // The constructor is called `ip`, but its errors name the extension, `ipaddr`. In the last row
  // both arguments are wrong and the reported type is long, so the left one is converted first.
  EXPECT_EQ(
      call_faults({
          {"ip", {ast::Value(1)}, "error type error: expected string, got long"},
          {"ip",
           {str("1.2.3")},
           "error error while evaluating `ipaddr` extension function: invalid IP address: 1.2.3" + advice},
          {"isIpv4",
           {str("1.2.3.4")},
           "error type error: expected ipaddr, got string | help maybe you forgot to apply the `ip` constructor?"},
          {"isLoopback", {ast::Value(true)}, "error type error: expected ipaddr, got bool"},
          {"isInRange", {ip, make("decimal", "1.0")}, "error type error: expected ipaddr, got decimal"},
          {"isInRange", {ast::Value(1), str("x")}, "error type error: expected ipaddr, got long"},
      }),
      "");
}

TEST(IpFunctions, EveryRangeIsCheckedEvenAfterAMatch) {
  ast::Value ip = make("ip", "10.0.0.1");
  auto r = is_in_range(ip, std::vector<ast::Value>{make("ip", "10.0.0.0/8"), ast::Value(3)});
  EXPECT_EQ(describe(r), "error type error: expected ipaddr, got long");
  EXPECT_EQ(describe(is_in_range(ip, std::vector<ast::Value>{})), "value false");
}

TEST(IpValues, EqualityOrderAndRebuilding) {
  ast::Value a = make("ip", "10.0.0.5/24"), b = make("ip", "10.0.0.0/24");
  // The two cover the same 256 addresses, but equality compares the written address too, and .5
  // differs from .0.
  EXPECT_NE(a, b);
  EXPECT_EQ(make("ip", "::1"), make("ip", "0:0:0:0:0:0:0:1"));
  EXPECT_EQ(a.to_string(), "ip(\"10.0.0.5/24\")");  // rebuilt as written
  const auto& object = *a.as_extension()->value();
  EXPECT_EQ(ast::to_string(object.canonical_repr().expr()), "ip(\"10.0.0.5/24\")");
  EXPECT_EQ(object.debug_form(), "IPAddr { addr: 10.0.0.5, prefix: 24 }");
  EXPECT_FALSE(object.supports_operator_overloading());
  // Sets order IPv4 before IPv6, then by address, then by prefix.
  ast::Value set = ast::Value::set(
      {make("ip", "::1"), make("ip", "10.0.0.1/8"), make("ip", "10.0.0.1"), make("ip", "9.255.255.255")});
  EXPECT_EQ(set.to_string(), "[ip(\"9.255.255.255\"), ip(\"10.0.0.1/8\"), ip(\"10.0.0.1\"), ip(\"::1\")]");
}

}  // namespace
