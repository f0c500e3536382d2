#include "module/pipeline.h"

namespace vestrin_py_native::pipeline {

namespace {

// The lowering driver has not landed in this tree yet; every call that needs it says so.
Failure unavailable() { return {Raise::RuntimeError, "lowering is not available in this build"}; }

}  // namespace

struct Session::State {};

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
Session::~Session() = default;

Result<std::string> lower_to_orvane(const Sources&) { return std::unexpected(unavailable()); }
Result<std::string> orvane_schema(const Sources&) { return std::unexpected(unavailable()); }
Result<ValidationReport> validate_policy(const Sources&) { return std::unexpected(unavailable()); }
Result<std::string> replay(const Sources&, std::string_view) { return std::unexpected(unavailable()); }
Result<std::string> authorize_request(const Sources&, const RequestTexts&) { return std::unexpected(unavailable()); }
Result<std::unique_ptr<Session>> Session::open(const Sources&) { return std::unexpected(unavailable()); }
Result<std::string> Session::authorize(const RequestTexts&) { return std::unexpected(unavailable()); }

}  // namespace vestrin_py_native::pipeline
