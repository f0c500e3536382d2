#include "module/boundary.h"

namespace vestrin_py_native::boundary {

namespace {

// "{function}() argument '{parameter}' must be {expected}, not {type name}".
void wrong_type(PyObject* arg, const char* function, const char* parameter, const char* expected) {
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(arg)), "__name__");
  if (name == nullptr) return;
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %U", function, parameter, expected, name);
  Py_DECREF(name);
}

}  // namespace

PyObject* raise(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return nullptr;  // the decoding error (memory) stays set
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

PyObject* raise(const pipeline::Failure& failure) {
  switch (failure.kind) {
    case pipeline::Raise::ValueError:
      return raise(PyExc_ValueError, failure.message);
    case pipeline::Raise::RuntimeError:
      break;
  }
  return raise(PyExc_RuntimeError, failure.message);
}

std::optional<std::string_view> text_arg(PyObject* arg, const char* function, const char* parameter) {
  if (!PyUnicode_Check(arg)) {
    wrong_type(arg, function, parameter, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
  if (data == nullptr) return std::nullopt;  // a lone surrogate: UnicodeEncodeError is set
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<std::optional<std::string_view>> optional_text_arg(PyObject* arg, const char* function,
                                                                 const char* parameter) {
  if (arg == nullptr || arg == Py_None) return std::optional<std::string_view>();
  if (!PyUnicode_Check(arg)) {
    wrong_type(arg, function, parameter, "str or None");
    return std::nullopt;
  }
  auto text = text_arg(arg, function, parameter);
  if (!text) return std::nullopt;
  return std::optional<std::string_view>(*text);
}

PyObject* to_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* to_list(const std::vector<std::string>& texts) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(texts.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyObject* item = to_str(texts[i]);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);  // steals the item
  }
  return list;
}

}  // namespace vestrin_py_native::boundary
