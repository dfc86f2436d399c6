"""pip install --no-build-isolation ./python: the module built by the
project's CMake (the python preset's settings), nothing downloaded.

The native half is the CMake target ombrix_python, which links the same
static libraries as the program; this script configures the tree one level
up, builds that target and puts it into the package.
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
TREE = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        jobs = os.environ.get("OMBRIX_BUILD_JOBS", "3")
        # OMBRIX_CMAKE_BUILD_DIR: a tree already configured with OMBRIX_PYTHON
        # (the python preset's, as CI has it), whose module is taken as built.
        given = os.environ.get("OMBRIX_CMAKE_BUILD_DIR")
        if given:
            build = pathlib.Path(given).resolve()
        else:
            build = pathlib.Path(self.build_temp).resolve() / "cmake"
            build.mkdir(parents=True, exist_ok=True)
            subprocess.run(["cmake", "-S", str(TREE), "-B", str(build), "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                            "-DOMBRIX_PYTHON=ON", "-DOMBRIX_BUILD_TESTS=OFF",
                            f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "ombrix_python", "-j", jobs], check=True)
        built = next((build / "python" / "ombrix").glob("_ombrix*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="ombrix",
    version="0.1.0",
    description="Stochastic daily rainfall series: the Ombrix library from Python",
    packages=["ombrix"],
    ext_modules=[CMakeExtension("ombrix._ombrix")],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    extras_require={"xarray": ["xarray", "cftime"], "pandas": ["pandas"]},
    python_requires=">=3.9",
    zip_safe=False,
)
