#!/usr/bin/env python3
"""Generates the Korvane contract from its one description, Korvane.idl.

usage: contractgen.py <file.idl> <output directory> <library version>

The library version is major.minor, the release's (CMakeLists.txt's
project version): the IDL leaves it to the build, so that the type library,
the registration and the version resource cannot disagree.

Reads the subset of MIDL syntax that Korvane.idl uses (idl_reading.py) and
writes:
  Korvane_TLB.h            the identifiers and interfaces for C++
  Korvane_TLB.cpp          the definitions of the identifiers
  TypeLibDescription.inc   the library as data for mktypelib (TypeLibModel.h)
                           (these three: cpp_outputs.py)
  ClassRegistration.h      the threading model of each class, for the
                           server's own registration (DllRegisterServer)
  Server.win32.wxs         the server's file and registry entries as WiX
  Server.win64.wxs         components, for the installers (one per bitness)
                           (these three: registration_outputs.py)
"""

import dataclasses
import pathlib
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from cpp_outputs import header, source, table  # noqa: E402
from idl_reading import IdlError, read_library  # noqa: E402
from registration_outputs import PLATFORMS, class_registration, wix_server  # noqa: E402


def main(argv):
    if len(argv) != 4 or not re.fullmatch(r'\d+\.\d+', argv[3]):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    idl_path, out_dir = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    version = tuple(int(part) for part in argv[3].split('.'))
    try:
        library = read_library(idl_path.read_text(encoding='ascii'))
    except IdlError as error:
        print(f'{idl_path}:{error.line}: error: {error}', file=sys.stderr)
        return 1
    if library.version != (0, 0):
        print(f'{idl_path}: error: the library names its version; the build gives it', file=sys.stderr)
        return 1
    library = dataclasses.replace(library, version=version)
    out_dir.mkdir(parents=True, exist_ok=True)
    outputs = {
        f'{library.name}_TLB.h': header(library, idl_path.name),
        f'{library.name}_TLB.cpp': source(library, idl_path.name),
        'TypeLibDescription.inc': table(library, idl_path.name),
        'ClassRegistration.h': class_registration(library, idl_path.name),
    }
    outputs.update({f'Server.{platform}.wxs': wix_server(library, platform, idl_path.name)
                    for platform in PLATFORMS})
    for name, text in outputs.items():
        (out_dir / name).write_text(text, encoding='ascii', newline='\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
