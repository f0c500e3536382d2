#pragma once
// What the module's Python functions run, free of Python: every call lowers the Vestrin source
// against the policy schema and the event schema (nothing is cached between calls) and then does
// its one job. Failures come back as the exception to raise and its message; the Python layer
// (module.cpp) only converts arguments and results.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrin_py_native::pipeline {

// The three texts every call lowers.
struct Sources {
  std::string_view policy;
  std::string_view policy_schema;
  std::optional<std::string_view> event_schema;  // absent: the built-in event schema
};

// The four texts of one request.
struct RequestTexts {
  std::string_view action;
  std::string_view principal;
  std::string_view resource;
  std::string_view input_json;
};

// Which Python exception a failure raises.
enum class Raise { RuntimeError, ValueError };
struct Failure {
  Raise kind;
  std::string message;
};
template <class T>
using Result = std::expected<T, Failure>;

struct ValidationReport {
  bool passed;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

Result<std::string> lower_to_orvane(const Sources& sources);
Result<std::string> orvane_schema(const Sources& sources);
Result<ValidationReport> validate_policy(const Sources& sources);
Result<std::string> replay(const Sources& sources, std::string_view trace);
// A fresh authorizer with an empty history decides the one request.
Result<std::string> authorize_request(const Sources& sources, const RequestTexts& request);

// An authorizer kept between calls, with the history it accumulates.
class Session {
 public:
  static Result<std::unique_ptr<Session>> open(const Sources& sources);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Records the request in the history, then decides it: "Allow", "Deny" or "NoDecision" (a
  // text that lives as long as the program).
  Result<std::string_view> authorize(const RequestTexts& request);

  struct State;

 private:
  explicit Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vestrin_py_native::pipeline
