/*
 * Supplies one constant policy text that benchmarks feed to the parser, so their rates refer to
 * the same source. The grammar benchmark parses it as it stands, or repeated end to end for larger
 * inputs, and stops with an error if the text does not parse. The scaling benchmark cuts it in two
 * at the Accounts heading, keeps the macro definitions once, and repeats the policies until a
 * target size is reached. The text therefore has to satisfy the grammar and also keep the markers
 * which that cutting searches for.
 */
#pragma once
// A policy file of the kind a payments service keeps: macro definitions, annotated policies with
// every scope form, conditions over context and attributes, and temporal blocks.
#include <string_view>

namespace vestrin_language::parser::bench {

// Edits here must keep what scaled_corpus searches for: the "// --- Accounts" heading after the
// last definition, the big_spender definition ending in "};" and a newline, and the exact
// sum_within, count_distinct_within and bind calls it rewrites. A failed search yields npos, and
// the substr, erase or replace given it as a position throws. Each policy also needs its own
// @id("...") form, since the copy number goes in before the closing quote: "accounts-close"
// becomes "accounts-close-0" in the first copy. The raw string's vestrin delimiter lets quotes
// stand unescaped, and the text ends only at the matching delimiter.
inline constexpr std::string_view payments_policies = R"vestrin(// Payments service policies.
// Owners: risk team. Reviewed quarterly.

def orvane is_weekday(?day) {
  ?day != "sat" && ?day != "sun"
};

def orvane within_limit(?amount, ?limit) {
  ?amount >= 0 && ?amount <= ?limit
};

def orvane same_region(?a, ?b) {
  ?a.region == ?b.region
};

def temporal recent_failures(?w) {
  count for ($t: Timepoint). where (formerly within ?w (Payments::Action::"login"::response { outcome: "failed" } && tp($t)))
};

def temporal big_spender(?limit) {
  (sum_within(context.input.amount, 1d, Payments::Action::"transfer"::request {}) > ?limit)
};

// --- Accounts -------------------------------------------------------------

@id("accounts-read-own")
@description("Customers read their own accounts")
permit (
  principal is Payments::Customer,
  action in [Payments::Action::"readAccount", Payments::Action::"listAccounts"],
  resource is Payments::Account
)
when { resource.owner == principal }
unless { principal.suspended };

@id("accounts-read-joint")
permit (principal is Payments::Customer, action == Payments::Action::"readAccount", resource is Payments::Account)
when { resource has jointOwners && resource.jointOwners.contains(principal) };

@id("accounts-support-read")
permit (
  principal in Payments::Group::"support",
  action == Payments::Action::"readAccount",
  resource
)
when {
  context.input.ticket like "SUP-*" &&
  context.input.reason != "" &&
  is_weekday(context.input.day)
};

@id("accounts-close")
permit (principal is Payments::Customer, action == Payments::Action::"closeAccount", resource is Payments::Account)
when { resource.owner == principal && resource.balance == 0 }
unless temporal { formerly within 1d Payments::Action::"closeAccount"::request { account: context.input.account } };

@id("accounts-freeze")
forbid (principal, action, resource is Payments::Account)
when { resource.frozen }
unless { action == Payments::Action::"readAccount" || action == Payments::Action::"unfreeze" };

// --- Transfers ------------------------------------------------------------

@id("transfer-basic")
permit (
  principal is Payments::Customer,
  action == Payments::Action::"transfer",
  resource is Payments::Account
)
when {
  resource.owner == principal &&
  within_limit(context.input.amount, principal.dailyLimit) &&
  context.input.currency in ["EUR", "USD", "GBP"]
};

@id("transfer-large-needs-2fa")
forbid (principal, action == Payments::Action::"transfer", resource)
when { context.input.amount > 10000 }
unless { context.input.mfa == true && context.input.mfaAge < 300 };

@id("transfer-velocity")
forbid (principal, action == Payments::Action::"transfer", resource)
when temporal {
  count_within(1h, Payments::Action::"transfer"::request {}) >= 20
};

@id("transfer-daily-cap")
forbid (principal, action == Payments::Action::"transfer", resource)
when temporal {
  sum_within(context.input.amount, 1d, Payments::Action::"transfer"::request {}) > 50000
};

@id("transfer-after-lockout")
forbid (principal, action == Payments::Action::"transfer", resource)
when temporal {
  recent_failures(15m) >= 5
};

@id("transfer-new-payee")
forbid (principal, action == Payments::Action::"transfer", resource)
when {
  context.input.payeeAgeDays < 1 &&
  context.input.amount > 1000
}
unless temporal {
  formerly within 30d Payments::Action::"verifyPayee"::response { payee: context.input.payee, outcome: "ok" }
};

@id("transfer-distinct-payees")
forbid (principal, action == Payments::Action::"transfer", resource)
when temporal {
  count_distinct_within(context.input.payee, 1h, Payments::Action::"transfer"::request {}) > 8
};

@id("transfer-region")
forbid (principal, action == Payments::Action::"transfer", resource)
unless { same_region(principal, resource) || principal.tier == "private" };

@id("transfer-sanctions")
forbid (principal, action, resource)
when {
  context.input has counterparty &&
  context.input.counterparty.country in ["XA", "XB", "XC"]
};

// --- Cards ----------------------------------------------------------------

@id("card-activate")
permit (principal is Payments::Customer, action == Payments::Action::"activateCard", resource is Payments::Card in Payments::Wallet::"primary")
when { resource.holder == principal && resource.status == "issued" };

@id("card-spend")
permit (principal is Payments::Customer, action == Payments::Action::"spend", resource is Payments::Card)
when {
  resource.holder == principal &&
  resource.status == "active" &&
  context.input.amount * 1 <= resource.limit - context.input.spentToday &&
  (if context.input.online then resource.onlineEnabled else true)
};

@id("card-spend-abroad")
forbid (principal, action == Payments::Action::"spend", resource is Payments::Card)
when { context.input.country != principal.homeCountry }
unless { resource.travelNotice has context.input.country };

@id("card-spend-burst")
forbid (principal, action == Payments::Action::"spend", resource)
when temporal {
  count_within(5m, Payments::Action::"spend"::request { merchant: context.input.merchant }) > 3
};

@id("card-decline-streak")
forbid (principal, action == Payments::Action::"spend", resource)
when temporal {
  previous within 10m Payments::Action::"spend"::response { outcome: "declined" } &&
  count_within(10m, Payments::Action::"spend"::response { outcome: "declined" }) >= 3
};

@id("card-pin-change")
permit (principal is Payments::Customer, action == Payments::Action::"changePin", resource is Payments::Card)
when { resource.holder == principal }
unless temporal { formerly within 1h Payments::Action::"changePin"::request {} };

// --- Staff ----------------------------------------------------------------

@id("staff-admin")
permit (principal in Payments::Group::"admins", action, resource);

@id("staff-admin-break-glass")
forbid (principal in Payments::Group::"admins", action == Payments::Action::"deleteLedger", resource)
unless {
  context.input.breakGlass == true &&
  context.input.approvers.containsAll([Payments::Staff::"cfo", Payments::Staff::"cro"])
};

@id("staff-auditor")
permit (
  principal in Payments::Group::"auditors",
  action in [
    Payments::Action::"readAccount",
    Payments::Action::"readLedger",
    Payments::Action::"exportLedger",
  ],
  resource
)
when { context.input.auditPeriod.open };

@id("staff-export-rate")
forbid (principal in Payments::Group::"auditors", action == Payments::Action::"exportLedger", resource)
when temporal {
  count_within(1d, Payments::Action::"exportLedger"::request {}) > 10
};

@id("staff-hours")
forbid (principal is Payments::Staff, action, resource)
unless {
  context.input.hour >= 7 && context.input.hour < 20 ||
  principal.onCall
};

@id("staff-self-service")
forbid (principal is Payments::Staff, action, resource is Payments::Account)
when { resource.owner == principal };

// --- Limits and tiers -----------------------------------------------------

@id("tier-gold")
permit (principal is Payments::Customer, action == Payments::Action::"raiseLimit", resource)
when {
  principal.tier == "gold" &&
  context.input.newLimit <= principal.dailyLimit * 2 &&
  { amount: context.input.newLimit, tier: principal.tier }.amount > 0
};

@id("tier-silver")
permit (principal is Payments::Customer, action == Payments::Action::"raiseLimit", resource)
when { principal.tier == "silver" && context.input.newLimit <= principal.dailyLimit + 500 };

@id("tier-raise-once-a-week")
forbid (principal, action == Payments::Action::"raiseLimit", resource)
when temporal {
  formerly within 7d Payments::Action::"raiseLimit"::response { outcome: "ok" }
};

@id("tier-ip")
forbid (principal, action, resource)
when { context.input has ip && ip(context.input.ip).isInRange(ip("10.0.0.0/8")) == false && principal.tier == "internal" };

@id("tier-decimal")
permit (principal is Payments::Customer, action == Payments::Action::"convert", resource)
when { decimal(context.input.rate).lessThan(decimal("2.5000")) && !principal.suspended };

// --- Sessions -------------------------------------------------------------

@id("session-login")
permit (principal, action == Payments::Action::"login", resource == Payments::Service::"web");

@id("session-lockout")
forbid (principal, action == Payments::Action::"login", resource)
when temporal {
  count_within(30m, Payments::Action::"login"::response { outcome: "failed" }) >= 5
}
unless temporal {
  formerly within 30m Payments::Action::"resetPassword"::response { outcome: "ok" }
};

@id("session-since-reset")
forbid (principal, action == Payments::Action::"transfer", resource)
when temporal {
  !Payments::Action::"verifyDevice"::response { outcome: "ok" } since within 1d Payments::Action::"resetPassword"::response { outcome: "ok" }
};

@id("session-bind")
forbid (principal, action == Payments::Action::"transfer", resource)
when temporal {
  bind(?n, count_within(1h, Payments::Action::"login"::request {}), ?n > 10)
};

@id("session-device")
permit (principal is Payments::Customer, action == Payments::Action::"registerDevice", resource)
when {
  context.input.device.trusted ||
  (context.input.device.ageDays > 30 && context.input.device.os like "*secure*")
}
unless { context.input.device.jailbroken == true };

// --- Templates ------------------------------------------------------------

@id("template-delegate")
permit (principal == ?principal, action == Payments::Action::"readAccount", resource in ?resource);

@id("template-delegate-cards")
permit (principal == ?principal, action in [Payments::Action::"readCard", Payments::Action::"freezeCard"], resource is Payments::Card in ?resource)
when { context.input.delegation.active };

// --- Reports --------------------------------------------------------------

@id("report-monthly")
permit (principal in Payments::Group::"finance", action == Payments::Action::"runReport", resource is Payments::Report)
when {
  resource.kind == "monthly" &&
  context.input.month >= 1 && context.input.month <= 12 &&
  -context.input.offset < 3 &&
  [1, 2, 3].contains(context.input.quarter)
};

@id("report-heavy")
forbid (principal, action == Payments::Action::"runReport", resource is Payments::Report)
when { resource.rows > 1000000 }
unless { principal in Payments::Group::"dataTeam" };

@id("report-throttle")
forbid (principal, action == Payments::Action::"runReport", resource)
when temporal {
  count_within(1h, Payments::Action::"runReport"::request { kind: "adhoc" }) > 4 &&
  previous within 1m Payments::Action::"runReport"::request {}
};

// --- Miscellaneous -------------------------------------------------------

@id("misc-tags")
permit (principal, action == Payments::Action::"tag", resource)
when {
  resource.tags.containsAny(["pilot", "beta"]) &&
  context.input.tag != "" &&
  !(context.input.tag like "internal-*")
};

@id("misc-nested")
permit (principal, action == Payments::Action::"review", resource)
when {
  if resource.priority > 3
  then (principal.level >= 2 && (context.input.note != "" || resource.escalated))
  else principal.level >= 1
};

@id("misc-deny-all-suspended")
forbid (principal, action, resource)
when { principal has suspended && principal.suspended };
)vestrin";

}  // namespace vestrin_language::parser::bench
