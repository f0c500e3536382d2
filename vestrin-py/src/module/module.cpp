// The `_vestrin_native` extension module: the Python face of the Vestrin pipeline. Members are
// added in a fixed order: the class `NativeAuthorizer`, then the six functions. Each function's
// documentation text is its signature line, marked so that `inspect.signature` reads it.
//
// Module-level functions keep nothing between calls: each one lowers its texts afresh.
#include <Python.h>

#include "module/boundary.h"
#include "module/module_args.h"
#include "module/native_authorizer.h"
#include "module/own_stack.h"
#include "module/pipeline.h"

namespace vestrin_py_native {
namespace {

using boundary::guarded;
using boundary::raise;

PyObject* text_result(const pipeline::Result<std::string>& result) {
  if (!result) return raise(result.error());
  return boundary::to_str(*result);
}

PyObject* native_available(PyObject*, PyObject*) { Py_RETURN_TRUE; }

PyObject* lower_to_orvane(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto sources = module_args::read_sources("lower_to_orvane", args, kwargs);
    if (!sources) return nullptr;
    return text_result(own_stack::run([&] { return pipeline::lower_to_orvane(*sources); }));
  });
}

PyObject* orvane_schema(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto sources = module_args::read_sources("orvane_schema", args, kwargs);
    if (!sources) return nullptr;
    return text_result(own_stack::run([&] { return pipeline::orvane_schema(*sources); }));
  });
}

// {"passed": bool, "errors": [str], "warnings": [str]}, keys in that order.
PyObject* report_dict(const pipeline::ValidationReport& report) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  PyObject* errors = boundary::to_list(report.errors);
  PyObject* warnings = errors == nullptr ? nullptr : boundary::to_list(report.warnings);
  const bool ok = warnings != nullptr && PyDict_SetItemString(dict, "passed", report.passed ? Py_True : Py_False) == 0 &&
                  PyDict_SetItemString(dict, "errors", errors) == 0 &&
                  PyDict_SetItemString(dict, "warnings", warnings) == 0;
  Py_XDECREF(errors);
  Py_XDECREF(warnings);
  if (!ok) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

PyObject* validate_policy(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto sources = module_args::read_sources("validate_policy", args, kwargs);
    if (!sources) return nullptr;
    auto report = own_stack::run([&] { return pipeline::validate_policy(*sources); });
    if (!report) return raise(report.error());
    return report_dict(*report);
  });
}

PyObject* replay(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto read = module_args::read_replay(args, kwargs);
    if (!read) return nullptr;
    return text_result(own_stack::run([&] { return pipeline::replay(read->first, read->second); }));
  });
}

PyObject* authorize_request(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto read = module_args::read_one_request(args, kwargs);
    if (!read) return nullptr;
    return text_result(own_stack::run([&] { return pipeline::authorize_request(read->first, read->second); }));
  });
}

template <class F>
PyCFunction with_keywords(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef module_functions[] = {
    {"native_available", native_available, METH_NOARGS, "native_available()\n--\n\n"},
    {"lower_to_orvane", with_keywords(lower_to_orvane), METH_VARARGS | METH_KEYWORDS,
     "lower_to_orvane(policy_source, policy_schema_source, event_schema_source=None)\n--\n\n"},
    {"orvane_schema", with_keywords(orvane_schema), METH_VARARGS | METH_KEYWORDS,
     "orvane_schema(policy_source, policy_schema_source, event_schema_source=None)\n--\n\n"},
    {"validate_policy", with_keywords(validate_policy), METH_VARARGS | METH_KEYWORDS,
     "validate_policy(policy_source, policy_schema_source, event_schema_source=None)\n--\n\n"},
    {"replay", with_keywords(replay), METH_VARARGS | METH_KEYWORDS,
     "replay(policy_source, policy_schema_source, trace_source, event_schema_source=None)\n--\n\n"},
    {"authorize_request", with_keywords(authorize_request), METH_VARARGS | METH_KEYWORDS,
     "authorize_request(policy_source, policy_schema_source, action, principal, resource, input_json, "
     "event_schema_source=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_vestrin_native",
    "",
    0,
    nullptr,  // functions are added after the class, so the class comes first
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* make_module() {
  PyObject* module = PyModule_Create(&module_def);
  if (module == nullptr) return nullptr;
  PyObject* type = native_authorizer::make_type();
  const bool ok = type != nullptr && PyModule_AddObjectRef(module, "NativeAuthorizer", type) == 0 &&
                  PyModule_AddFunctions(module, module_functions) == 0;
  Py_XDECREF(type);
  if (!ok) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace
}  // namespace vestrin_py_native

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vestrin_native() {
  return vestrin_py_native::boundary::guarded([] { return vestrin_py_native::make_module(); });
}
