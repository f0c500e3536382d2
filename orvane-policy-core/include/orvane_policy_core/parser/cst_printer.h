#pragma once
// Prints concrete syntax trees back as policy text: messages quote tree fragments this way, and
// identifiers take their text from it. The output follows the tree, not the source characters:
// comments and line breaks are gone, infix operators get one space on each side, parentheses
// appear only where the source had them, strings keep their escapes as written.
//
// The printer works from an explicit stack, so a tree of any depth prints without deep
// recursion; it has no failure of its own, only the sink's.
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "orvane_policy_core/parser/cst.h"

namespace orvane_policy_core::parser::cst {

// Receives the printed text piece by piece; returning false stops the printing, and the printer
// then reports that failure.
class TextSink {
 public:
  virtual bool write(std::string_view text) = 0;

 protected:
  ~TextSink() = default;
};

// The tree values that print themselves.
using Printable =
    std::variant<const Expr*, const Or*, const And*, const Relation*, const RelOp*, const Add*,
                 const AddOp*, const Mult*, const MultOp*, const Unary*, const NegOp*,
                 const Member*, const MemAccess*, const Primary*, const RecInit*, const RefInit*,
                 const Name*, const Ref*, const Literal*, const Str*, const Slot*, const Ident*,
                 const VariableDef*>;

template <class T>
concept PrintableTree = std::is_constructible_v<Printable, const T*>;

// A node seen through its optional value: prints "[error]" when the value is absent.
template <class T>
struct View {
  const Node<T>& node;
};

template <class T>
View<T> view(const Node<T>& node) {
  return View<T>{node};
}

// Writes one value; false when the sink failed.
bool print_value(TextSink& sink, Printable value);

// Writes what an absent node prints; false when the sink failed.
bool print_absent(TextSink& sink);

template <PrintableTree T>
bool print(TextSink& sink, const T& value) {
  return print_value(sink, Printable(&value));
}

template <PrintableTree T>
bool print(TextSink& sink, View<T> value) {
  return value.node.node ? print_value(sink, Printable(&*value.node.node)) : print_absent(sink);
}

// Appends to a string; never fails.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool write(std::string_view text) override {
    out_.append(text);
    return true;
  }

 private:
  std::string& out_;
};

// Writes to a stream; fails once the stream has failed.
class StreamSink final : public TextSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  bool write(std::string_view text) override {
    out_ << text;
    return static_cast<bool>(out_);
  }

 private:
  std::ostream& out_;
};

template <class T>
  requires PrintableTree<T>
std::string to_text(const T& value) {
  std::string out;
  StringSink sink(out);
  print(sink, value);
  return out;
}

template <class T>
  requires PrintableTree<T>
std::string to_text(View<T> value) {
  std::string out;
  StringSink sink(out);
  print(sink, value);
  return out;
}

template <PrintableTree T>
std::ostream& operator<<(std::ostream& out, const T& value) {
  StreamSink sink(out);
  print(sink, value);
  return out;
}

template <PrintableTree T>
std::ostream& operator<<(std::ostream& out, View<T> value) {
  StreamSink sink(out);
  print(sink, value);
  return out;
}

}  // namespace orvane_policy_core::parser::cst
