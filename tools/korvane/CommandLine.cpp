/*
 * Turns the program's arguments into one Command variant. splitArguments first separates words
 * from options, maps short spellings to long names and keeps the first problem it finds.
 * parseCommandLine then reports that problem, handles help and --version, and checks the options
 * against the command's list through expectOptionsOf. It then hands the words after the command
 * word to a builder for that command, which checks counts and option combinations. Each error is a
 * BadUsage CommandError that carries the command's usage lines.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <map>

#include "CommandError.h"
#include "HelpText.h"

namespace korvane::cli {
namespace {

// The request that --version makes when no command is given; it stands in
// for a command in the checks of the options.
constexpr std::wstring_view versionRequest = L"--version";

// takesValue decides whether the option consumes "=value" or the next argument.
struct OptionSpec {
  std::wstring_view name;  // the long name
  bool takesValue;
};

// Lists every long option the parser knows. Whether a given command takes it is checked separately
// through optionsOf, so a new option needs an entry in both places.
constexpr OptionSpec knownOptions[] = {
    {L"--quiet", false},   {L"--chunk", true},     {L"--key", true},     {L"--key-field", true},
    {L"--keys-only", false}, {L"--out-dir", true}, {L"--ext", true},     {L"--replace", false},
    {L"--help", false},      {L"--version", false},  {L"--recursive", false}, {L"--update", false},
    {L"--name", true},       {L"--all", false},      {L"--format", true},
};

// Uses a linear search. nullptr for a name not in the table makes splitArguments note "unknown
// option".
const OptionSpec* findOption(std::wstring_view longName) {
  for (const OptionSpec& option : knownOptions) {
    if (option.name == longName) return &option;
  }
  return nullptr;
}

// The long option that a short or Windows spelling stands for; any other
// name as it is.
std::wstring_view longOption(std::wstring_view name) {
  if (name == L"-q") return L"--quiet";
  if (name == L"-r") return L"--recursive";
  if (name == L"-h" || name == L"-?" || name == L"/?") return L"--help";
  return name;
}

// The options a request takes besides --quiet and --help, which every
// request takes.
std::vector<std::wstring_view> optionsOf(std::wstring_view request) {
  // A request not named here gets an empty list, so it accepts only --quiet. --help never reaches
  // this check, because splitArguments keeps it as a flag rather than in the options map.
  if (request == L"init") return {L"--key-field"};
  if (request == L"list") return {L"--key-field", L"--format"};
  if (request == L"put") return {L"--key", L"--key-field", L"--chunk", L"--keys-only", L"--recursive", L"--update"};
  if (request == L"get") {
    return {L"--key", L"--key-field", L"--chunk", L"--out-dir", L"--ext", L"--replace", L"--name", L"--all"};
  }
  if (request == L"delete" || request == L"verify") return {L"--key", L"--key-field", L"--name"};
  // --version lists itself, so a bare "korvane --version" passes expectOptionsOf.
  if (request == versionRequest) return {versionRequest};
  return {};
}

// "-" (standard input or output) and negative numbers (-7, -2.5: keys) are
// arguments, not options.
bool looksLikeOption(std::wstring_view argument) {
  // "/?" is matched before the dash test, because it does not start with '-'.
  if (argument == L"/?") return true;
  if (argument.size() < 2 || argument[0] != L'-') return false;
  // "-" is a word because it is too short, and "-7" and "-.5" are words because a digit or dot
  // follows the dash. "-x" and "--chunk" are options.
  return !std::iswdigit(argument[1]) && argument[1] != L'.';
}

// With an empty command, the hint is "korvane --help"; with "put", it is "korvane put --help".
CommandError usageError(const std::wstring& problem, std::wstring_view command) {
  return CommandError(BadUsage, problem + L"\n" + usageLines(command) + L"Run \"korvane " +
                                    (command.empty() ? L"" : std::wstring(command) + L" ") + L"--help\" for more.");
}

// The command line split into words (the command, then its arguments in
// order) and options by their long name, wherever each stood. "--" ends the
// options, so that a file may be called "--quiet". A problem is kept rather
// than thrown, so that it is reported with the usage of the command, which
// may come after it.
struct ParsedArguments {
  std::vector<std::wstring> words;
  std::map<std::wstring, std::wstring, std::less<>> options;  // a flag's value is empty
  bool help = false;
  std::optional<std::wstring> problem;  // the first one

  // Only the first problem is kept; later ones are dropped.
  void note(std::wstring text) {
    if (!problem) problem = std::move(text);
  }
};

ParsedArguments splitArguments(const std::vector<std::wstring_view>& arguments) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  // An index loop, because an option that takes a value may consume the next argument through ++i.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring_view argument = arguments[i];
    // After "--", every argument is a word, even one that looks like an option.
    if (optionsEnded || !looksLikeOption(argument)) {
      parsed.words.emplace_back(argument);
      continue;
    }
    if (argument == L"--") {
      optionsEnded = true;
      continue;
    }
    // "--chunk=8192" splits into "--chunk" and "8192". With no '=', equals is npos and substr
    // takes the whole argument.
    const std::size_t equals = argument.find(L'=');
    const std::wstring spelled(argument.substr(0, equals));  // as the user wrote it, for the messages
    const OptionSpec* option = findOption(longOption(spelled));
    if (!option) {
      parsed.note(L"unknown option " + spelled);
      continue;
    }
    std::optional<std::wstring> value;
    if (equals != std::wstring_view::npos) value = std::wstring(argument.substr(equals + 1));
    if (option->takesValue && !value) {
      // The next argument is taken as the value whatever it looks like, so "--key --quiet" sets
      // the key to "--quiet".
      if (i + 1 == arguments.size()) {
        parsed.note(spelled + L" needs a value");
        continue;
      }
      value = std::wstring(arguments[++i]);
    }
    if (!option->takesValue && value) {
      parsed.note(spelled + L" takes no value");
      continue;
    }
    // --help is a flag outside the map, so repeating it is no problem.
    if (option->name == L"--help") {
      parsed.help = true;
    } else if (!parsed.options.emplace(option->name, value.value_or(L"")).second) {
      parsed.note(std::wstring(option->name) + L" is given twice");
    }
  }
  return parsed;
}

// Throws on the first option, in the map's name order, that the request does not take. --quiet is
// always allowed.
void expectOptionsOf(const ParsedArguments& parsed, std::wstring_view request) {
  const std::vector<std::wstring_view> taken = optionsOf(request);
  for (const auto& [name, value] : parsed.options) {
    if (name == L"--quiet" || std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    throw usageError(std::wstring(request) + L" takes no option " + name, request == versionRequest ? L"" : request);
  }
}

// The arguments after the command word.
struct CommandArguments {
  std::wstring_view command;
  std::vector<std::wstring> positional;
  // Refers to the map inside ParsedArguments, so a CommandArguments must not outlive the
  // ParsedArguments it came from.
  const std::map<std::wstring, std::wstring, std::less<>>& options;

  bool quiet() const { return options.contains(L"--quiet"); }
};

void expectAtLeast(const CommandArguments& parsed, std::size_t count) {
  if (parsed.positional.size() < count) {
    throw usageError(L"too few arguments for " + std::wstring(parsed.command), parsed.command);
  }
}

// Requires exactly `count` words, and names the first extra word in the message.
void expectPositional(const CommandArguments& parsed, std::size_t count) {
  expectAtLeast(parsed, count);
  if (parsed.positional.size() > count) {
    throw usageError(L"unexpected argument \"" + parsed.positional[count] + L"\"", parsed.command);
  }
}

TransferOptions transferOptions(const CommandArguments& parsed) {
  TransferOptions options;
  options.quiet = parsed.quiet();
  if (const auto chunk = parsed.options.find(L"--chunk"); chunk != parsed.options.end()) {
    const std::wstring& text = chunk->second;
    wchar_t* end = nullptr;
    // errno is cleared so that an out-of-range value from wcstoll shows as ERANGE. The check then
    // rejects empty text, trailing characters ("4k") and values outside 1..MaxBufferSize ("0").
    errno = 0;
    const long long bytes = std::wcstoll(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0' || errno != 0 || bytes < 1 || bytes > MaxBufferSize) {
      throw usageError(L"--chunk takes a number of bytes from 1 to " + std::to_wstring(MaxBufferSize) + L": \"" +
                           text + L"\"",
                       parsed.command);
    }
    options.chunkSize = static_cast<long>(bytes);
  }
  return options;
}

RecordKey recordKey(const std::wstring& text, std::wstring_view command) {
  auto key = RecordKey::parse(text);
  if (!key) {
    throw usageError(L"the key \"" + text + L"\" is neither a number nor a text in apostrophes ('" + text + L"')",
                     command);
  }
  return *key;
}

// --key-field NAME --key VALUE: the key field (ID when left out) and the
// key; nothing when neither is given.
std::optional<std::pair<std::wstring, RecordKey>> keyOptions(const CommandArguments& parsed) {
  const auto key = parsed.options.find(L"--key");
  const auto keyField = parsed.options.find(L"--key-field");
  if (key == parsed.options.end()) {
    // Here --key-field alone is an error. keyFieldOption, by contrast, accepts it alone.
    if (keyField != parsed.options.end()) throw usageError(L"--key-field needs --key", parsed.command);
    return std::nullopt;
  }
  return std::pair(keyField == parsed.options.end() ? std::wstring(defaultKeyField) : keyField->second,
                   recordKey(key->second, parsed.command));
}

// Returns the --key-field value, or defaultKeyField when it is absent, whether or not --key is
// given.
std::wstring keyFieldOption(const CommandArguments& parsed) {
  const auto keyField = parsed.options.find(L"--key-field");
  return keyField == parsed.options.end() ? std::wstring(defaultKeyField) : keyField->second;
}

InitCommand initCommand(const CommandArguments& parsed) {
  // Takes exactly three words: connection, table and field.
  expectPositional(parsed, 3);
  InitCommand init{parsed.positional[0], parsed.positional[1], parsed.positional[2]};
  init.keyField = keyFieldOption(parsed);
  init.quiet = parsed.quiet();
  return init;
}

PutCommand putCommand(const CommandArguments& parsed) {
  expectAtLeast(parsed, 4);
  PutCommand put;
  put.connection = parsed.positional[0];
  put.table = parsed.positional[1];
  put.field = parsed.positional[2];
  // Every word after the field is a file, and expectAtLeast(4) guarantees at least one.
  put.files.assign(parsed.positional.begin() + 3, parsed.positional.end());
  // Without --key, --key-field names the field whose value the summaries show.
  put.keyField = keyFieldOption(parsed);
  if (const auto key = parsed.options.find(L"--key"); key != parsed.options.end()) {
    if (put.files.size() > 1) throw usageError(L"--key names one row: give one file with it", parsed.command);
    put.key = recordKey(key->second, parsed.command);
  }
  put.keysOnly = parsed.options.contains(L"--keys-only");
  put.recursive = parsed.options.contains(L"--recursive");
  put.update = parsed.options.contains(L"--update");
  // A fixed key conflicts with storing by file name.
  if (put.key && (put.recursive || put.update)) {
    throw usageError(L"--key writes one row by its key: --recursive and --update store files by name", parsed.command);
  }
  put.options = transferOptions(parsed);
  return put;
}

// With --out-dir, the rows' keys follow <field>, the key field given with
// --key-field (ID when left out).
GetCommand getManyCommand(const CommandArguments& parsed, const std::wstring& outDir) {
  const auto& p = parsed.positional;
  if (parsed.options.contains(L"--key")) {
    throw usageError(L"with --out-dir the keys follow <field>: --key is not taken", parsed.command);
  }
  expectAtLeast(parsed, 4);
  // In field order, keys, file and extension start empty, outDir is set, and the key words fill
  // keys next.
  GetCommand get{p[0], p[1], p[2], keyFieldOption(parsed), {}, {}, outDir, {}, transferOptions(parsed)};
  // Each word after the field is parsed as one key. For example, "1 2 'a'" gives three keys, and
  // any bad key throws.
  for (auto key = p.begin() + 3; key != p.end(); ++key) get.keys.push_back(recordKey(*key, parsed.command));
  if (const auto extension = parsed.options.find(L"--ext"); extension != parsed.options.end()) {
    get.extension = extension->second;
  }
  get.replace = parsed.options.contains(L"--replace");
  return get;
}

// get by name: --name NAME <file>, or the rows whose names match --name
// (or --all) into the tree under --out-dir.
GetCommand getByNameCommand(const CommandArguments& parsed) {
  const auto name = parsed.options.find(L"--name");
  const bool all = parsed.options.contains(L"--all");
  const auto outDir = parsed.options.find(L"--out-dir");
  // --name and --all exclude each other, and --key and --ext are refused, because they belong to
  // the key forms.
  if (name != parsed.options.end() && all) throw usageError(L"--all gets every row: give no --name with it", parsed.command);
  for (const wchar_t* byKey : {L"--key", L"--ext"}) {
    if (parsed.options.contains(byKey)) {
      throw usageError(std::wstring(byKey) + L" goes with keys, not with --name or --all", parsed.command);
    }
  }
  GetCommand get{};
  get.keyField = keyFieldOption(parsed);
  get.options = transferOptions(parsed);
  get.all = all;
  if (name != parsed.options.end()) get.name = name->second;
  // Without --out-dir, a fourth word is the file and --all is refused. With --out-dir, exactly
  // three words are taken.
  if (outDir == parsed.options.end()) {
    if (all) throw usageError(L"--all needs --out-dir, the folder the files go into", parsed.command);
    expectPositional(parsed, 4);
    get.file = parsed.positional[3];
  } else {
    expectPositional(parsed, 3);
    get.outDir = outDir->second;
    get.replace = parsed.options.contains(L"--replace");
  }
  get.connection = parsed.positional[0];
  get.table = parsed.positional[1];
  get.field = parsed.positional[2];
  return get;
}

// get names its row either by position, <key-field> <key> before <file>, or
// with the options that put takes; or several rows with --out-dir; or rows
// by their names.
GetCommand getCommand(const CommandArguments& parsed) {
  // The order decides the form: by name or --all first, then several keys with --out-dir, then one
  // row.
  if (parsed.options.contains(L"--name") || parsed.options.contains(L"--all")) return getByNameCommand(parsed);
  if (const auto outDir = parsed.options.find(L"--out-dir"); outDir != parsed.options.end()) {
    return getManyCommand(parsed, outDir->second);
  }
  for (const wchar_t* manyOnly : {L"--ext", L"--replace"}) {
    if (parsed.options.contains(manyOnly)) throw usageError(std::wstring(manyOnly) + L" needs --out-dir", parsed.command);
  }
  const auto& p = parsed.positional;
  const auto key = keyOptions(parsed);
  // Six words are connection, table, field, key field, key and file, so a --key as well is
  // refused.
  if (p.size() == 6) {
    if (key) throw usageError(L"the key is given twice: as <key-field> <key> and with --key", parsed.command);
    return GetCommand{p[0], p[1], p[2], p[3], {recordKey(p[4], parsed.command)}, p[5], {}, {},
                      transferOptions(parsed)};
  }
  // Four words need --key. Any count other than four or six is rejected by expectPositional just
  // below, so the line after it runs only with four words and a key, and key->first is present.
  if (p.size() == 4 && !key) {
    throw usageError(L"get needs the row's key: <key-field> <key>, or --key VALUE", parsed.command);
  }
  expectPositional(parsed, 4);
  return GetCommand{p[0], p[1], p[2], key->first, {key->second}, p[3], {}, {}, transferOptions(parsed)};
}

ListCommand listCommand(const CommandArguments& parsed) {
  expectPositional(parsed, 3);
  const auto& p = parsed.positional;
  ListCommand list{p[0], p[1], p[2], keyFieldOption(parsed), parsed.quiet()};
  if (const auto format = parsed.options.find(L"--format"); format != parsed.options.end()) {
    // Text is the default; a --format value other than text, tsv or jsonl is refused.
    if (format->second == L"tsv") {
      list.format = ListFormat::Tsv;
    } else if (format->second == L"jsonl") {
      list.format = ListFormat::JsonLines;
    } else if (format->second != L"text") {
      throw usageError(L"--format is text, tsv or jsonl, not \"" + format->second + L"\"", parsed.command);
    }
  }
  return list;
}

// --key KEY or --name NAME; neither only where `neitherAllowed`.
RowChoice rowChoice(const CommandArguments& parsed, bool neitherAllowed) {
  RowChoice rows;
  if (const auto key = parsed.options.find(L"--key"); key != parsed.options.end()) {
    rows.key = recordKey(key->second, parsed.command);
  }
  if (const auto name = parsed.options.find(L"--name"); name != parsed.options.end()) rows.name = name->second;
  if (rows.key && rows.name) throw usageError(L"give --key or --name, not both", parsed.command);
  if (!rows.key && !rows.name && !neitherAllowed) throw usageError(L"name the rows with --key or --name", parsed.command);
  return rows;
}

DeleteCommand deleteCommand(const CommandArguments& parsed) {
  // delete takes two or three words; with no third, the field is an empty string.
  expectAtLeast(parsed, 2);
  if (parsed.positional.size() > 3) {
    throw usageError(L"unexpected argument \"" + parsed.positional[3] + L"\"", parsed.command);
  }
  const auto& p = parsed.positional;
  return DeleteCommand{p[0], p[1], p.size() == 3 ? p[2] : std::wstring(), keyFieldOption(parsed),
                       rowChoice(parsed, false), parsed.quiet()};
}

VerifyCommand verifyCommand(const CommandArguments& parsed) {
  expectPositional(parsed, 3);
  const auto& p = parsed.positional;
  return VerifyCommand{p[0], p[1], p[2], keyFieldOption(parsed), rowChoice(parsed, true), parsed.quiet()};
}

// Help on the command named first ("korvane put --help", "korvane --help
// put"), or after the word help ("korvane help put"); the program's help
// when none is named.
HelpRequest helpRequest(const std::vector<std::wstring>& words) {
  std::size_t named = 0;
  // "help put" takes words[1], "put --help" takes words[0], and a bare "help" or "--help" leaves
  // the topic empty.
  if (!words.empty() && words[0] == L"help") named = 1;
  const std::wstring topic = named < words.size() ? words[named] : std::wstring();
  if (!topic.empty() && !isCommand(topic)) throw usageError(L"no command is called \"" + topic + L"\"", L"");
  return HelpRequest{topic};
}

}  // namespace

Command parseCommandLine(const std::vector<std::wstring_view>& arguments) {
  const ParsedArguments parsed = splitArguments(arguments);
  const std::wstring command = parsed.words.empty() ? std::wstring() : parsed.words.front();
  // The first problem is reported with the usage of the command word, even if the problem came
  // before that word.
  if (parsed.problem) throw usageError(*parsed.problem, isCommand(command) ? command : L"");
  // Help outranks every other request, except a problem noted while splitting.
  if (parsed.help || command == L"help") return helpRequest(parsed.words);
  if (command.empty()) {
    // Without a command word, only --version is accepted, and only with the options it allows.
    if (!parsed.options.contains(versionRequest)) throw usageError(L"no command given", L"");
    expectOptionsOf(parsed, versionRequest);
    return VersionRequest{};
  }
  if (!isCommand(command)) throw usageError(L"unknown command \"" + command + L"\"", L"");
  expectOptionsOf(parsed, command);

  // The positional words leave out the command word itself.
  const CommandArguments commandArguments{command, {parsed.words.begin() + 1, parsed.words.end()}, parsed.options};
  if (command == L"init") return initCommand(commandArguments);
  if (command == L"put") return putCommand(commandArguments);
  if (command == L"get") return getCommand(commandArguments);
  if (command == L"list") return listCommand(commandArguments);
  if (command == L"delete") return deleteCommand(commandArguments);
  if (command == L"verify") return verifyCommand(commandArguments);
  // Their output is the result, so --quiet leaves it as it is.
  if (command == L"regvalues") {
    expectPositional(commandArguments, 1);
    return RegValuesCommand{commandArguments.positional[0]};
  }
  // Any other command that isCommand accepts ends here and takes no words.
  expectPositional(commandArguments, 0);
  return ComputerNameCommand{};
}

}  // namespace korvane::cli
