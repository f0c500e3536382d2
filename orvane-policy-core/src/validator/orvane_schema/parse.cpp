// The parse entry: the direct reader's leading run, then the driver over the schema grammar's
// tables, stopping at the first error, and the conversion of the driver's error into an owned
// `ParseError`.
#include "orvane_policy_core/validator/orvane_schema/parse.h"

#include "validator/orvane_schema/binding.h"
#include "validator/orvane_schema/automaton.h"
#include "validator/orvane_schema/direct_read.h"

namespace orvane_policy_core::validator::orvane_schema {

namespace lr = parser::lr;

namespace {

err::ParseError from_raw_parse_error(lr::DriverError<err::UserError> raw, std::string_view text,
                                     const parser::SourceText& src) {
  const auto token_text = [&](const lr::Token& t) { return std::string(text.substr(t.start, t.end - t.start)); };
  err::ParseError::Kind kind = std::visit(
      [&](auto&& e) -> err::ParseError::Kind {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, lr::LexError>) {
          return err::ParseError::InvalidToken{e.location};
        } else if constexpr (std::is_same_v<E, lr::UnrecognizedToken>) {
          return err::ParseError::UnexpectedToken{e.token.start, token_text(e.token), e.token.end, std::move(e.expected)};
        } else if constexpr (std::is_same_v<E, lr::UnrecognizedEof>) {
          return err::ParseError::UnexpectedEof{e.location, std::move(e.expected)};
        } else if constexpr (std::is_same_v<E, lr::ExtraToken>) {
          return err::ParseError::ExtraToken{e.token.start, token_text(e.token), e.token.end};
        } else if constexpr (std::is_same_v<E, err::UserError>) {
          return std::move(e);
        } else {
          return kernel::InternalError(std::move(e.message));
        }
      },
      std::move(raw));
  return err::ParseError(std::move(kind), src);
}

}  // namespace

namespace {

// The tables over the text from `from` (the start of an item, or the text's start).
std::expected<ast::Schema, err::ParseErrors> parse_from(std::string_view own, const parser::SourceText& src,
                                                        std::size_t from) {
  binding::Binding actions(own, src);
  SchemaTokens tokens(own, from);
  lr::Driver<binding::Binding, SchemaTokens> driver(schema_automaton(), actions, tokens,
                                                    lr::Recovery::StopAtFirstError);
  auto result = driver.run();
  if (!result) return std::unexpected(err::ParseErrors(from_raw_parse_error(std::move(result.error()), own, src)));
  auto* schema = std::get_if<ast::Schema>(&*result);
  if (!schema) {
    return std::unexpected(err::ParseErrors(
        err::ParseError(kernel::InternalError(std::string(lr::symbol_type_mismatch_message)), src)));
  }
  return std::move(*schema);
}

}  // namespace

std::expected<ast::Schema, err::ParseErrors> parse_by_tables(std::string_view text) {
  parser::SourceText src = parser::share_source(text);
  return parse_from(*src, src, 0);
}

namespace {

// The leading plain run and the tables' items after it; where the rest fails, the tables' read
// of the whole text (its error, or, should it pass, its items with an empty run).
struct RunAndRest {
  PlainRun run;
  ast::Schema rest;
};

std::expected<RunAndRest, err::ParseErrors> read_run_and_rest(const parser::SourceText& src) {
  // Slices and locations refer to the shared copy, which outlives the caller's text.
  const std::string_view own = *src;
  // The leading plain declarations directly, the rest through the tables. A schema is a
  // list of items, each read alone, so the rest read from an item's start gives the items the
  // whole text would. Where the rest fails, the whole text is read again by the tables, so an
  // error and its expected list are the ones met with every item before it on the stack.
  RunAndRest out{read_plain_declarations(own, src), {}};
  const bool none = read_nothing(out.run);
  if (none || out.run.rest != own.size()) {
    auto rest = parse_from(own, src, none ? 0 : out.run.rest);
    if (!rest && !none) {
      out.run = PlainRun{};
      rest = parse_from(own, src, 0);
    }
    if (!rest) return std::unexpected(std::move(rest.error()));
    out.rest = *std::move(rest);
  }
  return out;
}

}  // namespace

std::expected<ast::Schema, err::ParseErrors> parse_collect_errors(std::string_view text) {
  auto read = read_run_and_rest(parser::share_source(text));
  if (!read) return std::unexpected(std::move(read.error()));
  if (read_nothing(read->run)) return std::move(read->rest);
  ast::Schema items;
  append_as_items(std::move(read->run), items);
  for (auto& item : read->rest) items.push_back(std::move(item));
  return items;
}

std::expected<ast::Schema, err::ParseErrors> parse_for_conversion(std::string_view text) {
  auto read = read_run_and_rest(parser::share_source(text));
  if (!read) return std::unexpected(std::move(read.error()));
  if (read_nothing(read->run)) return std::move(read->rest);
  // The conversion merges the unnamed namespaces, the first one's list taken whole, and keeps
  // the named ones in their order: the run's blocks stay in their own list (a schema of many
  // blocks is not held twice), the run's declarations follow them as the first unnamed
  // namespace, then the tables' items.
  ast::Schema items = std::move(read->run.blocks);
  items.reserve(items.size() + 1 + read->rest.size());
  if (!read->run.decls.empty()) {
    items.push_back(ast::Annotated<ast::Namespace>{ast::Namespace{std::nullopt, std::move(read->run.decls), std::nullopt}, {}});
  }
  for (auto& item : read->rest) items.push_back(std::move(item));
  return items;
}

}  // namespace orvane_policy_core::validator::orvane_schema
