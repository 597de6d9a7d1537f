#!/usr/bin/env python3
"""Builds Korvane's release files from the Win32 and the Win64 build.

usage: package.py --build DIR --out DIR [--server PATH] [--components DIR] [--msi-only]

  --build     the build folder holding the trees win32/ and win64/
              (scripts/build makes them)
  --out       the folder for the files; emptied first
  --server    the server DLL inside each tree (default src/Korvane.dll)
  --components
              the folder inside each tree that holds the server's installer
              components, Server.<platform>.wxs (default: the contract's
              generated folder)
  --msi-only  only the two installers, without archive and checksums

The version is the one in the DLLs' version resource, so that the file
names, the installers' ProductVersion and the files they install agree.
Writes, for version V:
  Korvane-V-x64.msi   Win64 server and korvane.exe in Program Files, Win32
                      ones in Program Files (x86), per machine; the Win64
                      folder on the PATH, the C++ contract in its include folder
  Korvane-V-x86.msi   the Win32 server and korvane.exe in Program Files, per
                      machine, on 32-bit Windows only; that folder on the
                      PATH, the C++ contract in its include folder
  Korvane-V.zip       both DLLs and both korvane.exe, the C++ contract
                      (Korvane_TLB.h/.cpp), the examples, README.md, the
                      reference pages (docs/) and LICENSE
  SHA256SUMS          the SHA-256 of each file, as sha256sum writes it
The programs are shipped without their debugging information. The
installers need wixl and msibuild (Debian's wixl and msitools).

Signing (Authenticode, with osslsigncode) is set by the environment:
  KORVANE_SIGN_PKCS12         a PKCS#12 file (.pfx/.p12) with the code-signing
                              certificate, its private key and its chain
  KORVANE_SIGN_PASSWORD       that file's password (none when unset)
  KORVANE_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (optional):
                              the signatures then stay valid after the
                              certificate expires
With KORVANE_SIGN_PKCS12 set, both DLLs and both korvane.exe are signed
before they are packed, then both installers; the checksums are those of
the signed files. A certificate that cannot be read or opened with the
password fails the packaging. Without it the files are left unsigned, and
a line says so.
"""

import argparse
import dataclasses
import hashlib
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
PLATFORMS = {'win32': 'i686-w64-mingw32-strip', 'win64': 'x86_64-w64-mingw32-strip'}
# The command-line client inside each tree.
COMMAND_LINE = pathlib.PurePosixPath('tools/korvane/korvane.exe')
# The C++ contract, generated alike in both trees, and its folder in the
# installers and the archive.
DECLARATIONS = ('Korvane_TLB.h', 'Korvane_TLB.cpp')
GENERATED = pathlib.PurePosixPath('src/contract/generated')
INCLUDE = 'include'

# flavour: (wixl architecture, servers, the platform whose server writes the
# shared entries and whose folder goes on the PATH)
FLAVOURS = {'x64': ('x64', ('win64', 'win32'), 'win64'),
            'x86': ('x86', ('win32',), 'win32')}
FIXED_FILE_INFO_SIGNATURE = struct.pack('<I', 0xFEEF04BD)
PKCS12_VARIABLE = 'KORVANE_SIGN_PKCS12'
PASSWORD_VARIABLE = 'KORVANE_SIGN_PASSWORD'
TIMESTAMP_VARIABLE = 'KORVANE_SIGN_TIMESTAMP_URL'


class PackagingError(Exception):
    pass


@dataclasses.dataclass(frozen=True)
class Signer:
    """Signs files in place with Authenticode, with the certificate of a PKCS#12 file."""
    pkcs12: pathlib.Path
    password: str
    timestamp_url: str

    @classmethod
    def from_environment(cls, environment):
        """The signer the environment asks for, or None when it names no certificate."""
        pkcs12 = environment.get(PKCS12_VARIABLE)
        if not pkcs12:
            return None
        path = pathlib.Path(pkcs12).resolve()
        try:
            path.read_bytes()
        except OSError as error:
            raise PackagingError(f'{PKCS12_VARIABLE}: cannot read the certificate: {error}') from None
        return cls(path, environment.get(PASSWORD_VARIABLE, ''), environment.get(TIMESTAMP_VARIABLE, ''))

    def settings(self):
        password = (f'the password in {PASSWORD_VARIABLE}' if self.password
                    else f'no password ({PASSWORD_VARIABLE} is not set)')
        stamp = f'time-stamped by {self.timestamp_url}' if self.timestamp_url else 'not time-stamped'
        return f'the certificate in {self.pkcs12}, {password}, {stamp}'

    def sign(self, path):
        """Replaces the file (a PE file or an installer) with its signed copy. The
        password reaches osslsigncode through a file of its own, not its command line."""
        with tempfile.TemporaryDirectory() as folder:
            signed = pathlib.Path(folder) / path.name
            command = ['osslsigncode', 'sign', '-pkcs12', self.pkcs12, '-h', 'sha256', '-n', 'Korvane']
            if self.password:
                password_file = pathlib.Path(folder) / 'password'
                password_file.write_text(self.password)
                command += ['-readpass', password_file]
            if self.timestamp_url:
                command += ['-ts', self.timestamp_url]
            run(command + ['-in', path, '-out', signed], failure=f'cannot sign {path.name} with {self.settings()}')
            shutil.move(signed, path)


def file_version(dll):
    """major.minor.patch of a PE file's VS_FIXEDFILEINFO."""
    data = dll.read_bytes()
    at = data.find(FIXED_FILE_INFO_SIGNATURE)
    if at < 0:
        raise PackagingError(f'{dll} has no version resource')
    most, least = struct.unpack_from('<II', data, at + 8)
    return f'{most >> 16}.{most & 0xFFFF}.{least >> 16}'


def run(command, cwd=None, failure=None):
    """Runs a tool; a failure raises PackagingError with `failure` (by default
    the command line) and the tool's output."""
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise PackagingError(f'{failure or " ".join(map(str, command)) + " failed"}:\n{result.stdout}')


def stage_servers(build, server, components, stage, signer):
    """Copies each tree's DLL and korvane.exe, stripped and signed (given a
    signer), and its installer components into stage/<platform>/."""
    versions = {}
    for platform, strip in PLATFORMS.items():
        tree = build / platform
        programs = {'Korvane.dll': tree / server, 'korvane.exe': tree / COMMAND_LINE}
        for program in programs.values():
            if not program.is_file():
                raise PackagingError(f'{program} is missing: build first')
        versions[platform] = file_version(programs['Korvane.dll'])
        (stage / platform).mkdir()
        for name, program in programs.items():
            run([strip, '--strip-debug', '-o', stage / platform / name, program])
            if signer:
                signer.sign(stage / platform / name)
        shutil.copy(tree / components / f'Server.{platform}.wxs', stage)
    if len(set(versions.values())) != 1:
        raise PackagingError(f'the DLLs disagree on their version: {versions}')
    (stage / INCLUDE).mkdir()
    for name in DECLARATIONS:
        shutil.copy(build / 'win64' / GENERATED / name, stage / INCLUDE)
    return versions['win64']


def add_path_entry(msi, platform):
    """Puts the folder of a platform's korvane.exe on the system PATH for as
    long as the package is installed: the Environment table row that WiX
    writes for <Environment Action="set" Part="last" Permanent="no"
    System="yes">, which wixl does not know, in the component that installs
    that korvane.exe (Korvane.wxs), with the actions that apply it."""
    title = platform.capitalize()
    run(['msibuild', msi,
         '-q', 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, '
               '`Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)',
         '-q', 'INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) '
               f"VALUES ('KorvaneOnPath', '=-*PATH', '[~];[INSTALLDIR{platform[3:]}]', '{title}CommandLine')",
         '-q', "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)",
         '-q', "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"])


def build_msi(stage, flavour, version, target):
    arch, servers, shared = FLAVOURS[flavour]
    command = ['wixl', '-a', arch, '-D', f'Flavour={flavour}', '-D', f'Version={version}',
               '-D', f'SharedEntries={shared}', '-D', f'CppHeader={INCLUDE}/{DECLARATIONS[0]}',
               '-D', f'CppSource={INCLUDE}/{DECLARATIONS[1]}', '-o', target, ROOT / 'packaging' / 'Korvane.wxs']
    for platform in servers:
        # wixl takes only relative file sources: the programs are found from stage.
        title = platform.capitalize()
        command += ['-D', f'{title}Dll={platform}/Korvane.dll', '-D', f'{title}CommandLine={platform}/korvane.exe',
                    f'Server.{platform}.wxs']
    run(command, cwd=stage)
    add_path_entry(target, shared)


def build_zip(stage, version, target):
    folder = f'Korvane-{version}'
    files = {f'{folder}/{platform}/{name}': stage / platform / name
             for platform in PLATFORMS for name in ('Korvane.dll', 'korvane.exe')}
    files.update({f'{folder}/{INCLUDE}/{name}': stage / INCLUDE / name for name in DECLARATIONS})
    for source in sorted((ROOT / 'examples').rglob('*')):
        if source.is_file() and source.name != 'CMakeLists.txt':
            files[f'{folder}/examples/{source.relative_to(ROOT / "examples").as_posix()}'] = source
    files[f'{folder}/README.md'] = ROOT / 'README.md'
    # The README links to the reference pages.
    for source in sorted((ROOT / 'docs').glob('*.md')):
        files[f'{folder}/docs/{source.name}'] = source
    files[f'{folder}/LICENSE'] = ROOT / 'LICENSE'
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, source in files.items():
            archive.write(source, name)


def write_checksums(out):
    lines = [f'{hashlib.sha256(path.read_bytes()).hexdigest()}  {path.name}\n'
             for path in sorted(out.iterdir()) if path.name != 'SHA256SUMS']
    (out / 'SHA256SUMS').write_text(''.join(lines))


def package(build, out, server, components, msi_only, signer):
    """Writes the release files into out; a failure leaves no out folder, so
    that no unsigned or partial release remains."""
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    try:
        with tempfile.TemporaryDirectory() as folder:
            stage = pathlib.Path(folder)
            version = stage_servers(build, server, components, stage, signer)
            for flavour in FLAVOURS:
                installer = out / f'Korvane-{version}-{flavour}.msi'
                build_msi(stage, flavour, version, installer)
                if signer:
                    signer.sign(installer)
            if not msi_only:
                build_zip(stage, version, out / f'Korvane-{version}.zip')
                write_checksums(out)
    except PackagingError:
        shutil.rmtree(out)
        raise
    return version


def main(argv, environment=os.environ):
    """Runs package.py; the signing variables are read from `environment`."""
    parser = argparse.ArgumentParser(description='Builds the Korvane installers and archive.')
    parser.add_argument('--build', required=True, type=pathlib.Path)
    parser.add_argument('--out', required=True, type=pathlib.Path)
    parser.add_argument('--server', default='src/Korvane.dll')
    parser.add_argument('--components', default=str(GENERATED))
    parser.add_argument('--msi-only', action='store_true')
    arguments = parser.parse_args(argv[1:])
    try:
        signer = Signer.from_environment(environment)
        version = package(arguments.build.resolve(), arguments.out.resolve(), arguments.server,
                          arguments.components, arguments.msi_only, signer)
    except PackagingError as error:
        print(f'package.py: {error}', file=sys.stderr)
        return 1
    for path in sorted(arguments.out.iterdir()):
        print(f'{path} ({path.stat().st_size} bytes)')
    print(f'Korvane {version}')
    if signer:
        print(f'Signed with {signer.settings()}')
    else:
        print(f'The files are NOT signed: {PKCS12_VARIABLE} is not set (README.md, "Signing a release").')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
