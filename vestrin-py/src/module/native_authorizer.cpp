#include "module/native_authorizer.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "module/boundary.h"
#include "module/module_args.h"
#include "module/own_stack.h"
#include "module/pipeline.h"

namespace vestrin_py_native::native_authorizer {

namespace {

using boundary::guarded;
using boundary::raise;

// The three answers an authorizer gives, as the `str` objects every call returns, made once.
constexpr std::string_view answer_texts[] = {"Allow", "Deny", "NoDecision"};
constexpr std::size_t answer_count = std::size(answer_texts);

struct AuthorizerObject {
  PyObject_HEAD
  pipeline::Session* inner;
  PyObject* answers[answer_count];
  std::uint64_t thread;  // the creating thread's Python state, by its never-reused id
  bool busy;             // inside a method call
};

AuthorizerObject* as_authorizer(PyObject* self) { return reinterpret_cast<AuthorizerObject*>(self); }

// The calling thread, as the interpreter numbers its thread states: unlike the OS thread
// identifier, which a thread started after another ended may get again, a number is never
// given twice, so an instance made on a thread that has ended is refused everywhere.
std::uint64_t calling_thread() { return PyThreadState_GetID(PyThreadState_Get()); }

PyObject* authorizer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto sources = module_args::read_sources("NativeAuthorizer", args, kwargs);
    if (!sources) return nullptr;
    auto session = own_stack::run([&] { return pipeline::Session::open(*sources); });
    if (!session) return raise(session.error());
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) {
      // The allocator's error stands; a session that cannot be dropped on the module's stack is kept.
      (void)own_stack::release(std::move(*session));
      return nullptr;
    }
    AuthorizerObject* object = as_authorizer(self);
    object->inner = session->release();
    object->thread = calling_thread();
    object->busy = false;
    for (std::size_t i = 0; i < answer_count; ++i) {
      object->answers[i] = boundary::to_str(answer_texts[i]);
      if (object->answers[i] == nullptr) {
        Py_DECREF(self);  // the memory error stands; the instance drops what it holds
        return nullptr;
      }
    }
    return self;
  });
}

void authorizer_dealloc(PyObject* self) {
  AuthorizerObject* object = as_authorizer(self);
  for (PyObject*& answer : object->answers) Py_CLEAR(answer);
  if (object->thread != calling_thread()) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_SetString(PyExc_RuntimeError,
                    "NativeAuthorizer is bound to the thread that created it, but is being released on another "
                    "thread");
    // Named by its type: the instance itself is already being destroyed.
    PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    PyErr_Restore(type, value, traceback);
  }
  // Freed on the module's stack, where it was built: a deep schema takes as much stack to drop.
  if (!own_stack::release(std::unique_ptr<pipeline::Session>(std::exchange(object->inner, nullptr)))) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NoMemory();
    PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    PyErr_Restore(type, value, traceback);
  }
  PyTypeObject* type = Py_TYPE(self);
  auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_object(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// Clears the busy mark however the call ends.
struct Exclusive {
  explicit Exclusive(AuthorizerObject* o) : object(o) { object->busy = true; }
  ~Exclusive() { object->busy = false; }
  AuthorizerObject* object;
};

// A fast call: no argument tuple is made for the common, positional call.
PyObject* authorize_request(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    AuthorizerObject* object = as_authorizer(self);
    if (object->thread != calling_thread()) {
      return raise(PyExc_RuntimeError,
                   "NativeAuthorizer is bound to the thread that created it and cannot be used from another thread");
    }
    if (object->busy) return raise(PyExc_RuntimeError, "NativeAuthorizer is already in a call");
    auto request = module_args::read_request("authorize_request", args, nargs, kwnames);
    if (!request) return nullptr;
    Exclusive exclusive(object);
    auto decision = own_stack::run([&] { return object->inner->authorize(*request); });
    if (!decision) return raise(decision.error());
    for (std::size_t i = 0; i < answer_count; ++i) {
      if (*decision == answer_texts[i]) return Py_NewRef(object->answers[i]);
    }
    return boundary::to_str(*decision);
  });
}

PyMethodDef methods[] = {
    {"authorize_request", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(authorize_request)),
     METH_FASTCALL | METH_KEYWORDS, "authorize_request($self, action, principal, resource, input_json)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The signature line marked as such, so `inspect.signature` reads it.
char class_doc[] = "NativeAuthorizer(policy_source, policy_schema_source, event_schema_source=None)\n--\n\n";

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(authorizer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(authorizer_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_doc, class_doc},
    {0, nullptr},
};

PyType_Spec spec = {
    "vestrin._vestrin_native.NativeAuthorizer",
    sizeof(AuthorizerObject),
    0,
    Py_TPFLAGS_DEFAULT,
    slots,
};

}  // namespace

PyObject* make_type() { return PyType_FromSpec(&spec); }

}  // namespace vestrin_py_native::native_authorizer
