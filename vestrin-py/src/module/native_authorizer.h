#pragma once
// The `NativeAuthorizer` class: one authorizer kept for the life of the Python object, with the
// history it accumulates.
//
// An instance is bound to the thread that created it (by the interpreter's number for the
// thread's state, which is never given twice): a method call from another thread raises
// `RuntimeError`, and so does a call that arrives while the instance is still inside one (it is
// taken exclusively for each call). Releasing an instance on another thread is reported as an
// unraisable `RuntimeError`; the authorizer is freed all the same, since it holds nothing tied to
// a thread.
#include <Python.h>

namespace vestrin_py_native::native_authorizer {

// A new reference to a new type object (a heap type); nullptr with the Python error set.
PyObject* make_type();

}  // namespace vestrin_py_native::native_authorizer
