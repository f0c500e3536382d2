#include "module/module_args.h"

#include <string>

#include "module/boundary.h"

namespace vestrin_py_native::module_args {

namespace {

using boundary::optional_text_arg;
using boundary::text_arg;

// The parameter names as the argument parser wants them (a null-terminated list of `char*`).
template <std::size_t N>
char** keywords(const char* (&names)[N]) {
  return const_cast<char**>(names);
}

std::optional<pipeline::Sources> sources_from(const char* function, PyObject* policy, PyObject* schema,
                                              PyObject* events) {
  auto policy_text = text_arg(policy, function, "policy_source");
  if (!policy_text) return std::nullopt;
  auto schema_text = text_arg(schema, function, "policy_schema_source");
  if (!schema_text) return std::nullopt;
  auto event_text = optional_text_arg(events, function, "event_schema_source");
  if (!event_text) return std::nullopt;
  return pipeline::Sources{*policy_text, *schema_text, *event_text};
}

std::optional<pipeline::RequestTexts> request_from(const char* function, PyObject* action, PyObject* principal,
                                                   PyObject* resource, PyObject* input) {
  auto action_text = text_arg(action, function, "action");
  if (!action_text) return std::nullopt;
  auto principal_text = text_arg(principal, function, "principal");
  if (!principal_text) return std::nullopt;
  auto resource_text = text_arg(resource, function, "resource");
  if (!resource_text) return std::nullopt;
  auto input_text = text_arg(input, function, "input_json");
  if (!input_text) return std::nullopt;
  return pipeline::RequestTexts{*action_text, *principal_text, *resource_text, *input_text};
}

}  // namespace

std::optional<pipeline::Sources> read_sources(const char* function, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"policy_source", "policy_schema_source", "event_schema_source", nullptr};
  const std::string format = std::string("OO|O:") + function;
  PyObject *policy = nullptr, *schema = nullptr, *events = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords(names), &policy, &schema, &events)) {
    return std::nullopt;
  }
  return sources_from(function, policy, schema, events);
}

std::optional<std::pair<pipeline::Sources, std::string_view>> read_replay(PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"policy_source", "policy_schema_source", "trace_source", "event_schema_source",
                                nullptr};
  PyObject *policy = nullptr, *schema = nullptr, *trace = nullptr, *events = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|O:replay", keywords(names), &policy, &schema, &trace,
                                   &events)) {
    return std::nullopt;
  }
  auto sources = sources_from("replay", policy, schema, events);
  if (!sources) return std::nullopt;
  auto trace_text = text_arg(trace, "replay", "trace_source");
  if (!trace_text) return std::nullopt;
  return std::pair{*sources, *trace_text};
}

std::optional<std::pair<pipeline::Sources, pipeline::RequestTexts>> read_one_request(PyObject* args,
                                                                                     PyObject* kwargs) {
  static const char* names[] = {"policy_source", "policy_schema_source", "action", "principal", "resource",
                                "input_json", "event_schema_source", nullptr};
  PyObject *policy = nullptr, *schema = nullptr, *action = nullptr, *principal = nullptr, *resource = nullptr,
           *input = nullptr, *events = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO|O:authorize_request", keywords(names), &policy, &schema,
                                   &action, &principal, &resource, &input, &events)) {
    return std::nullopt;
  }
  auto sources = sources_from("authorize_request", policy, schema, events);
  if (!sources) return std::nullopt;
  auto request = request_from("authorize_request", action, principal, resource, input);
  if (!request) return std::nullopt;
  return std::pair{*sources, *request};
}

std::optional<pipeline::RequestTexts> read_request(const char* function, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"action", "principal", "resource", "input_json", nullptr};
  const std::string format = std::string("OOOO:") + function;
  PyObject *action = nullptr, *principal = nullptr, *resource = nullptr, *input = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords(names), &action, &principal, &resource,
                                   &input)) {
    return std::nullopt;
  }
  return request_from(function, action, principal, resource, input);
}

std::optional<pipeline::RequestTexts> read_request(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                                   PyObject* kwnames) {
  if (kwnames == nullptr && nargs == 4) return request_from(function, args[0], args[1], args[2], args[3]);
  PyObject* positional = PyTuple_New(nargs);
  if (positional == nullptr) return std::nullopt;
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SetItem(positional, i, args[i]);  // steals the reference
  }
  PyObject* keywords = nullptr;
  if (kwnames != nullptr) {
    keywords = PyDict_New();
    if (keywords == nullptr) {
      Py_DECREF(positional);
      return std::nullopt;
    }
    const Py_ssize_t count = PyTuple_Size(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
      if (PyDict_SetItem(keywords, PyTuple_GetItem(kwnames, i), args[nargs + i]) != 0) {
        Py_DECREF(positional);
        Py_DECREF(keywords);
        return std::nullopt;
      }
    }
  }
  auto read = read_request(function, positional, keywords);
  Py_DECREF(positional);
  Py_XDECREF(keywords);
  return read;
}

}  // namespace vestrin_py_native::module_args
