"""The registration of the server, written from a checked Library:
ClassRegistration.h (the threading model of each class, for
DllRegisterServer) and Server.<platform>.wxs (the server's file and registry
entries as WiX components, for the installers).
"""

import dataclasses
import re
import uuid
from xml.sax.saxutils import quoteattr

from cpp_outputs import GENERATED_NOTICE, wide
from idl_reading import THREADING_MODELS


# --- registration -----------------------------------------------------------------------

# The registry entries that make the server known to COM: the eight entries
# of every class that DllRegisterServer writes, and the entries that the
# platform's RegisterTypeLib writes for the type library and its automation
# interfaces. The installers carry them as registry values rather than
# calling DllRegisterServer, so they are generated from the same description.

PLATFORMS = ('win32', 'win64')

# What only the installation knows: the server's path as DllRegisterServer
# writes it for COM (the short form when the path has a space), its full
# path as the type library's path, and its folder as the help directory.
SHORT_PATH, LONG_PATH, FOLDER = object(), object(), object()

# The proxies RegisterTypeLib names: the type library marshaler for the
# interfaces the library describes (dual ones included), the IDispatch proxy
# for pure dispinterfaces.
TYPE_LIBRARY_MARSHALER = '{00020424-0000-0000-C000-000000000046}'
DISPATCH_PROXY = '{00020420-0000-0000-C000-000000000046}'
# RegisterTypeLib writes the library's flags as the loaded library reports
# them, and a library loaded from its file reports that it has a disk image.
LIBFLAG_FHASDISKIMAGE = 8


@dataclasses.dataclass(frozen=True)
class RegistryEntry:
    key: str  # below HKEY_CLASSES_ROOT
    name: str  # None for the key's default value
    data: object  # text, or SHORT_PATH, LONG_PATH or FOLDER
    shared: bool  # a key that 32-bit and 64-bit clients share: ProgIDs, TypeLib


def registry_form(guid):
    return '{' + guid + '}'


def class_entries(library, info):
    """The entries DllRegisterServer writes for one class, in its order."""
    clsid_key = f'CLSID\\{registry_form(info.guid)}'
    prog_id = f'{library.name}.{info.name}'
    description = info.help or ''
    return [
        RegistryEntry(clsid_key, None, description, False),
        RegistryEntry(clsid_key + '\\InprocServer32', None, SHORT_PATH, False),
        RegistryEntry(clsid_key + '\\InprocServer32', 'ThreadingModel', THREADING_MODELS[info.threading], False),
        RegistryEntry(prog_id, None, description, True),
        RegistryEntry(prog_id + '\\Clsid', None, registry_form(info.guid), True),
        RegistryEntry(clsid_key + '\\ProgID', None, prog_id, False),
        RegistryEntry(clsid_key + '\\Version', None, '%d.%d' % library.version, False),
        RegistryEntry(clsid_key + '\\TypeLib', None, registry_form(library.guid), False),
    ]


def type_library_entries(library, platform):
    """The entries RegisterTypeLib writes for the library itself."""
    version_key = f'TypeLib\\{registry_form(library.guid)}\\%x.%x' % library.version
    return [
        RegistryEntry(version_key, None, library.help or library.name, True),
        RegistryEntry(f'{version_key}\\{library.lcid:x}\\{platform}', None, LONG_PATH, False),
        RegistryEntry(version_key + '\\FLAGS', None, str(LIBFLAG_FHASDISKIMAGE), True),
        RegistryEntry(version_key + '\\HELPDIR', None, FOLDER, True),
    ]


def interface_entries(library, info):
    """The entries RegisterTypeLib writes for an interface it registers."""
    key = f'Interface\\{registry_form(info.guid)}'
    proxy = DISPATCH_PROXY if info.keyword == 'dispinterface' else TYPE_LIBRARY_MARSHALER
    return [
        RegistryEntry(key, None, info.name, False),
        RegistryEntry(key + '\\ProxyStubClsid', None, proxy, False),
        RegistryEntry(key + '\\ProxyStubClsid32', None, proxy, False),
        RegistryEntry(key + '\\TypeLib', None, registry_form(library.guid), False),
        RegistryEntry(key + '\\TypeLib', 'Version', '%x.%x' % library.version, False),
    ]


def is_registered_interface(info):
    """RegisterTypeLib registers dispinterfaces and automation-compatible interfaces."""
    return info.keyword == 'dispinterface' or (
        info.keyword == 'interface' and ('oleautomation' in info.attributes or 'dual' in info.attributes))


def registry_entries(library, platform):
    entries = []
    for info in library.types:
        if info.keyword == 'coclass':
            entries += class_entries(library, info)
    entries += type_library_entries(library, platform)
    for info in library.types:
        if is_registered_interface(info):
            entries += interface_entries(library, info)
    return entries


# --- ClassRegistration.h ---------------------------------------------------------------

def class_registration(library, idl_name):
    out = [GENERATED_NOTICE.format(idl=idl_name),
           '// The threading model under which DllRegisterServer registers each class.\n',
           '#pragma once\n',
           f'#include "{library.name}_TLB.h"\n',
           'namespace korvane::contract {\n',
           'struct ClassThreadingModel {',
           '  const CLSID& clsid;',
           '  const wchar_t* value;  // InprocServer32\'s ThreadingModel',
           '};\n',
           'inline constexpr ClassThreadingModel classThreadingModels[] = {']
    for info in library.types:
        if info.keyword == 'coclass':
            out.append(f'    {{CLSID_{info.name}, {wide(THREADING_MODELS[info.threading])}}},')
    out.append('};\n')
    out.append('}  // namespace korvane::contract')
    return '\n'.join(out) + '\n'


# --- Server.<platform>.wxs --------------------------------------------------------------

def installer_names(platform):
    """The installer's names for one bitness's server: its file (also the
    preprocessor variable that gives the file's source), its folder (a public
    property, so that an administrator can choose it) and its components."""
    title = platform.capitalize()
    return {'file': f'{title}Dll', 'folder': f'INSTALLDIR{platform[3:]}',
            'server': f'{title}Server', 'shared': f'{title}SharedEntries'}


def formatted(text):
    """Literal text as a Windows Installer Formatted value."""
    return re.sub(r'[\[\]]', lambda bracket: f'[\\{bracket.group()}]', text)


def installer_value(data, names):
    placeholders = {SHORT_PATH: f'[!{names["file"]}]', LONG_PATH: f'[#{names["file"]}]',
                    FOLDER: f'[{names["folder"]}]'}
    return placeholders.get(data) if not isinstance(data, str) else formatted(data)


def element(name, attributes, indent):
    text = ' '.join(f'{key}={quoteattr(value)}' for key, value in attributes)
    return f'{" " * indent}<{name} {text}/>'


def registry_value(entry, names, key_path=False):
    attributes = [('Root', 'HKLM'), ('Key', formatted('Software\\Classes\\' + entry.key))]
    if entry.name is not None:
        attributes.append(('Name', formatted(entry.name)))
    attributes += [('Type', 'string'), ('Value', installer_value(entry.data, names))]
    if key_path:
        attributes.append(('KeyPath', 'yes'))
    return element('RegistryValue', attributes, 8)


def component_guid(library, name):
    """A component's GUID: the same in every build for as long as its name stays."""
    return str(uuid.uuid5(uuid.UUID(library.guid), name)).upper()


def component(library, name, win64, body):
    head = (f'      <Component Id={quoteattr(name)} Guid={quoteattr(component_guid(library, name))} '
            f'Win64={quoteattr(win64)}>')
    return [head] + body + ['      </Component>']


def wix_server(library, platform, idl_name):
    names = installer_names(platform)
    win64 = 'yes' if platform == 'win64' else 'no'
    entries = registry_entries(library, platform)
    own = [entry for entry in entries if not entry.shared]
    shared = [entry for entry in entries if entry.shared]
    server = [element('File', [('Id', names['file']), ('Source', f'$(var.{names["file"]})'),
                               ('KeyPath', 'yes')], 8)]
    server += [registry_value(entry, names) for entry in own]
    shared_values = [registry_value(entry, names, key_path=index == 0) for index, entry in enumerate(shared)]
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<!-- ' + GENERATED_NOTICE.format(idl=idl_name)[3:].rstrip() + ' -->',
           f'<!-- The {platform.capitalize()} server. {names["server"]}: the DLL ($(var.{names["file"]})) in',
           f'     {names["folder"]} with the entries that DllRegisterServer and RegisterTypeLib',
           f'     write in its registry view. {names["shared"]}: the entries that 32-bit and',
           '     64-bit clients share (ProgIDs; the type library\'s name, flags and help',
           '     folder), present when $(var.SharedEntries) names this bitness: a package',
           '     holds the shared entries of one bitness only. -->',
           '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
           '  <Fragment>',
           f'    <DirectoryRef Id={quoteattr(names["folder"])}>']
    out += component(library, names['server'], win64, server)
    out.append(f'      <?if $(var.SharedEntries) = {platform} ?>')
    out += component(library, names['shared'], win64, shared_values)
    out.append('      <?endif?>')
    out += ['    </DirectoryRef>', '  </Fragment>', '</Wix>']
    return '\n'.join(out) + '\n'
