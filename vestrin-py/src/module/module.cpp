// The `_vestrin_native` extension module: the Python face of the Vestrin pipeline.
#include <Python.h>

namespace vestrin_py_native {
namespace {

PyObject* native_available(PyObject*, PyObject*) { Py_RETURN_TRUE; }

PyMethodDef module_methods[] = {
    {"native_available", native_available, METH_NOARGS, "native_available()"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_vestrin_native",
    "",
    0,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vestrin_py_native

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vestrin_native() {
  return PyModule_Create(&vestrin_py_native::module_def);
}
