"""Reading Korvane.idl: the subset of MIDL syntax it uses, parsed into a
Library and checked, every mistake reported as an IdlError with its line.

The subset: one library block with uuid/version/lcid/helpstring and
importlib; forward declarations of interfaces (interface Name;); interfaces
with uuid/version/helpstring/dual/oleautomation and a base interface;
dispinterfaces with an empty properties section; coclasses with
uuid/version/helpstring/threading and default/source entries; methods with
id/propget/propput/helpstring and the _stdcall convention; parameters with
in/out/retval/optional/defaultvalue; the types long, BSTR, VARIANT,
VARIANT_BOOL, HRESULT and void, and the library's enumerations, each behind
any number of pointers (a by-value void parameter is an untyped
pointer-sized argument).

Enumerations are spelled

    typedef [uuid(...), version(1.0), helpstring("...")]
    enum Name
    {
      [helpstring("...")] first = 0,
      second = 1
    } Name;

the tag after enum optional and, when given, the typedef's name; every
constant with its value (a 32-bit integer, decimal or 0x hexadecimal) and
optionally a helpstring; no comma after the last constant. A constant's
name is unique in the library, as C++ and Visual Basic see them all in one
scope. An enumeration cannot be a default value's type.

As in MIDL, a type is named only after its definition or a forward
declaration (an enumeration only after its definition). Anything else is
reported with its line number.
"""

import dataclasses
import re


class IdlError(Exception):
    def __init__(self, line, message):
        super().__init__(message)
        self.line = line


# --- tokens -----------------------------------------------------------------

@dataclasses.dataclass
class Token:
    kind: str  # 'guid', 'number', 'string', 'ident', 'punct', 'end'
    text: str
    line: int


TOKEN_PATTERNS = [
    ('space', r'[ \t\r]+'),
    ('newline', r'\n'),
    ('comment', r'//[^\n]*|/\*(?:.|\n)*?\*/'),
    ('guid', r'[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b'),
    ('number', r'-?(?:0[xX][0-9A-Fa-f]+|\d+(?:\.\d+)?)\b'),
    ('string', r'"(?:[^"\\\n]|\\["\\])*"'),
    ('ident', r'[A-Za-z_][A-Za-z0-9_]*'),
    ('punct', r'[\[\](){};:,*=]'),
]
TOKEN_RE = re.compile('|'.join(f'(?P<{name}>{pattern})' for name, pattern in TOKEN_PATTERNS))


def tokenize(source):
    tokens = []
    line = 1
    position = 0
    while position < len(source):
        match = TOKEN_RE.match(source, position)
        if not match:
            raise IdlError(line, f'unexpected character {source[position]!r}')
        kind, text = match.lastgroup, match.group()
        if kind == 'string':
            body = text[1:-1]
            if not all(' ' <= c <= '~' for c in body):
                raise IdlError(line, 'strings must be printable ASCII')
            text = re.sub(r'\\(.)', r'\1', body)
        if kind not in ('space', 'newline', 'comment'):
            tokens.append(Token(kind, text, line))
        line += match.group().count('\n')
        position = match.end()
    tokens.append(Token('end', '', line))
    return tokens


# --- the description ----------------------------------------------------------

# IDL base type -> (VARTYPE, C++ type)
BASE_TYPES = {
    'long': ('VT_I4', 'long'),
    'BSTR': ('VT_BSTR', 'BSTR'),
    'VARIANT': ('VT_VARIANT', 'VARIANT'),
    'VARIANT_BOOL': ('VT_BOOL', 'VARIANT_BOOL'),
    'HRESULT': ('VT_HRESULT', 'HRESULT'),
    'void': ('VT_VOID', 'void'),
}


@dataclasses.dataclass
class Type:
    base: str  # a name of BASE_TYPES, or of one of the library's enumerations
    pointers: int

    def idl(self):
        return self.base + '*' * self.pointers

    def is_enumeration(self):
        return self.base not in BASE_TYPES


@dataclasses.dataclass
class Param:
    name: str  # '' when the parameter has no name
    type: Type
    flags: list  # IDL attribute names in the order of PARAM_FLAGS
    default: object  # None, int or str
    line: int


@dataclasses.dataclass
class Method:
    name: str
    id: int
    invoke_kind: str  # 'INVOKE_FUNC', 'INVOKE_PROPERTYGET', 'INVOKE_PROPERTYPUT'
    result: Type
    help: str
    params: list
    line: int

    def cpp_name(self):
        prefix = {'INVOKE_FUNC': '', 'INVOKE_PROPERTYGET': 'get_', 'INVOKE_PROPERTYPUT': 'put_'}
        return prefix[self.invoke_kind] + self.name


@dataclasses.dataclass
class Implemented:
    keyword: str  # 'interface' or 'dispinterface'
    name: str
    flags: list  # IDL attribute names
    line: int


@dataclasses.dataclass
class Constant:
    name: str
    value: int
    help: str
    line: int


@dataclasses.dataclass
class TypeInfo:
    keyword: str  # 'interface', 'dispinterface', 'coclass' or 'enum'
    name: str
    guid: str
    version: tuple
    help: str
    attributes: list  # flag attributes given in the IDL (dual, oleautomation)
    threading: str  # a coclass's threading model as the IDL names it (apartment, ...)
    parent: str
    methods: list
    implemented: list
    line: int
    constants: list = dataclasses.field(default_factory=list)  # an enumeration's, in order


@dataclasses.dataclass
class ForwardDeclaration:
    name: str
    position: int  # how many types the library defines before it
    line: int


@dataclasses.dataclass
class Library:
    name: str
    guid: str
    version: tuple
    lcid: int
    help: str
    imports: list
    types: list
    forward_declarations: list


# --- parser -------------------------------------------------------------------

# Value kinds of attributes.
FLAG, GUID, VERSION, NUMBER, STRING, LITERAL, NAME = \
    'flag', 'guid', 'version', 'number', 'string', 'literal', 'name'

LIBRARY_ATTRIBUTES = {'uuid': GUID, 'version': VERSION, 'lcid': NUMBER, 'helpstring': STRING}
INTERFACE_ATTRIBUTES = {'uuid': GUID, 'version': VERSION, 'helpstring': STRING,
                        'dual': FLAG, 'oleautomation': FLAG}
DISPINTERFACE_ATTRIBUTES = {'uuid': GUID, 'version': VERSION, 'helpstring': STRING}
COCLASS_ATTRIBUTES = {'uuid': GUID, 'version': VERSION, 'helpstring': STRING, 'threading': NAME}
ENUM_ATTRIBUTES = {'uuid': GUID, 'version': VERSION, 'helpstring': STRING}
CONSTANT_ATTRIBUTES = {'helpstring': STRING}
IMPLEMENTED_ATTRIBUTES = {'default': FLAG, 'source': FLAG}
METHOD_ATTRIBUTES = {'id': NUMBER, 'propget': FLAG, 'propput': FLAG, 'helpstring': STRING}
PARAM_ATTRIBUTES = {'in': FLAG, 'out': FLAG, 'retval': FLAG, 'optional': FLAG,
                    'defaultvalue': LITERAL}

CALLING_CONVENTIONS = ('_stdcall', '__stdcall')


class Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.index = 0
        self.enumerations = set()  # the names of the enumerations defined so far

    # token helpers

    @property
    def token(self):
        return self.tokens[self.index]

    def peek(self, offset=1):
        return self.tokens[min(self.index + offset, len(self.tokens) - 1)]

    def fail(self, message, token=None):
        raise IdlError((token or self.token).line, message)

    def describe(self, token):
        return 'the end of the file' if token.kind == 'end' else repr(token.text)

    def at(self, text):
        return self.token.kind in ('ident', 'punct') and self.token.text == text

    def expect(self, text):
        if not self.at(text):
            self.fail(f'expected {text!r} but found {self.describe(self.token)}')
        self.index += 1

    def accept(self, text):
        if self.at(text):
            self.index += 1
            return True
        return False

    def take(self, kind, what):
        token = self.token
        if token.kind != kind:
            self.fail(f'expected {what} but found {self.describe(token)}')
        self.index += 1
        return token

    def identifier(self, what='a name'):
        return self.take('ident', what).text

    # attributes

    def attribute_list(self):
        """Parses an optional [ ... ] list into (name, value token or None, line) triples."""
        found = []
        if not self.accept('['):
            return found
        while True:
            token = self.token
            name = self.identifier('an attribute')
            value = None
            if self.accept('('):
                value = self.token
                if value.kind not in ('guid', 'number', 'string', 'ident'):
                    self.fail(f'expected a value for {name}, found {self.describe(value)}')
                self.index += 1
                self.expect(')')
            found.append((name, value, token.line))
            if not self.accept(','):
                break
        self.expect(']')
        return found

    def attributes(self, allowed, where):
        return checked_attributes(self.attribute_list(), allowed, where)

    # types

    def type(self):
        token = self.token
        base = self.identifier('a type')
        if base not in BASE_TYPES and base not in self.enumerations:
            self.fail(f'type {base!r} is neither supported nor an enumeration defined before', token)
        pointers = 0
        while self.accept('*'):
            pointers += 1
        if base == 'void' and pointers:
            self.fail('pointers to void are not supported', token)
        return Type(base, pointers)

    # library

    def library(self):
        attributes = self.attributes(LIBRARY_ATTRIBUTES, 'a library')
        line = self.token.line
        self.expect('library')
        name = self.identifier('the library name')
        require(attributes, 'uuid', line, f'library {name}')
        library = Library(name, attributes['uuid'], attributes.get('version', (0, 0)),
                          attributes.get('lcid', 0), attributes.get('helpstring'), [], [], [])
        self.expect('{')
        while not self.accept('}'):
            if self.accept('importlib'):
                self.expect('(')
                library.imports.append(self.take('string', 'a type library file name').text)
                self.expect(')')
                self.expect(';')
            elif self.at('interface'):
                line = self.token.line
                self.index += 1
                name = self.identifier('the interface name')
                self.expect(';')
                library.forward_declarations.append(ForwardDeclaration(name, len(library.types), line))
            elif self.at('typedef'):
                library.types.append(self.enumeration())
            else:
                library.types.append(self.type_definition())
        self.expect(';')
        if self.token.kind != 'end':
            self.fail(f'expected the end of the file after the library, found {self.describe(self.token)}')
        return library

    def type_definition(self):
        if not self.at('['):
            self.fail(f'expected importlib, typedef or an attributed type, found {self.describe(self.token)}')
        attribute_list = self.attribute_list()
        keyword = self.token
        parsers = {'interface': (INTERFACE_ATTRIBUTES, self.interface),
                   'dispinterface': (DISPINTERFACE_ATTRIBUTES, self.dispinterface),
                   'coclass': (COCLASS_ATTRIBUTES, self.coclass)}
        if keyword.kind != 'ident' or keyword.text not in parsers:
            self.fail(f'expected interface, dispinterface or coclass, found {self.describe(keyword)}')
        allowed, parse = parsers[keyword.text]
        attributes = checked_attributes(attribute_list, allowed, f'a {keyword.text}')
        self.index += 1
        name = self.identifier(f'the {keyword.text} name')
        require(attributes, 'uuid', keyword.line, f'{keyword.text} {name}')
        info = TypeInfo(keyword.text, name, attributes['uuid'], attributes.get('version', (0, 0)),
                        attributes.get('helpstring'),
                        [a for a in ('dual', 'oleautomation') if attributes.get(a)],
                        attributes.get('threading'), None, [], [], keyword.line)
        parse(info)
        self.expect(';')
        return info

    def enumeration(self):
        line = self.token.line
        self.expect('typedef')
        attributes = self.attributes(ENUM_ATTRIBUTES, 'an enum')
        self.expect('enum')
        tag = self.identifier() if self.token.kind == 'ident' else None
        self.expect('{')
        constants = [self.constant()]
        while self.accept(','):
            constants.append(self.constant())
        self.expect('}')
        name_token = self.token
        name = self.identifier('the name of the enum typedef')
        if tag is not None and tag != name:
            self.fail(f'the enum {tag} must be named {name}, as its typedef', name_token)
        self.expect(';')
        require(attributes, 'uuid', line, f'enum {name}')
        self.enumerations.add(name)
        return TypeInfo('enum', name, attributes['uuid'], attributes.get('version', (0, 0)),
                        attributes.get('helpstring'), [], None, None, [], [], line, constants)

    def constant(self):
        attributes = self.attributes(CONSTANT_ATTRIBUTES, 'an enum constant')
        line = self.token.line
        name = self.identifier('a constant name')
        self.expect('=')
        token = self.take('number', f'the value of {name}')
        value = attribute_value(name, NUMBER, token)
        if not -2**31 <= value < 2**31:
            self.fail(f'the value of {name} does not fit 32 bits', token)
        return Constant(name, value, attributes.get('helpstring'), line)

    def interface(self, info):
        self.expect(':')
        info.parent = self.identifier('the base interface')
        self.expect('{')
        while not self.accept('}'):
            info.methods.append(self.method())

    def dispinterface(self, info):
        info.parent = 'IDispatch'
        self.expect('{')
        self.expect('properties')
        self.expect(':')
        if not self.at('methods'):
            self.fail('dispinterface properties are not supported')
        self.expect('methods')
        self.expect(':')
        while not self.accept('}'):
            info.methods.append(self.method())

    def coclass(self, info):
        self.expect('{')
        while not self.accept('}'):
            attributes = self.attributes(IMPLEMENTED_ATTRIBUTES, 'a coclass entry')
            line = self.token.line
            if self.at('interface') or self.at('dispinterface'):
                keyword = self.identifier()
            else:
                self.fail(f'expected interface or dispinterface, found {self.describe(self.token)}')
            name = self.identifier('an interface name')
            self.expect(';')
            info.implemented.append(Implemented(keyword, name, [a for a in IMPLEMENTED_ATTRIBUTES
                                                                if attributes.get(a)], line))

    def method(self):
        if not self.at('['):
            self.fail(f'expected a method with attributes, found {self.describe(self.token)}')
        attributes = self.attributes(METHOD_ATTRIBUTES, 'a method')
        line = self.token.line
        result = self.type()
        if self.token.kind == 'ident' and self.token.text in CALLING_CONVENTIONS:
            self.index += 1
        name = self.identifier('the method name')
        require(attributes, 'id', line, f'method {name}')
        if attributes.get('propget') and attributes.get('propput'):
            self.fail(f'method {name} cannot be both propget and propput', self.tokens[self.index - 1])
        invoke_kind = ('INVOKE_PROPERTYGET' if attributes.get('propget') else
                       'INVOKE_PROPERTYPUT' if attributes.get('propput') else 'INVOKE_FUNC')
        self.expect('(')
        params = []
        if self.at('void') and self.peek().text == ')':
            self.index += 1
        elif not self.at(')'):
            params.append(self.param())
            while self.accept(','):
                params.append(self.param())
        self.expect(')')
        self.expect(';')
        return Method(name, attributes['id'], invoke_kind, result, attributes.get('helpstring'), params, line)

    def param(self):
        line = self.token.line
        if not self.at('['):
            self.fail('every parameter needs attributes ([in], [out], ...)')
        attributes = self.attributes(PARAM_ATTRIBUTES, 'a parameter')
        type_ = self.type()
        name = self.identifier() if self.token.kind == 'ident' else ''
        flags = [a for a in PARAM_ATTRIBUTES if attributes.get(a) is not None]
        return Param(name, type_, flags, attributes.get('defaultvalue'), line)


def checked_attributes(attribute_list, allowed, where):
    """Checks a parsed attribute list against what `where` allows: {name: value}."""
    found = {}
    for name, token, line in attribute_list:
        kind = allowed.get(name)
        if kind is None:
            raise IdlError(line, f'attribute {name!r} is not supported on {where}')
        if name in found:
            raise IdlError(line, f'attribute {name!r} given twice')
        if (kind == FLAG) != (token is None):
            raise IdlError(line, f'attribute {name!r} ' + ('takes no value' if kind == FLAG else 'needs a value'))
        found[name] = True if kind == FLAG else attribute_value(name, kind, token)
    return found


def attribute_value(name, kind, token):
    text = token.text
    expected = {GUID: ('guid',), VERSION: ('number',), NUMBER: ('number',), STRING: ('string',),
                LITERAL: ('string', 'number'), NAME: ('ident',)}[kind]
    if token.kind not in expected:
        raise IdlError(token.line, f'{name} does not take {text!r}')
    if kind == GUID:
        return text.upper()
    if kind == VERSION:
        if not re.fullmatch(r'\d+\.\d+', text):
            raise IdlError(token.line, f'version must be major.minor, not {text!r}')
        return tuple(int(part) for part in text.split('.'))
    if token.kind == 'number':
        try:
            return int(text, 0)
        except ValueError:
            raise IdlError(token.line, f'{name} takes an integer, not {text!r}') from None
    return text


def require(attributes, name, line, where):
    if name not in attributes:
        raise IdlError(line, f'{where} needs the attribute {name!r}')


def read_library(source):
    """The checked description of the library that `source` (IDL text) declares."""
    library = Parser(tokenize(source)).library()
    check(library)
    return library


# --- checks -------------------------------------------------------------------

def check(library):
    types = {}
    for info in library.types:
        if info.name in types:
            raise IdlError(info.line, f'type {info.name} is defined twice')
        types[info.name] = info
    for info in library.types:
        if info.keyword == 'interface':
            parent = types.get(info.parent)
            if parent is None and not library.imports:
                raise IdlError(info.line, f'base interface {info.parent} is unknown')
            if parent is not None and parent.keyword != 'interface':
                raise IdlError(info.line, f'{info.parent} is not an interface')
        if info.keyword == 'coclass' and info.threading not in THREADING_MODELS:
            raise IdlError(info.line, f'coclass {info.name} needs the attribute threading('
                                      + '|'.join(THREADING_MODELS) + ')')
        for entry in info.implemented:
            target = types.get(entry.name)
            if target is None or target.keyword != entry.keyword:
                raise IdlError(entry.line, f'{entry.keyword} {entry.name} is not defined in this library')
        check_methods(info)
    check_declaration_order(library)
    check_dispid_names(library)
    check_constant_names(library, types)


def check_declaration_order(library):
    """A type of the library is named only after its definition or its forward
    declaration (a base interface only after its definition), and every
    forward declaration has its definition."""
    named_from = {}  # name -> the index of the first type that may name it
    for index, info in enumerate(library.types):
        named_from.setdefault(info.name, index + 1)
    for forward in library.forward_declarations:
        defined = next((t for t in library.types if t.name == forward.name), None)
        if defined is None or defined.keyword != 'interface':
            raise IdlError(forward.line, f'interface {forward.name} is declared but not defined in this library')
        named_from[forward.name] = min(named_from[forward.name], forward.position)
    defined_at = {info.name: index for index, info in enumerate(library.types)}
    for index, info in enumerate(library.types):
        # A base interface lends its vtable to the derived one: a forward
        # declaration of it is not enough.
        if info.keyword == 'interface' and defined_at.get(info.parent, -1) > index:
            raise IdlError(info.line, f'base interface {info.parent} must be defined before {info.name}')
        for entry in info.implemented:
            if named_from.get(entry.name, 0) > index:
                raise IdlError(entry.line, f'{entry.name} is named before its definition; declare it first '
                                           f'(interface {entry.name};)')


def check_methods(info):
    seen = {}
    for method in info.methods:
        key = (method.name, method.invoke_kind)
        if key in seen:
            raise IdlError(method.line, f'{info.name}.{method.name} is declared twice')
        seen[key] = method
        for other in seen.values():
            same_name, same_id = other.name == method.name, other.id == method.id
            if same_name != same_id:
                raise IdlError(method.line, f'{info.name}.{method.name}: only the get and put of one '
                                            f'property may share a DISPID, and they must share it')
        for position, param in enumerate(method.params):
            check_param(method, param, position == len(method.params) - 1)


def check_param(method, param, last):
    where = f'parameter {param.name or "(unnamed)"} of {method.name}'
    if 'in' not in param.flags and 'out' not in param.flags:
        raise IdlError(param.line, f'{where} needs [in] or [out]')
    if 'retval' in param.flags and not ('out' in param.flags and param.type.pointers and last):
        raise IdlError(param.line, f'{where}: retval must be the last parameter, out and a pointer')
    if not param.name and not (last and method.invoke_kind == 'INVOKE_PROPERTYPUT'):
        raise IdlError(param.line, f'{where}: only the value of a property put may be unnamed')
    if param.type.base == 'void' and 'out' in param.flags:
        raise IdlError(param.line, f'{where}: a void parameter can only be passed in')
    if param.default is not None:
        default_type(param)  # raises when the literal does not fit the type


def default_type(param):
    """The VARTYPE in which a parameter's default value is stored."""
    where = f'default value of {param.name}'
    base, value = param.type.base, param.default
    if base == 'BSTR' and isinstance(value, str):
        return 'VT_BSTR'
    if base == 'VARIANT_BOOL' and value in (0, -1):
        return 'VT_BOOL'
    if base == 'long' and isinstance(value, int) and -2**31 <= value < 2**31:
        return 'VT_I4'
    raise IdlError(param.line, f'{where}: {value!r} does not fit {param.type.idl()}')


def check_dispid_names(library):
    """Each member name becomes one DISPID_<name> constant, so it needs one DISPID."""
    ids = {}
    for info in library.types:
        for method in info.methods:
            previous = ids.setdefault(method.name, method.id)
            if previous != method.id:
                raise IdlError(method.line, f'{method.name} has DISPID {method.id} here and '
                                            f'{previous} elsewhere; DISPID_{method.name} would be ambiguous')


def check_constant_names(library, types):
    """The constants of all enumerations share one scope with the types."""
    seen = {}
    for info in library.types:
        for constant in info.constants:
            if constant.name in types:
                raise IdlError(constant.line, f'constant {constant.name} has the name of a type')
            if constant.name in seen:
                raise IdlError(constant.line, f'constant {constant.name} is defined twice')
            seen[constant.name] = constant


# InprocServer32's ThreadingModel for each threading attribute of a coclass.
THREADING_MODELS = {'apartment': 'Apartment', 'both': 'Both', 'free': 'Free', 'neutral': 'Neutral'}
