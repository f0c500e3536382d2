// The built-in event schema text. Byte-exact: its length and layout are part of the behaviour
// (the comment line holds one em dash; every line ends with a line feed).
#include "vestrin_language/event_schema/ast.h"

namespace vestrin_language::event_schema {

const std::string_view DEFAULT_EVENT_SCHEMA =
    "// Pinned event schema (DEFAULT).\n"
    "//\n"
    "// request/response/error with a universal symmetric pin on callerPrincipal.\n"
    "// Every temporal predicate is automatically correlated to the current\n"
    "// request's principal \u2014 events from other principals are invisible.\n"
    "// This gives per-principal key-local semantics.\n"
    "\n"
    "decision event <A>::request {\n"
    "    ...inputs(A),\n"
    "    pin callerPrincipal: principalType(A) = principal,\n"
    "    callerResource:    resourceType(A),\n"
    "    requestId:         String,\n"
    "    sessionId:         String,\n"
    "}\n"
    "\n"
    "event <A>::response {\n"
    "    ...inputs(A),\n"
    "    ...outputs(A),\n"
    "    pin callerPrincipal: principalType(A) = principal,\n"
    "    callerResource:    resourceType(A),\n"
    "    requestId:         String,\n"
    "    sessionId:         String,\n"
    "}\n"
    "\n"
    "event <A>::error {\n"
    "    ...inputs(A),\n"
    "    pin callerPrincipal: principalType(A) = principal,\n"
    "    callerResource:    resourceType(A),\n"
    "    requestId:         String,\n"
    "    sessionId:         String,\n"
    "}\n";

}  // namespace vestrin_language::event_schema
