#!/usr/bin/env python3
"""Installs Korvane's packages under Wine as an administrator would.

usage: install_test.py {x64|x86|upgrade|archive} --build DIR --work DIR --version V

  x64      the x64 installer in a fresh 64-bit prefix: its registry entries
           equal those regsvr32 writes for the same files (32-bit, then
           64-bit) in a twin of that prefix; both script hosts and early-bound
           C++ clients of both bitnesses use the classes; uninstalling leaves
           the registry and Program Files as they were
  x86      the same for the x86 installer in a fresh 32-bit prefix
  upgrade  the next version's x64 installer over this one leaves one product
           with the new files; this one cannot then go back over it
  archive  the archive's content and the checksums

--build is the folder with the trees win32/ and win64/, --work a folder of
the test's own (made anew; its prefixes are removed when the test passes),
--version the project's version, which the packages must carry. Every Wine
program runs with its output in a file, so that no wineserver started here
holds the test runner's output open.
"""

import argparse
import hashlib
import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / 'packaging'))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import package  # noqa: E402

WINE64 = '/usr/lib/wine/wine64'
# Where Windows Installer keeps its own bookkeeping: not the package's
# entries, and its empty keys may stay after an uninstall.
INSTALLER_KEYS = ('software\\classes\\installer\\', 'software\\microsoft\\windows\\currentversion\\installer\\')


def is_installer_key(key):
    return (key + '\\').startswith(INSTALLER_KEYS)


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def step(text):
    print(f'-- {text}', flush=True)


# --- the registry of a prefix ------------------------------------------------------

class Registry:
    """HKEY_LOCAL_MACHINE as system.reg holds it: lower-case key -> {value name: data}."""

    def __init__(self, path):
        self.keys = {}
        text = path.read_text(encoding='utf-8', errors='replace').replace('\\\n  ', '')
        values = None
        for line in text.split('\n'):
            if line.startswith('['):
                key = re.match(r'\[(.*)\] \d+', line).group(1).replace('\\\\', '\\').lower()
                values = self.add_key(key)
            elif values is not None and line.startswith('@='):
                values['@'] = line[2:]
            elif values is not None and line.startswith('"'):
                name, data = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)', line).groups()
                values[name.lower()] = data

    def add_key(self, key):
        # system.reg leaves out a key without values that has subkeys.
        parts = key.split('\\')
        for length in range(1, len(parts)):
            self.keys.setdefault('\\'.join(parts[:length]), {})
        return self.keys.setdefault(key, {})

    def added_since(self, before, prefix=''):
        """What this registry holds below prefix that before did not: keys, and values new or changed."""
        keys = {key for key in self.keys if key.startswith(prefix) and key not in before.keys}
        values = {(key, name): data for key, named in self.keys.items() if key.startswith(prefix)
                  for name, data in named.items() if before.keys.get(key, {}).get(name) != data}
        return keys, values


def describe(added):
    keys, values = added
    lines = [f'  key {key}' for key in sorted(keys)]
    lines += [f'  {key} {name} = {data}' for (key, name), data in sorted(values.items())]
    return '\n'.join(lines) or '  (nothing)'


def compare_added(label_a, added_a, label_b, added_b):
    if added_a == added_b:
        return
    only_a = ({k for k in added_a[0] if k not in added_b[0]},
              {k: v for k, v in added_a[1].items() if added_b[1].get(k) != v})
    only_b = ({k for k in added_b[0] if k not in added_a[0]},
              {k: v for k, v in added_b[1].items() if added_a[1].get(k) != v})
    raise Failed(f'the registry entries differ\nonly after {label_a}:\n{describe(only_a)}\n'
                 f'only after {label_b}:\n{describe(only_b)}')


# --- a Wine prefix -------------------------------------------------------------------

class Prefix:
    def __init__(self, path, arch, log):
        self.path, self.arch, self.log = path, arch, log

    def environment(self):
        environment = {key: value for key, value in os.environ.items() if key != 'DISPLAY'}
        environment.update(WINEPREFIX=str(self.path), WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree=;mshtml=')
        if self.arch == 'win32':
            environment['WINEARCH'] = 'win32'
        return environment

    def run(self, command, expect=0):
        """Runs a command in this prefix; returns its output."""
        with open(self.log, 'w') as output:
            result = subprocess.run([str(part) for part in command], env=self.environment(),
                                    stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        text = self.log.read_text(errors='replace').replace('\r\n', '\n')
        if expect is not None and result.returncode != expect:
            raise Failed(f'{" ".join(map(str, command))} exited with {result.returncode}, '
                         f'not {expect}:\n{text}')
        return text

    def create(self):
        self.run(['wine', 'wineboot', '-i'])
        self.run(['wineserver', '-w'])  # the new registry reaches system.reg

    def stop(self):
        """Ends the prefix's programs and wineserver, which writes the registry to system.reg."""
        self.run(['wineserver', '-k'], expect=None)
        self.run(['wineserver', '-w'], expect=None)

    def copy(self, path):
        self.stop()
        shutil.copytree(self.path, path, symlinks=True)
        return Prefix(path, self.arch, self.log)

    def registry(self):
        self.stop()
        return Registry(self.path / 'system.reg')

    def host_path(self, windows_path):
        """Where a C: path of this prefix lies on the host."""
        check(windows_path[:3].upper() == 'C:\\', windows_path)
        return self.path / 'drive_c' / pathlib.PureWindowsPath(windows_path[3:]).as_posix()

    def bitnesses(self):
        return (64, 32) if self.arch == 'win64' else (32,)

    # Wine's own programs: a 64-bit prefix runs the 32-bit ones from syswow64.
    def system_program(self, name, bits):
        if self.arch == 'win32' or bits == 32:
            return ['wine', f'C:\\windows\\{"syswow64" if self.arch == "win64" else "system32"}\\{name}.exe']
        return [WINE64, name]


def windows_path(host_path):
    return 'Z:' + str(host_path).replace('/', '\\')


def fresh_prefix(work, arch):
    """A new prefix whose script hosts have run once: they register their own
    type library on their first run, which is not the package's doing."""
    prefix = Prefix(work / 'installed', arch, work / 'program.log')
    prefix.create()
    empty = work / 'empty.vbs'
    empty.write_text('')
    for bits in prefix.bitnesses():
        prefix.run(prefix.system_program('cscript', bits) + ['//nologo', windows_path(empty)])
    return prefix


# --- the checks ----------------------------------------------------------------------

# Where each flavour puts each server.
SERVERS = {
    'x64': {'win64': 'C:\\Program Files\\Korvane', 'win32': 'C:\\Program Files (x86)\\Korvane'},
    'x86': {'win32': 'C:\\Program Files\\Korvane'},
}
PREFIX_ARCH = {'x64': 'win64', 'x86': 'win32'}


def msi(work, version, flavour):
    return work / 'dist' / f'Korvane-{version}-{flavour}.msi'


def build_packages(build, work, version, server=None, out='dist'):
    arguments = ['--build', str(build), '--out', str(work / out), '--msi-only']
    if server:
        arguments += ['--server', server]
    if package.main(['package.py'] + arguments) != 0:
        raise Failed('package.py failed')
    check((work / out / f'Korvane-{version}-x64.msi').is_file(), f'no installer for version {version}')


def install(prefix, installer):
    prefix.run(prefix.system_program('msiexec', 64) + ['/i', windows_path(installer), '/qn'])


def uninstall(prefix, installer):
    prefix.run(prefix.system_program('msiexec', 64) + ['/x', windows_path(installer), '/qn'])


def register_by_hand(installed, reference, flavour):
    """Puts the installed files at the same places in the twin prefix and registers
    them with regsvr32: the Win32 server first, so that the Win64 one writes the
    entries both share last, as the x64 installer holds the Win64 ones."""
    for platform in ('win32', 'win64'):
        folder = SERVERS[flavour].get(platform)
        if folder is None:
            continue
        shutil.copytree(installed.host_path(folder), reference.host_path(folder))
        bits = 32 if platform == 'win32' else 64
        reference.run(reference.system_program('regsvr32', bits) + ['/s', folder + '\\Korvane.dll'])


def check_files(prefix, flavour, build):
    for platform, folder in SERVERS[flavour].items():
        installed = prefix.host_path(folder) / 'Korvane.dll'
        check(installed.is_file(), f'{installed} is missing')
        built = build / platform / 'src' / 'Korvane.dll'
        check(package.file_version(installed) == package.file_version(built),
              f'{installed} is not the {platform} server')
        check(installed.read_bytes()[:2] == b'MZ', f'{installed} is not a PE file')


def check_script_clients(prefix, work):
    library = (ROOT / 'tests' / 'scripts' / 'TestLib.vbs').read_text()
    script = work / 'InstalledClasses.vbs'
    script.write_text(library + (HERE / 'InstalledClasses.vbs').read_text())
    for bits in prefix.bitnesses():
        step(f'the {bits}-bit cscript creates the three classes by ProgID')
        scratch = work / f'cscript{bits}'
        scratch.mkdir()
        database = scratch / 'files.db'
        with sqlite3.connect(database) as connection:
            connection.execute('CREATE TABLE Files (Id INTEGER PRIMARY KEY, Data BLOB)')
        output = prefix.run(prefix.system_program('cscript', bits) +
                            ['//nologo', windows_path(script), windows_path(scratch), str(database)], expect=None)
        print(output, end='')
        check(re.search(r'^\d+ checks, 0 failed$', output, re.M), f'the {bits}-bit script failed')


def check_cpp_clients(prefix, flavour, build, work):
    for platform in SERVERS[flavour]:
        step(f'early-bound C++ clients ({platform}) use CFileAccess and CKorvane')
        examples = build / platform / 'examples'
        source, copy = work / f'{platform}-source.bin', work / f'{platform}-copy.bin'
        source.write_bytes(bytes(range(256)) * 300)
        prefix.run(['wine', examples / 'CopyFile.exe', windows_path(source), windows_path(copy)])
        check(copy.read_bytes() == source.read_bytes(), f'CopyFile.exe ({platform}) copied wrongly')
        output = prefix.run(['wine', examples / 'ListRegistryValues.exe', 'Environment'])
        check('Computer name: ' in output, f'ListRegistryValues.exe ({platform}) printed:\n{output}')


def check_removed(prefix, flavour, before):
    after = prefix.registry()
    keys, values = after.added_since(before, 'software\\')
    keys = {key for key in keys if not (is_installer_key(key) and not after.keys[key])}
    check(not keys and not values, 'the uninstall left registry entries behind:\n' + describe((keys, values)))
    for folder in SERVERS[flavour].values():
        check(not prefix.host_path(folder).exists(), f'the uninstall left {folder} behind')


def test_installer(flavour, build, work, version):
    step(f'the {flavour} installer of Korvane {version}')
    build_packages(build, work, version)
    installer = msi(work, version, flavour)
    step(f'a fresh {PREFIX_ARCH[flavour]} prefix and its twin')
    prefix = fresh_prefix(work, PREFIX_ARCH[flavour])
    reference = prefix.copy(work / 'regsvr32')
    before = prefix.registry()

    step('msiexec /i /qn')
    install(prefix, installer)
    check_files(prefix, flavour, build)
    step('regsvr32 on the same files in the twin prefix')
    register_by_hand(prefix, reference, flavour)
    step('the registry entries against those of regsvr32')
    by_installer = prefix.registry().added_since(before, 'software\\classes\\')
    by_installer = ({key for key in by_installer[0] if not is_installer_key(key)},
                    {entry: data for entry, data in by_installer[1].items() if not is_installer_key(entry[0])})
    by_regsvr32 = reference.registry().added_since(before, 'software\\classes\\')
    check(by_regsvr32[1], 'regsvr32 wrote nothing')
    compare_added('regsvr32', by_regsvr32, 'msiexec /i', by_installer)
    print(f'   {len(by_installer[1])} registry values, equal')

    check_script_clients(prefix, work)
    check_cpp_clients(prefix, flavour, build, work)

    step('msiexec /x /qn removes every file and entry')
    uninstall(prefix, installer)
    check_removed(prefix, flavour, before)
    prefix.stop()
    reference.stop()


def installed_products(prefix):
    registry = prefix.registry()
    uninstall = 'software\\microsoft\\windows\\currentversion\\uninstall\\'
    return {key: values.get('displayversion') for key, values in registry.keys.items()
            if key.startswith(uninstall) and values.get('displayname') == '"Korvane"'}


def test_upgrade(build, work, version, next_version):
    step(f'Korvane {version}, then {next_version} over it')
    build_packages(build, work, version)
    build_packages(build, work, next_version, 'tests/package/next-version/Korvane.dll', 'next')
    older, newer = msi(work, version, 'x64'), work / 'next' / f'Korvane-{next_version}-x64.msi'
    prefix = fresh_prefix(work, 'win64')
    before = prefix.registry()

    install(prefix, older)
    check(list(installed_products(prefix).values()) == [f'"{version}"'], 'the first install is not registered')
    install(prefix, newer)
    products = installed_products(prefix)
    check(list(products.values()) == [f'"{next_version}"'], f'installed after the upgrade: {products}')
    for folder in SERVERS['x64'].values():
        dll = prefix.host_path(folder) / 'Korvane.dll'
        check(package.file_version(dll) == next_version, f'{dll} is version {package.file_version(dll)}')
    check_script_clients(prefix, work)

    step(f'{version} over {next_version} is refused')
    # ERROR_INSTALL_FAILURE (1603), of which a Unix exit status keeps the low byte.
    prefix.run(prefix.system_program('msiexec', 64) + ['/i', windows_path(older), '/qn'], expect=1603 & 0xFF)
    check(list(installed_products(prefix).values()) == [f'"{next_version}"'], 'the downgrade changed the product')

    uninstall(prefix, newer)
    check_removed(prefix, 'x64', before)
    prefix.stop()


def test_archive(build, work, version):
    step(f'the archive of Korvane {version} and the checksums')
    dist = work / 'dist'
    if package.main(['package.py', '--build', str(build), '--out', str(dist)]) != 0:
        raise Failed('package.py failed')
    names = sorted(path.name for path in dist.iterdir())
    expected = sorted([f'Korvane-{version}-x64.msi', f'Korvane-{version}-x86.msi', f'Korvane-{version}.zip',
                       'SHA256SUMS'])
    check(names == expected, f'dist holds {names}')
    sums = (dist / 'SHA256SUMS').read_text().splitlines()
    check(sorted(line.split('  ')[1] for line in sums) == expected[:-1], f'SHA256SUMS lists {sums}')
    for line in sums:
        digest, name = line.split('  ')
        check(hashlib.sha256((dist / name).read_bytes()).hexdigest() == digest, f'wrong checksum of {name}')
    folder = f'Korvane-{version}/'
    with zipfile.ZipFile(dist / f'Korvane-{version}.zip') as archive:
        content = set(archive.namelist())
        required = {'win32/Korvane.dll', 'win64/Korvane.dll', 'include/Korvane_TLB.h', 'include/Korvane_TLB.cpp',
                    'README.md', 'LICENSE', 'examples/cpp/CopyFile.cpp', 'examples/vbscript/FileAccess.vbs'}
        missing = {name for name in required if folder + name not in content}
        check(not missing, f'the archive lacks {sorted(missing)}')
        # The PE machine field: i386 for Win32, x86-64 for Win64.
        for platform, machine in (('win32', 0x14C), ('win64', 0x8664)):
            data = archive.read(f'{folder}{platform}/Korvane.dll')
            header = int.from_bytes(data[0x3C:0x40], 'little')
            check(int.from_bytes(data[header + 4:header + 6], 'little') == machine, f'{platform}/Korvane.dll')
    print(f'   {len(content)} files in the archive')


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('test', choices=('x64', 'x86', 'upgrade', 'archive'))
    parser.add_argument('--build', required=True, type=pathlib.Path)
    parser.add_argument('--work', required=True, type=pathlib.Path)
    parser.add_argument('--version', required=True)
    parser.add_argument('--next-version')
    arguments = parser.parse_args(argv[1:])
    build, work = arguments.build.resolve(), arguments.work.resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    try:
        if arguments.test == 'archive':
            test_archive(build, work, arguments.version)
        elif arguments.test == 'upgrade':
            test_upgrade(build, work, arguments.version, arguments.next_version)
        else:
            test_installer(arguments.test, build, work, arguments.version)
    except Failed as failure:
        print(f'FAILED: {failure}\n(the prefixes stay in {work})', flush=True)
        return 1
    shutil.rmtree(work)
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
