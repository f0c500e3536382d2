"""Vestrin: authorization rules with temporal conditions, enforced natively."""

from vestrin import _vestrin_native  # noqa: F401

__all__ = ["_vestrin_native"]
