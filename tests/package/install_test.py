#!/usr/bin/env python3
"""Installs Korvane's packages under Wine as an administrator would.

usage: install_test.py {x64|x86|folders|x86_then_x64|upgrade|upgrade_from_release|wine_recipe|archive|signing}
                       --build DIR --work DIR --version V [--next-version V] [--released-version V]

  x64      the x64 installer in a fresh 64-bit prefix: its registry entries
           equal those regsvr32 writes for the same files (32-bit, then
           64-bit) in a twin of that prefix; both script hosts and early-bound
           C++ clients of both bitnesses use the classes; korvane.exe is beside
           each server and the Win64 one on the PATH; Korvane_TLB.h and
           Korvane_TLB.cpp in the Win64 folder's include folder; a repair puts
           back lost files; uninstalling leaves the registry, the PATH and
           Program Files as they were. The x86 installer refuses to install there, before
           and after, and names the x64 one
  x86      the same for the x86 installer in a fresh 32-bit prefix
  folders  the x64 installer into other folders with spaces in their names:
           the classes, the PATH, a repair, the next version's installer
           and the removal all find the files there
  x86_then_x64
           an x86 package installed on 64-bit Windows (as versions that did
           not refuse it could be) is removed by the x64 installer, which then
           serves both bitnesses alone and leaves nothing behind when removed
  upgrade  the next version's x64 installer over this one leaves one product
           with the new files; this one cannot then go back over it
  upgrade_from_release
           this version's x64 installer over the last release's (a server
           of that version with its type library's registry entries) leaves
           one product, this version's files and type library entries and
           none of the release's; both bitnesses' korvane --version name the
           interfaces the new server answers; the removal leaves nothing
  wine_recipe
           the README's commands for the x64 installer under Wine, run as
           written in a fresh 64-bit prefix: install, korvane --version found
           on the PATH, repair, removal, which leaves nothing behind
  archive  the archive's content and the checksums, that it holds the
           korvane.exe that the README's Wine quick start names, and that the
           files are unsigned, saying so, when no certificate is given
  signing  packages signed with a throwaway root's code-signing certificate:
           every program (in the archive and inside both installers) and both
           installers verify against that root and against no other, a
           flipped byte breaks the signature, the programs keep ASLR and
           DEP; a certificate that cannot be used fails the packaging

--build is the folder with the trees win32/ and win64/, --work a folder of
the test's own (made anew; its prefixes are removed when the test passes),
--version the project's version, which the packages must carry. Every Wine
program runs with its output in a file, so that no wineserver started here
holds the test runner's output open.
"""

import argparse
import contextlib
import hashlib
import io
import os
import pathlib
import re
import shlex
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / 'packaging'))
sys.path.insert(0, str(ROOT / 'tests' / 'quickstart'))
sys.path.insert(0, str(ROOT / 'src' / 'contract'))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import package  # noqa: E402
import run_quickstart  # noqa: E402
from idl_reading import read_library  # noqa: E402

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

    def run(self, command, expect=0, debug='-all'):
        """Runs a command in this prefix, with Wine's debugging channels `debug`;
        returns its output."""
        with open(self.log, 'w') as output:
            result = subprocess.run([str(part) for part in command], env=dict(self.environment(), WINEDEBUG=debug),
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

    def host_path(self, windows_path, *names):
        """Where a C: path of this prefix (and names inside it) lies on the host."""
        check(windows_path[:3].upper() == 'C:\\', windows_path)
        return self.path / 'drive_c' / pathlib.PureWindowsPath(windows_path[3:], *names).as_posix()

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

# Where each flavour puts each server and korvane.exe by default.
SERVERS = {
    'x64': {'win64': 'C:\\Program Files\\Korvane', 'win32': 'C:\\Program Files (x86)\\Korvane'},
    'x86': {'win32': 'C:\\Program Files\\Korvane'},
}
# Other folders, with spaces, as an administrator may choose them.
OTHER_FOLDERS = {'win64': 'C:\\Korvane Test\\Win 64', 'win32': 'C:\\Korvane Test\\Win 32'}
PREFIX_ARCH = {'x64': 'win64', 'x86': 'win32'}
# The korvane.exe a flavour puts on the PATH.
ON_PATH = {'x64': 'win64', 'x86': 'win32'}
ENVIRONMENT_KEY = 'system\\currentcontrolset\\control\\session manager\\environment'


def bits_of(platform):
    return 64 if platform == 'win64' else 32


def msi(work, version, flavour):
    return work / 'dist' / f'Korvane-{version}-{flavour}.msi'


def run_package(build, out, *options, environment=None):
    """package.py with the signing variables of `environment` only (none by
    default, whatever the test's own environment holds); returns its exit code
    and what it printed, which it also shows."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed):
        code = package.main(['package.py', '--build', str(build), '--out', str(out), *options], environment or {})
    print(printed.getvalue(), end='')
    return code, printed.getvalue()


def build_packages(build, work, version, server=None, out='dist', components=None):
    options = ['--msi-only'] + (['--server', server] if server else []) + \
        (['--components', components] if components else [])
    if run_package(build, work / out, *options)[0] != 0:
        raise Failed('package.py failed')
    check((work / out / f'Korvane-{version}-x64.msi').is_file(), f'no installer for version {version}')


def msiexec(prefix, *arguments, expect=0, debug='-all'):
    return prefix.run(prefix.system_program('msiexec', 64) + list(arguments), expect=expect, debug=debug)


def install(prefix, installer, folders=None):
    """msiexec /i /qn, into other folders when `folders` names them."""
    chosen = [f'INSTALLDIR{platform[3:]}={folder}\\' for platform, folder in (folders or {}).items()]
    msiexec(prefix, '/i', windows_path(installer), '/qn', *chosen)


def uninstall(prefix, installer):
    msiexec(prefix, '/x', windows_path(installer), '/qn')


def repair(prefix, installer, folders, build):
    """Deletes the installed programs and declarations and has the package put
    them back. Wine's msiexec does not implement /f; the same repair is
    REINSTALL=ALL with /f's default mode (omus) as properties."""
    for folder in folders.values():
        for name in ('Korvane.dll', 'korvane.exe'):
            prefix.host_path(folder, name).unlink()
    for name in package.DECLARATIONS:
        prefix.host_path(folders[declarations_platform(folders)], package.INCLUDE, name).unlink()
    msiexec(prefix, '/i', windows_path(installer), '/qn', 'REINSTALL=ALL', 'REINSTALLMODE=omus')
    check_files(prefix, folders, build)


def register_by_hand(installed, reference, flavour):
    """Puts the installed files at the same places in the twin prefix and registers
    them with regsvr32: the Win32 server first, so that the Win64 one writes the
    entries both share last, as the x64 installer holds the Win64 ones."""
    for platform in ('win32', 'win64'):
        folder = SERVERS[flavour].get(platform)
        if folder is None:
            continue
        shutil.copytree(installed.host_path(folder), reference.host_path(folder))
        reference.run(reference.system_program('regsvr32', bits_of(platform)) + ['/s', folder + '\\Korvane.dll'])


def declarations_platform(folders):
    """The platform whose folder holds the C++ declarations: the package's own
    bitness, the one on the PATH (Win64 in the x64 package)."""
    return 'win64' if 'win64' in folders else 'win32'


def check_files(prefix, folders, build, version=None):
    """The server and korvane.exe of each platform in its folder: the built
    ones (or, given a version, a server of that version); the built C++
    declarations in the include folder of the package's own bitness, and no
    include folder beside the other."""
    for platform, folder in folders.items():
        for name, built in (('Korvane.dll', 'src/Korvane.dll'), ('korvane.exe', 'tools/korvane/korvane.exe')):
            installed = prefix.host_path(folder, name)
            check(installed.is_file(), f'{installed} is missing')
            check(installed.read_bytes()[:2] == b'MZ', f'{installed} is not a PE file')
            if name == 'Korvane.dll':
                expected = version or package.file_version(build / platform / built)
                check(package.file_version(installed) == expected, f'{installed} is not the {platform} server')
        include = prefix.host_path(folder, package.INCLUDE)
        if platform != declarations_platform(folders):
            check(not include.exists(), f'{include} was made')
            continue
        for name in package.DECLARATIONS:
            installed, built = include / name, build / 'win64' / package.GENERATED / name
            check(installed.is_file(), f'{installed} is missing')
            check(installed.read_bytes() == built.read_bytes(), f'{installed} differs from {built}')


def check_script_clients(prefix, work):
    library = (ROOT / 'tests' / 'scripts' / 'TestLib.vbs').read_text()
    script = work / 'InstalledClasses.vbs'
    script.write_text(library + (HERE / 'InstalledClasses.vbs').read_text())
    for bits in prefix.bitnesses():
        step(f'the {bits}-bit cscript creates the three classes by ProgID')
        scratch = work / f'cscript{bits}'
        shutil.rmtree(scratch, ignore_errors=True)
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


def system_path(prefix):
    """The entries of the machine's PATH, as new processes get it."""
    data = prefix.registry().keys[ENVIRONMENT_KEY]['path']
    text = re.fullmatch(r'(?:str\(2\):)?"(.*)"', data).group(1).replace('\\\\', '\\')
    return [entry for entry in text.split(';') if entry]


def check_command_line(prefix, flavour, folders, version, path_before, prompt=True):
    """korvane.exe beside each server, and the one of the package's bitness on
    the PATH, which a command prompt finds (when `prompt`)."""
    for platform, folder in folders.items():
        step(f'{folder}\\korvane.exe --version')
        output = prefix.run(['wine', f'{folder}\\korvane.exe', '--version'])
        check(f'korvane {version} ({bits_of(platform)}-bit)' in output.splitlines(), f'korvane.exe printed:\n{output}')
    on_path = folders[ON_PATH[flavour]]
    path = system_path(prefix)
    check(path == path_before + [on_path + '\\'], f'the PATH is {path}')
    if not prompt:
        return
    step('korvane --version at a command prompt')
    output = prefix.run(prefix.system_program('cmd', 64) + ['/c', 'korvane', '--version'])
    bits = bits_of(ON_PATH[flavour])
    check(f'korvane {version} ({bits}-bit)' in output.splitlines(), f'korvane --version printed:\n{output}')


def check_removed(prefix, folders, before, path_before):
    after = prefix.registry()
    keys, values = after.added_since(before, 'software\\')
    keys = {key for key in keys if not (is_installer_key(key) and not after.keys[key])}
    check(not keys and not values, 'the registry holds entries it did not before:\n' + describe((keys, values)))
    for folder in folders.values():
        check(not prefix.host_path(folder).exists(), f'{folder} is there')
    path = system_path(prefix)
    check(path == path_before, f'the PATH is {path}, not {path_before}')


def installed_products(prefix):
    """The installed Korvane products (a 32-bit package's in the 32-bit view): key -> version."""
    registry = prefix.registry()
    uninstall = tuple(f'software\\{view}microsoft\\windows\\currentversion\\uninstall\\'
                      for view in ('', 'wow6432node\\'))
    return {key: values.get('displayversion') for key, values in registry.keys.items()
            if key.startswith(uninstall) and values.get('displayname') == '"Korvane"'}


def check_x86_refused(prefix, work, version):
    """The x86 installer in a 64-bit prefix: refused (ERROR_INSTALL_FAILURE, of
    which a Unix exit status keeps the low byte) with a message naming the x64
    installer, and nothing of it installed. Without /qn Wine shows the message
    in a message box; Wine's relay trace of MessageBoxW shows its text."""
    step('the x86 installer is refused on 64-bit Windows')
    products, before = installed_products(prefix), prefix.registry()
    prefix.run(['wine', 'reg', 'add', 'HKCU\\Software\\Wine\\Debug', '/v', 'RelayInclude', '/d',
                'user32.MessageBoxW', '/f'])
    output = msiexec(prefix, '/i', windows_path(msi(work, version, 'x86')), expect=1603 & 0xFF, debug='+relay')
    shown = re.findall(r'user32\.MessageBoxW\([^,]*,[^"]*L"((?:[^"\\]|\\.)*)"', output)
    check(any(f'Korvane-{version}-x64.msi' in text for text in shown),
          f'the refusal showed {shown or "no message"}')
    print(f'   "{shown[0]}"')
    check(installed_products(prefix) == products, 'the x86 installer changed the installed products')
    keys, values = prefix.registry().added_since(before, 'software\\classes\\')
    check(not keys and not values, 'the refused x86 installer wrote:\n' + describe((keys, values)))


def test_installer(flavour, build, work, version):
    step(f'the {flavour} installer of Korvane {version}')
    build_packages(build, work, version)
    installer = msi(work, version, flavour)
    folders = SERVERS[flavour]
    step(f'a fresh {PREFIX_ARCH[flavour]} prefix and its twin')
    prefix = fresh_prefix(work, PREFIX_ARCH[flavour])
    reference = prefix.copy(work / 'regsvr32')
    before, path_before = prefix.registry(), system_path(prefix)
    if flavour == 'x64':
        check_x86_refused(prefix, work, version)

    step('msiexec /i /qn')
    install(prefix, installer)
    check_files(prefix, folders, build)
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
    check_command_line(prefix, flavour, folders, version, path_before)
    if flavour == 'x64':
        check_x86_refused(prefix, work, version)

    step('a repair puts back the deleted programs')
    repair(prefix, installer, folders, build)
    check_script_clients(prefix, work)

    step('msiexec /x /qn removes every file and entry, and the PATH entry')
    uninstall(prefix, installer)
    check_removed(prefix, folders, before, path_before)
    prefix.stop()
    reference.stop()


def test_folders(build, work, version, next_version):
    folders = OTHER_FOLDERS
    step(f'the x64 installer into {folders["win64"]} and {folders["win32"]}')
    build_packages(build, work, version)
    build_packages(build, work, next_version, 'tests/package/next-version/Korvane.dll', 'next')
    installer, newer = msi(work, version, 'x64'), work / 'next' / f'Korvane-{next_version}-x64.msi'
    prefix = fresh_prefix(work, 'win64')
    before, path_before = prefix.registry(), system_path(prefix)

    install(prefix, installer, folders)
    check_files(prefix, folders, build)
    for folder in SERVERS['x64'].values():
        check(not prefix.host_path(folder).exists(), f'{folder} was made')
    check_script_clients(prefix, work)
    check_command_line(prefix, 'x64', folders, version, path_before)

    step('a repair, not given the folders, puts the programs back there')
    repair(prefix, installer, folders, build)

    step(f'Korvane {next_version}, not given the folders, installs there')
    install(prefix, newer)
    check(list(installed_products(prefix).values()) == [f'"{next_version}"'], 'the upgrade left two products')
    check_files(prefix, folders, build, next_version)
    for folder in SERVERS['x64'].values():
        check(not prefix.host_path(folder).exists(), f'{folder} was made')
    check_script_clients(prefix, work)

    step('msiexec /x /qn, not given the folders, removes everything from there')
    uninstall(prefix, newer)
    check_removed(prefix, folders, before, path_before)
    prefix.stop()


def test_x86_then_x64(build, work, version):
    step('an x86 package let onto 64-bit Windows, then the x64 one')
    build_packages(build, work, version)
    # The x86 installer as versions before the refusal were.
    earlier_x86 = work / 'earlier-x86.msi'
    shutil.copy(msi(work, version, 'x86'), earlier_x86)
    package.run(['msibuild', earlier_x86, '-q', "DELETE FROM `LaunchCondition` WHERE `Condition` = 'NOT VersionNT64 OR Installed'"])
    prefix = fresh_prefix(work, 'win64')
    before, path_before = prefix.registry(), system_path(prefix)

    install(prefix, earlier_x86)
    check(len(installed_products(prefix)) == 1, 'the x86 package did not install')
    install(prefix, msi(work, version, 'x64'))
    products = installed_products(prefix)
    check(len(products) == 1, f'installed after the x64 package: {products}')
    check_files(prefix, SERVERS['x64'], build)
    check_script_clients(prefix, work)
    # Wine's removal of the x86 package's PATH entry leaves its separator, so
    # the PATH now holds an empty entry, at which Wine's cmd stops searching
    # (real Windows skips it): the PATH is checked, the prompt is not.
    check_command_line(prefix, 'x64', SERVERS['x64'], version, path_before, prompt=False)

    step('msiexec /x /qn of the x64 package leaves nothing behind')
    uninstall(prefix, msi(work, version, 'x64'))
    check_removed(prefix, SERVERS['x64'], before, path_before)
    prefix.stop()


def test_upgrade(build, work, version, next_version):
    step(f'Korvane {version}, then {next_version} over it')
    build_packages(build, work, version)
    build_packages(build, work, next_version, 'tests/package/next-version/Korvane.dll', 'next')
    older, newer = msi(work, version, 'x64'), work / 'next' / f'Korvane-{next_version}-x64.msi'
    prefix = fresh_prefix(work, 'win64')
    before, path_before = prefix.registry(), system_path(prefix)

    install(prefix, older)
    check(list(installed_products(prefix).values()) == [f'"{version}"'], 'the first install is not registered')
    install(prefix, newer)
    products = installed_products(prefix)
    check(list(products.values()) == [f'"{next_version}"'], f'installed after the upgrade: {products}')
    check_files(prefix, SERVERS['x64'], build, next_version)
    check_script_clients(prefix, work)

    step(f'{version} over {next_version} is refused')
    # ERROR_INSTALL_FAILURE (1603), of which a Unix exit status keeps the low byte.
    msiexec(prefix, '/i', windows_path(older), '/qn', expect=1603 & 0xFF)
    check(list(installed_products(prefix).values()) == [f'"{next_version}"'], 'the downgrade changed the product')

    uninstall(prefix, newer)
    check_removed(prefix, SERVERS['x64'], before, path_before)
    prefix.stop()


# What a new object of each class answers, as korvane --version names it.
INTERFACES = 'Interfaces: ICInOutFileDB, ICInOutFileDB2, ICInOutFileDB3, ICInOutFileDB4, ICFileAccess, ICKorvane'


def type_library_versions(prefix):
    """The versions under the library's TypeLib key in the registry."""
    library = read_library((ROOT / 'src' / 'contract' / 'Korvane.idl').read_text(encoding='ascii'))
    key = f'software\\classes\\typelib\\{{{library.guid}}}\\'.lower()
    return sorted({name[len(key):].split('\\')[0] for name in prefix.registry().keys if name.startswith(key)})


def test_upgrade_from_release(build, work, version, released_version):
    step(f'Korvane {released_version}, then {version} over it')
    released_folder = 'tests/package/released-version'
    build_packages(build, work, released_version, f'{released_folder}/Korvane.dll', 'released',
                   f'{released_folder}/contract')
    build_packages(build, work, version)
    older, newer = work / 'released' / f'Korvane-{released_version}-x64.msi', msi(work, version, 'x64')
    prefix = fresh_prefix(work, 'win64')
    before, path_before = prefix.registry(), system_path(prefix)
    library = lambda text: '.'.join(text.split('.')[:2])

    install(prefix, older)
    check(list(installed_products(prefix).values()) == [f'"{released_version}"'], 'the release is not registered')
    check_files(prefix, SERVERS['x64'], build, released_version)
    check(type_library_versions(prefix) == [library(released_version)],
          f'the release registered the type library versions {type_library_versions(prefix)}')

    install(prefix, newer)
    products = installed_products(prefix)
    check(list(products.values()) == [f'"{version}"'], f'installed after the upgrade: {products}')
    check_files(prefix, SERVERS['x64'], build)
    check(type_library_versions(prefix) == [library(version)],
          f'after the upgrade the type library is registered as {type_library_versions(prefix)}')
    check_script_clients(prefix, work)
    # As in x86_then_x64: Wine's removal of the older package's PATH entry
    # leaves its separator, at which Wine's cmd stops searching; the PATH is
    # checked, the prompt is not.
    check_command_line(prefix, 'x64', SERVERS['x64'], version, path_before, prompt=False)
    for platform, folder in SERVERS['x64'].items():
        output = prefix.run(['wine', f'{folder}\\korvane.exe', '--version'])
        check(INTERFACES in output.splitlines(), f'{folder}\\korvane.exe --version printed:\n{output}')
        check(f'Korvane.dll {version}.0 (' in output, f'{platform}: the new server is not the one registered')

    uninstall(prefix, newer)
    check_removed(prefix, SERVERS['x64'], before, path_before)
    prefix.stop()


def test_wine_recipe(build, work, version):
    step("the README's commands for the x64 installer under Wine")
    build_packages(build, work, version)
    recipe = run_quickstart.block(ROOT / 'README.md', 'wine-msi')
    # The README names the installer of the version built, which the test makes.
    recipe = run_quickstart.replaced(recipe, f'Korvane-{version}-x64.msi', msi(work, version, 'x64').name)
    prefix = fresh_prefix(work, 'win64')
    before, path_before = prefix.registry(), system_path(prefix)
    output = prefix.run(['bash', '-e', '-x', '-c', f'cd {shlex.quote(str(work / "dist"))}\n{recipe}'])
    print(output, end='')
    check(f'korvane {version} (64-bit)' in output.splitlines(), 'wine korvane --version did not find korvane')
    check(f'Korvane.dll {version}.0 (' in output, 'the installed Korvane.dll is not registered')
    check_removed(prefix, SERVERS['x64'], before, path_before)
    prefix.stop()


# --- the release files ---------------------------------------------------------------

PROGRAMS = [f'{platform}/{name}' for platform in ('win32', 'win64') for name in ('Korvane.dll', 'korvane.exe')]


def release_names(version):
    return sorted([f'Korvane-{version}-x64.msi', f'Korvane-{version}-x86.msi', f'Korvane-{version}.zip',
                   'SHA256SUMS'])


def check_checksums(dist, version):
    names = sorted(path.name for path in dist.iterdir())
    check(names == release_names(version), f'dist holds {names}')
    sums = (dist / 'SHA256SUMS').read_text().splitlines()
    check(sorted(line.split('  ')[1] for line in sums) == release_names(version)[:-1], f'SHA256SUMS lists {sums}')
    for line in sums:
        digest, name = line.split('  ')
        check(hashlib.sha256((dist / name).read_bytes()).hexdigest() == digest, f'wrong checksum of {name}')


def archived_programs(dist, version):
    """The programs in the archive: win32/Korvane.dll, ... -> their bytes."""
    with zipfile.ZipFile(dist / f'Korvane-{version}.zip') as archive:
        return {program: archive.read(f'Korvane-{version}/{program}') for program in PROGRAMS}


# The PE headers' fields the checks read.
MACHINES = {'win32': 0x14C, 'win64': 0x8664}
PE32_PLUS = 0x20B
DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x40, 0x100, 0x20
CERTIFICATE_TABLE, BASE_RELOCATION_TABLE = 4, 5


def pe_headers(data):
    """A PE file's machine, DllCharacteristics and data directories ((address, size) each)."""
    header = struct.unpack_from('<I', data, 0x3C)[0]
    check(data[header:header + 4] == b'PE\0\0', 'not a PE file')
    machine = struct.unpack_from('<H', data, header + 4)[0]
    optional = header + 24
    plus = struct.unpack_from('<H', data, optional)[0] == PE32_PLUS
    characteristics = struct.unpack_from('<H', data, optional + 70)[0]
    count_at = optional + (108 if plus else 92)
    count = struct.unpack_from('<I', data, count_at)[0]
    directories = [struct.unpack_from('<II', data, count_at + 4 + 8 * index) for index in range(count)]
    return machine, characteristics, directories


def test_archive(build, work, version):
    step(f'the archive of Korvane {version} and the checksums, without a certificate')
    dist = work / 'dist'
    code, printed = run_package(build, dist)
    check(code == 0, 'package.py failed')
    check('The files are NOT signed' in printed, 'package.py did not say that the files are unsigned')
    check_checksums(dist, version)
    folder = f'Korvane-{version}/'
    with zipfile.ZipFile(dist / f'Korvane-{version}.zip') as archive:
        content = set(archive.namelist())
    required = {*PROGRAMS, 'include/Korvane_TLB.h', 'include/Korvane_TLB.cpp',
                'README.md', 'LICENSE', 'examples/cpp/CopyFile.cpp', 'examples/vbscript/FileAccess.vbs',
                'docs/README.md', 'docs/classes.md'}
    # The README's Wine quick start runs korvane.exe from the archive unpacked
    # into the home folder.
    wine_korvane = run_quickstart.WINE_KORVANE.removeprefix('~/')
    check(wine_korvane.startswith(folder), f"the README's Wine quick start names {wine_korvane}, not {folder}")
    required.add(wine_korvane.removeprefix(folder))
    missing = {name for name in required if folder + name not in content}
    check(not missing, f'the archive lacks {sorted(missing)}')
    for program, data in archived_programs(dist, version).items():
        machine, _, directories = pe_headers(data)
        check(machine == MACHINES[program.split('/')[0]], f'{program} is not built for its platform')
        check(directories[CERTIFICATE_TABLE][1] == 0, f'{program} carries a signature')
    print(f'   {len(content)} files in the archive')


# --- signing -------------------------------------------------------------------------

SIGNING_PASSWORD = 'throwaway password'


def openssl(*arguments):
    result = subprocess.run(['openssl', *map(str, arguments)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    check(result.returncode == 0, f'openssl {arguments[0]} failed:\n{result.stdout}')


def make_root(folder, name):
    """A throwaway self-signed root certificate: its PEM file and its key's."""
    folder.mkdir(parents=True)
    certificate, key = folder / 'root.pem', folder / 'root.key'
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', f'/CN={name}',
            '-addext', 'basicConstraints=critical,CA:true', '-addext', 'keyUsage=critical,keyCertSign',
            '-keyout', key, '-out', certificate)
    return certificate, key


def make_signer(folder, root, root_key):
    """A code-signing certificate issued by the root, in a PKCS#12 file with its key
    and the root, as a certificate authority hands it out."""
    certificate, key, pkcs12 = folder / 'signer.pem', folder / 'signer.key', folder / 'signer.p12'
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Korvane Test Signer',
            '-CA', root, '-CAkey', root_key, '-addext', 'basicConstraints=critical,CA:false',
            '-addext', 'keyUsage=critical,digitalSignature', '-addext', 'extendedKeyUsage=codeSigning',
            '-keyout', key, '-out', certificate)
    openssl('pkcs12', '-export', '-inkey', key, '-in', certificate, '-certfile', root,
            '-passout', f'pass:{SIGNING_PASSWORD}', '-out', pkcs12)
    return pkcs12


def verifies(path, root):
    """Whether osslsigncode finds the file's signature intact and its certificate issued by root."""
    result = subprocess.run(['osslsigncode', 'verify', '-CAfile', str(root), '-in', str(path)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode == 0


def programs_in_installer(installer, folder):
    """Extracts the installer's files; returns its programs as (platform/name, path)."""
    folder.mkdir()
    package.run(['msiextract', '-C', folder, installer])
    found = []
    for path in sorted(folder.rglob('*')):
        if path.name in ('Korvane.dll', 'korvane.exe'):
            machine = pe_headers(path.read_bytes())[0]
            found += [(f'{platform}/{path.name}', path) for platform, code in MACHINES.items() if code == machine]
    return found


def check_hardening(program, data):
    """ASLR (high entropy on x64, with the relocations it needs) and DEP, and a signature."""
    _, characteristics, directories = pe_headers(data)
    wanted = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if program.startswith('win64/') else 0)
    check(characteristics & wanted == wanted, f'{program}: DllCharacteristics {characteristics:#06x}')
    check(directories[BASE_RELOCATION_TABLE][1] > 0, f'{program} has no relocations')
    check(directories[CERTIFICATE_TABLE][1] > 0, f'{program} carries no signature')


def flipped(path, offset, copy):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x01
    copy.write_bytes(data)
    return copy


@contextlib.contextmanager
def refusing_url():
    """A loopback URL whose port refuses connections while in use: bound, never listening."""
    with socket.socket() as bound:
        bound.bind(('127.0.0.1', 0))
        yield f'http://127.0.0.1:{bound.getsockname()[1]}/'


def check_refused_signing(build, work, signing, root):
    """Signing settings that cannot sign fail the packaging, with a message
    naming the cause, and leave no release files."""
    dist = work / 'refused'
    pkcs12, password, timestamp = package.PKCS12_VARIABLE, package.PASSWORD_VARIABLE, package.TIMESTAMP_VARIABLE
    with refusing_url() as url:
        cases = [
            ('a wrong password', {**signing, password: 'wrong'}, password),
            ('no password', {pkcs12: signing[pkcs12]}, f'{password} is not set'),
            ('a certificate file that is no PKCS#12 file', {**signing, pkcs12: str(root)}, str(root)),
            ('a missing certificate file', {**signing, pkcs12: str(work / 'missing.p12')}, f'{pkcs12}: cannot read'),
            ('an unreachable time-stamping server', {**signing, timestamp: url}, f'time-stamped by {url}'),
        ]
        for case, environment, reason in cases:
            step(f'{case} fails the packaging')
            code, printed = run_package(build, dist, environment=environment)
            check(code == 1, f'{case}: package.py exited with {code}')
            check(reason in printed, f'{case}: the message does not say "{reason}"')
            check(not dist.exists(), f'{case}: package.py left {dist}')


def test_signing(build, work, version):
    step('a throwaway root, its code-signing certificate, and an unrelated root')
    root, root_key = make_root(work / 'root', 'Korvane Test Root')
    pkcs12 = make_signer(work / 'root', root, root_key)
    other_root, _ = make_root(work / 'other', 'Unrelated Test Root')

    step(f'package.py signs with {pkcs12.name}')
    dist = work / 'dist'
    signing = {package.PKCS12_VARIABLE: str(pkcs12), package.PASSWORD_VARIABLE: SIGNING_PASSWORD}
    code, printed = run_package(build, dist, environment=signing)
    check(code == 0, 'package.py failed')
    check(f'Signed with the certificate in {pkcs12}' in printed, 'package.py did not say that it signed')
    check_checksums(dist, version)

    step('every program and both installers verify against the root, and against no other')
    archived = archived_programs(dist, version)
    signed = [(installer.name, installer) for installer in (msi(work, version, flavour) for flavour in SERVERS)]
    for program, data in archived.items():
        path = work / 'archive' / program
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        signed.append((f'{program} in the archive', path))
    for flavour, servers in SERVERS.items():
        inside = programs_in_installer(msi(work, version, flavour), work / f'{flavour}-files')
        expected = sorted(program for program in PROGRAMS if program.split('/')[0] in servers)
        check(sorted(program for program, _ in inside) == expected, f'the {flavour} installer holds {inside}')
        for program, path in inside:
            check(path.read_bytes() == archived[program],
                  f'{program} differs between the {flavour} installer and the archive')
            signed.append((f'{program} in the {flavour} installer', path))
    for name, path in signed:
        check(verifies(path, root), f'{name} does not verify')
        check(not verifies(path, other_root), f'{name} verifies against an unrelated root')
    print(f'   {len(signed)} files verified')

    step('the signed programs keep ASLR and DEP')
    for program, data in archived.items():
        check_hardening(program, data)

    step('a flipped byte breaks the signature')
    dll, installer = work / 'archive' / 'win64' / 'Korvane.dll', msi(work, version, 'x64')
    # The middle of the DLL is code or data; in the installer, the stream of
    # the cabinet that holds the installed files, just after its header.
    for name, path, offset in (('win64/Korvane.dll', dll, dll.stat().st_size // 2),
                               ('the x64 installer', installer, installer.read_bytes().index(b'MSCF') + 0x100)):
        check(not verifies(flipped(path, offset, work / f'flipped-{path.name}'), root),
              f'{name} with a flipped byte still verifies')

    check_refused_signing(build, work, signing, root)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('test', choices=('x64', 'x86', 'folders', 'x86_then_x64', 'upgrade', 'upgrade_from_release',
                                         'wine_recipe', 'archive', 'signing'))
    parser.add_argument('--build', required=True, type=pathlib.Path)
    parser.add_argument('--work', required=True, type=pathlib.Path)
    parser.add_argument('--version', required=True)
    parser.add_argument('--next-version')
    parser.add_argument('--released-version')
    arguments = parser.parse_args(argv[1:])
    build, work = arguments.build.resolve(), arguments.work.resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    try:
        if arguments.test == 'archive':
            test_archive(build, work, arguments.version)
        elif arguments.test == 'signing':
            test_signing(build, work, arguments.version)
        elif arguments.test == 'wine_recipe':
            test_wine_recipe(build, work, arguments.version)
        elif arguments.test == 'upgrade_from_release':
            test_upgrade_from_release(build, work, arguments.version, arguments.released_version)
        elif arguments.test == 'upgrade':
            test_upgrade(build, work, arguments.version, arguments.next_version)
        elif arguments.test == 'folders':
            test_folders(build, work, arguments.version, arguments.next_version)
        elif arguments.test == 'x86_then_x64':
            test_x86_then_x64(build, work, arguments.version)
        else:
            test_installer(arguments.test, build, work, arguments.version)
    except (Failed, package.PackagingError) as failure:
        print(f'FAILED: {failure}\n(the prefixes stay in {work})', flush=True)
        return 1
    shutil.rmtree(work)
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
