"""A tour of the native module: what it can do today, on a small example."""

from vestrin import _vestrin_native as native


def main():
    print("native module available:", native.native_available())


if __name__ == "__main__":
    main()
