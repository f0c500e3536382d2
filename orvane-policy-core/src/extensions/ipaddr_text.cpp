// Reading and printing IP address text.
#include <algorithm>

#include "orvane_policy_core/extensions/ipaddr.h"
#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::extensions::ipaddr {

namespace {

namespace text {
// The `{}` marks in these texts are filled in order by `kernel::fill_template`, so a call's
// arguments must follow the order of the marks.
constexpr std::string_view too_long = "error parsing IP address from string `{}`: string length is too large";
constexpr std::string_view embedded_ipv4 =
    "error parsing IP address from string: We do not accept IPv4 embedded in IPv6 (e.g., ::ffff:127.0.0.1). "
    "Found: `{}`";
constexpr std::string_view bad_address_part = "error parsing IP address from the string `{}`: {}";
constexpr std::string_view invalid_syntax = "invalid IP address syntax";
constexpr std::string_view bad_address = "invalid IP address: {}";
constexpr std::string_view prefix_too_long = "error parsing prefix: string length {} is too large";
constexpr std::string_view prefix_non_digit = "error parsing prefix `{}`: encountered non-digit";
// The second mark takes one of the two reasons below, `empty_integer` or `integer_too_large`.
constexpr std::string_view prefix_integer = "error parsing prefix from the string `{}`: {}";
constexpr std::string_view empty_integer = "cannot parse integer from empty string";
constexpr std::string_view integer_too_large = "number too large to fit in target type";
constexpr std::string_view prefix_leading_zero = "error parsing prefix `{}`: leading zero(s)";
constexpr std::string_view prefix_above_limit = "error parsing prefix: {} is larger than the limit {}";
}  // namespace text

// The longest full form: eight groups of four hexadecimal digits, a slash and 128.
constexpr std::size_t max_text_length = 43;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is not a hexadecimal digit; `parse_groups` tests for that before it
// uses the value as unsigned.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four dotted decimal fields, each 0 to 255 without leading zeros.
std::optional<std::array<std::uint8_t, 16>> parse_v4(std::string_view s) {
  // Only the first four bytes are filled; the rest stay zero, so both families share one 16-byte
  // form.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t field = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && is_ascii_digit(s[i]) && i - start < 3) value = value * 10 + static_cast<unsigned>(s[i++] - '0');
    std::size_t len = i - start;
    // A lone `0` passes, `01` and `256` do not. The scan stops after three digits, so `1234` reads
    // as 123 and then fails below because `4` is not a dot.
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    bytes[field++] = static_cast<std::uint8_t>(value);
    if (field == 4) break;
    if (i >= s.size() || s[i] != '.') return std::nullopt;
    ++i;
  }
  // The loop ends at the fourth field without looking further, so trailing text such as the last
  // dot of `1.2.3.4.` is caught here.
  if (i != s.size()) return std::nullopt;
  return bytes;
}

// Colon-separated groups of one to four hexadecimal digits (an empty text is no groups).
std::optional<std::vector<std::uint16_t>> parse_groups(std::string_view s) {
  std::vector<std::uint16_t> groups;
  if (s.empty()) return groups;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && hex_value(s[i]) >= 0 && i - start < 4) value = value * 16 + static_cast<unsigned>(hex_value(s[i++]));
    // No digit where a group must start: this rejects a leading, trailing or doubled colon, as in
    // `:1`, `1:` and `1::2`.
    if (i == start) return std::nullopt;
    groups.push_back(static_cast<std::uint16_t>(value));
    if (i == s.size()) return groups;
    // A fifth digit in a group also ends up here, since the scan stops after four.
    if (s[i] != ':') return std::nullopt;
    ++i;
  }
}

// Eight groups, or fewer with one `::` standing for at least one zero group.
std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view s) {
  std::vector<std::uint16_t> groups;
  // Only the first `::` is split off. A second one stays in the tail, where `parse_groups` rejects
  // its empty group.
  std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    auto all = parse_groups(s);
    if (!all || all->size() != 8) return std::nullopt;
    groups = std::move(*all);
  } else {
    auto head = parse_groups(s.substr(0, gap));
    auto tail = parse_groups(s.substr(gap + 2));
    // At most seven written groups, so that the gap stands for at least one.
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    groups = std::move(*head);
    // Zeros fill the gap up to where the tail begins: for `1::2` the head grows from one group to
    // seven, and the tail makes eight.
    groups.resize(8 - tail->size(), 0);
    groups.insert(groups.end(), tail->begin(), tail->end());
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t g = 0; g < 8; ++g) {
    // High byte first, the order `print_v6` reads them back in.
    bytes[2 * g] = static_cast<std::uint8_t>(groups[g] >> 8);
    bytes[2 * g + 1] = static_cast<std::uint8_t>(groups[g] & 0xff);
  }
  return bytes;
}

struct Address {
  Family family;
  std::array<std::uint8_t, 16> bytes;
};

// The order of the two attempts cannot change the result: IPv4 text needs dots, which
// `parse_groups` rejects.
std::optional<Address> parse_address(std::string_view s) {
  if (auto v4 = parse_v4(s)) return Address{Family::V4, *v4};
  if (auto v6 = parse_v6(s)) return Address{Family::V6, *v6};
  return std::nullopt;
}

// Reads four bytes from `four`, so the caller must point at that many.
void dotted(std::string& out, const std::uint8_t* four) {
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string(four[i]);
  }
}

void hex_group(std::string& out, unsigned group) {
  static constexpr char digits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = (group >> shift) & 0xf;
    // Leading zeros are skipped, but the last digit is always written: 0x00a0 gives `a0` and 0
    // gives `0`.
    if (d || started || shift == 0) {
      out += digits[d];
      started = true;
    }
  }
}

void print_v6(std::string& out, const std::array<std::uint8_t, 16>& b) {
  bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xff &&
                b[11] == 0xff;
  if (mapped) {
    out += "::ffff:";
    dotted(out, b.data() + 12);
    return;
  }
  unsigned groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = (unsigned{b[2 * g]} << 8) | b[2 * g + 1];
  // The first longest run of two or more zero groups becomes `::`.
  int best_start = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    // Strictly longer, so the first of equal runs is kept.
    if (g - start > best_len) best_start = start, best_len = g - start;
  }
  // A single zero group is printed as `0`. With -1 as the start, the loop below never meets the
  // run.
  if (best_len < 2) best_start = -1;
  for (int g = 0; g < 8; ++g) {
    if (g == best_start) {
      out += "::";
      // One less than the run, as the loop's own increment adds the last step.
      g += best_len - 1;
      continue;
    }
    // The group right after the run needs no colon, since `::` already ends in one:
    // 1:0:0:2:0:0:0:3 prints as `1:0:0:2::3`.
    if (g > 0 && g != best_start + best_len) out += ':';
    hex_group(out, groups[g]);
  }
}

}  // namespace

// The order of the checks decides which error a bad prefix gets, and later checks rely on earlier
// ones.
std::expected<std::uint8_t, std::string> parse_prefix(std::string_view s, std::uint8_t limit, std::size_t max_digits) {
  // This also bounds the sum below: with the two or three digits `from_str` allows, `value` cannot
  // overflow.
  if (s.size() > max_digits) return std::unexpected(kernel::fill_template(text::prefix_too_long, {std::to_string(s.size())}));
  if (!std::all_of(s.begin(), s.end(), is_ascii_digit)) return std::unexpected(kernel::fill_template(text::prefix_non_digit, {s}));
  // Empty text passes the digit check above, and must be stopped before `s[0]` is read.
  if (s.empty()) return std::unexpected(kernel::fill_template(text::prefix_integer, {s, text::empty_integer}));
  // Zero itself is valid, so it is accepted before the leading-zero check.
  if (s == "0") return std::uint8_t{0};
  if (s[0] == '0') return std::unexpected(kernel::fill_template(text::prefix_leading_zero, {s}));
  unsigned value = 0;
  for (char c : s) value = value * 10 + static_cast<unsigned>(c - '0');
  // With a limit of 128, `256` fails here as not fitting the type, while `200` fails below as
  // above the limit.
  if (value > 255) return std::unexpected(kernel::fill_template(text::prefix_integer, {s, text::integer_too_large}));
  if (value > limit) {
    return std::unexpected(
        kernel::fill_template(text::prefix_above_limit, {std::to_string(value), std::to_string(limit)}));
  }
  return static_cast<std::uint8_t>(value);
}

std::expected<IPAddr, std::string> IPAddr::from_str(std::string_view s) {
  if (s.size() > max_text_length) return std::unexpected(kernel::fill_template(text::too_long, {s}));
  // Runs before any parsing, so that these texts get their own message rather than the general
  // syntax error.
  if (std::count(s.begin(), s.end(), ':') >= 2 && std::count(s.begin(), s.end(), '.') >= 2) {
    return std::unexpected(kernel::fill_template(text::embedded_ipv4, {s}));
  }
  // Splits at the first slash; a second one falls into the prefix text, which `parse_prefix`
  // rejects.
  std::size_t slash = s.find('/');
  if (slash != std::string_view::npos) {
    std::string_view address_part = s.substr(0, slash);
    auto address = parse_address(address_part);
    if (!address) return std::unexpected(kernel::fill_template(text::bad_address_part, {address_part, text::invalid_syntax}));
    bool v4 = address->family == Family::V4;
    auto prefix = parse_prefix(s.substr(slash + 1), v4 ? 32 : 128, v4 ? 2 : 3);
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    return IPAddr(address->family, address->bytes, *prefix);
  }
  auto address = parse_address(s);
  if (!address) return std::unexpected(kernel::fill_template(text::bad_address, {s}));
  // Without a slash the prefix covers the whole address.
  return IPAddr(address->family, address->bytes, address->family == Family::V4 ? 32 : 128);
}

std::string IPAddr::to_string() const {
  std::string out;
  if (family_ == Family::V4) {
    dotted(out, bytes_.data());
  } else {
    print_v6(out, bytes_);
  }
  out += '/';
  out += std::to_string(prefix_);
  return out;
}

}  // namespace orvane_policy_core::extensions::ipaddr
