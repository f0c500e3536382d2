#pragma once
// The argument lists of the module's callables, read from positional and keyword arguments.
// Missing or surplus arguments raise Python's own `TypeError`; an argument of the wrong type
// raises `TypeError` naming the parameter. On failure the result is empty and the error is set.
#include <Python.h>

#include <optional>
#include <string_view>
#include <utility>

#include "module/pipeline.h"

namespace vestrin_py_native::module_args {

// (policy_source, policy_schema_source, event_schema_source=None)
std::optional<pipeline::Sources> read_sources(const char* function, PyObject* args, PyObject* kwargs);
// (policy_source, policy_schema_source, trace_source, event_schema_source=None)
std::optional<std::pair<pipeline::Sources, std::string_view>> read_replay(PyObject* args, PyObject* kwargs);
// (policy_source, policy_schema_source, action, principal, resource, input_json, event_schema_source=None)
std::optional<std::pair<pipeline::Sources, pipeline::RequestTexts>> read_one_request(PyObject* args,
                                                                                     PyObject* kwargs);
// (action, principal, resource, input_json)
std::optional<pipeline::RequestTexts> read_request(const char* function, PyObject* args, PyObject* kwargs);
// The same from a fast call (the arguments in an array, keyword names in a tuple after them): the
// common call, four positional arguments, is read straight from the array; any other form is
// packed and read by `read_request`, so its errors are exactly the parser's.
std::optional<pipeline::RequestTexts> read_request(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                                   PyObject* kwnames);

}  // namespace vestrin_py_native::module_args
