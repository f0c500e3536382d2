"""Builds the `vestrin` package with its native module by driving CMake (offline, no downloads)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[], py_limited_api=True)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVESTRIN_BUILD_TESTS=OFF", "-DVESTRIN_BUILD_BENCHMARKS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        jobs = str(os.cpu_count() or 2)
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "_vestrin_native", "-j", jobs])
        built = build_dir / "vestrin-py" / "vestrin" / "_vestrin_native.abi3.so"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="vestrin",
    version="0.1.0",
    description="Authorization rules with temporal conditions, enforced natively",
    packages=["vestrin"],
    package_dir={"": "vestrin-py"},
    ext_modules=[CMakeExtension("vestrin._vestrin_native")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.10",
    options={"bdist_wheel": {"py_limited_api": "cp310"}},
)
