import pytest

from vestrin import _vestrin_native as native


def test_native_available_returns_true():
    assert native.native_available() is True


def test_native_available_takes_no_arguments():
    with pytest.raises(TypeError):
        native.native_available(1)


def test_native_available_documents_its_signature():
    assert native.native_available.__doc__ == "native_available()"


def test_module_docstring_is_empty():
    assert native.__doc__ == ""


def test_module_is_built_for_the_stable_abi():
    assert native.__file__.endswith(".abi3.so")
