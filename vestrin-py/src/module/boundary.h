#pragma once
// The edge between Python and C++: argument reading, result conversion, and the guard every entry
// point runs its body in, so no C++ exception ever reaches the interpreter.
//
// Internal errors raise `RuntimeError` ("internal error: ..."), memory exhaustion `MemoryError`;
// an argument that is not a `str` (or `None` where allowed) raises `TypeError` naming the
// parameter. The global interpreter lock is held throughout: nothing here releases it.
#include <Python.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/own_stack.h"
#include "module/pipeline.h"

namespace vestrin_py_native::boundary {

// Sets the Python error `type` with `message` (invalid UTF-8 replaced); returns nullptr.
PyObject* raise(PyObject* type, std::string_view message);
PyObject* raise(const pipeline::Failure& failure);

// The UTF-8 text of a `str` argument, valid while the argument lives; nothing (with `TypeError`
// set) for anything else.
std::optional<std::string_view> text_arg(PyObject* arg, const char* function, const char* parameter);
// As `text_arg`, but `None` (or an omitted argument, nullptr) reads as an absent text.
std::optional<std::optional<std::string_view>> optional_text_arg(PyObject* arg, const char* function,
                                                                 const char* parameter);

// New references; nullptr with the Python error set when the object cannot be made.
PyObject* to_str(std::string_view text);
PyObject* to_list(const std::vector<std::string>& texts);

// Runs `body` (returning a new reference or nullptr with the error set), turning every C++
// exception into a Python one. The thread is readied first, so that an exception can be thrown
// and caught on it even once memory runs out; without the memory for that, `MemoryError`.
template <class Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
  if (!own_stack::prepare_thread()) {
    PyErr_NoMemory();
    return {};
  }
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise(PyExc_RuntimeError, std::string("internal error: ") + e.what());
  } catch (...) {
    raise(PyExc_RuntimeError, "internal error: unknown exception");
  }
  return {};
}

}  // namespace vestrin_py_native::boundary
