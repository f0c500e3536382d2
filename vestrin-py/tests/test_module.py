"""The module's shape: members, signatures, argument handling and the class's thread binding."""

import inspect
import threading

import pytest

from vestrin import _vestrin_native as native

SIGNATURES = {
    "native_available": "()",
    "lower_to_orvane": "(policy_source, policy_schema_source, event_schema_source=None)",
    "orvane_schema": "(policy_source, policy_schema_source, event_schema_source=None)",
    "validate_policy": "(policy_source, policy_schema_source, event_schema_source=None)",
    "replay": "(policy_source, policy_schema_source, trace_source, event_schema_source=None)",
    "authorize_request": "(policy_source, policy_schema_source, action, principal, resource, input_json, "
    "event_schema_source=None)",
}


def test_native_available_returns_true():
    assert native.native_available() is True


def test_native_available_takes_no_arguments():
    with pytest.raises(TypeError):
        native.native_available(1)


def test_module_docstring_is_empty():
    assert native.__doc__ == ""


def test_module_is_built_for_the_stable_abi():
    assert native.__file__.endswith(".abi3.so")


def test_members_come_in_published_order():
    public = [name for name in vars(native) if not name.startswith("__")]
    assert public == ["NativeAuthorizer", *SIGNATURES]


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_every_function_documents_its_signature(name):
    function = getattr(native, name)
    assert function.__text_signature__ == SIGNATURES[name]
    assert str(inspect.signature(function)) == SIGNATURES[name]


def test_class_and_method_signatures():
    assert str(inspect.signature(native.NativeAuthorizer)) == (
        "(policy_source, policy_schema_source, event_schema_source=None)"
    )
    assert native.NativeAuthorizer.__text_signature__ == (
        "(policy_source, policy_schema_source, event_schema_source=None)"
    )
    assert native.NativeAuthorizer.authorize_request.__text_signature__ == (
        "($self, action, principal, resource, input_json)"
    )
    parameters = list(inspect.signature(native.NativeAuthorizer.authorize_request).parameters)
    assert parameters == ["self", "action", "principal", "resource", "input_json"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: native.lower_to_orvane(1, ""), "argument 'policy_source' must be str, not int"),
        (lambda: native.orvane_schema("", b""), "argument 'policy_schema_source' must be str, not bytes"),
        (lambda: native.validate_policy("", "", 3), "argument 'event_schema_source' must be str or None, not int"),
        (lambda: native.replay("", "", None), "argument 'trace_source' must be str, not NoneType"),
        (lambda: native.authorize_request("", "", "a", "p", "r", {}), "argument 'input_json' must be str, not dict"),
        (lambda: native.NativeAuthorizer(None, ""), "argument 'policy_source' must be str, not NoneType"),
        (lambda: native.lower_to_orvane(""), "missing required argument 'policy_schema_source'"),
        (lambda: native.lower_to_orvane("", "", None, None), "at most 3 arguments"),
        (lambda: native.replay("", "", "", unknown=""), "'unknown' is an invalid keyword argument"),
    ],
)
def test_wrong_arguments_raise_type_error_naming_the_parameter(call, message):
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call()
