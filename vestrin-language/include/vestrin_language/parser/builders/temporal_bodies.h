#pragma once
// The temporal texts inside a Vestrin source: the body of a `def temporal` definition, handed to
// the temporal parser on its own (spans inside count from the body's first byte).
#include <string_view>

#include "vestrin_language/ast/ast.h"
#include "vestrin_language/parser/builders/helpers.h"

namespace vestrin_language::parser {

// A `def temporal` body: a condition or an aggregate. `body_span` locates the failure in the
// whole text ("in `def temporal` body: ..." at the body).
BuildResult<ast::MacroBody> temporal_macro_body(std::string_view body, Span body_span);

}  // namespace vestrin_language::parser
