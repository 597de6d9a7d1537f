#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <map>

#include "CommandError.h"
#include "HelpText.h"

namespace korvane::cli {
namespace {

bool isHelpOption(std::wstring_view argument) {
  return argument == L"--help" || argument == L"-h" || argument == L"-?" || argument == L"/?";
}

// The long option that a short one stands for; any other argument as it is.
std::wstring_view longOption(std::wstring_view argument) {
  return argument == L"-q" ? L"--quiet" : argument;
}

CommandError usageError(const std::wstring& problem, std::wstring_view command) {
  return CommandError(BadUsage, problem + L"\n" + usageLines(command) + L"Run \"korvane " +
                                    (command.empty() ? L"" : std::wstring(command) + L" ") + L"--help\" for more.");
}

// The arguments of one command: the positional ones in order, the options by
// name. "--" ends the options, so that a file may be called "--quiet".
struct ParsedArguments {
  std::vector<std::wstring> positional;
  std::map<std::wstring, std::wstring, std::less<>> options;
  bool help = false;
};

ParsedArguments splitArguments(std::wstring_view command, const std::vector<std::wstring_view>& arguments,
                               const std::vector<std::wstring_view>& valueOptions,
                               const std::vector<std::wstring_view>& flagOptions) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::wstring_view argument = arguments[i];
    if (!optionsEnded && isHelpOption(argument)) {
      parsed.help = true;
      continue;
    }
    if (optionsEnded || !argument.starts_with(L"-") || argument == L"-") {
      parsed.positional.emplace_back(argument);
      continue;
    }
    if (argument == L"--") {
      optionsEnded = true;
      continue;
    }
    const std::wstring_view longName = longOption(argument);
    if (!longName.starts_with(L"--")) {
      // A negative number is a value, not an option.
      parsed.positional.emplace_back(argument);
      continue;
    }
    const std::size_t equals = longName.find(L'=');
    const std::wstring name(longName.substr(0, equals));
    std::optional<std::wstring> value;
    if (equals != std::wstring_view::npos) value = std::wstring(longName.substr(equals + 1));
    if (std::find(valueOptions.begin(), valueOptions.end(), name) != valueOptions.end()) {
      if (!value) {
        if (++i == arguments.size()) throw usageError(name + L" needs a value", command);
        value = std::wstring(arguments[i]);
      }
    } else if (std::find(flagOptions.begin(), flagOptions.end(), name) != flagOptions.end()) {
      if (value) throw usageError(name + L" takes no value", command);
      value = std::wstring();
    } else {
      throw usageError(L"unknown option " + name + L" for " + std::wstring(command), command);
    }
    if (!parsed.options.emplace(name, *value).second) throw usageError(name + L" is given twice", command);
  }
  return parsed;
}

void expectPositional(const ParsedArguments& parsed, std::size_t count, std::wstring_view command) {
  if (parsed.positional.size() < count) throw usageError(L"too few arguments for " + std::wstring(command), command);
  if (parsed.positional.size() > count) {
    throw usageError(L"unexpected argument \"" + parsed.positional[count] + L"\"", command);
  }
}

TransferOptions transferOptions(const ParsedArguments& parsed, std::wstring_view command) {
  TransferOptions options;
  options.quiet = parsed.options.contains(L"--quiet");
  if (const auto chunk = parsed.options.find(L"--chunk"); chunk != parsed.options.end()) {
    const std::wstring& text = chunk->second;
    wchar_t* end = nullptr;
    errno = 0;
    const long long bytes = std::wcstoll(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0' || errno != 0 || bytes < 1 || bytes > MaxBufferSize) {
      throw usageError(L"--chunk takes a number of bytes from 1 to " + std::to_wstring(MaxBufferSize) + L": \"" +
                           text + L"\"",
                       command);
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
std::optional<std::pair<std::wstring, RecordKey>> keyOptions(const ParsedArguments& parsed, std::wstring_view command) {
  const auto key = parsed.options.find(L"--key");
  const auto keyField = parsed.options.find(L"--key-field");
  if (key == parsed.options.end()) {
    if (keyField != parsed.options.end()) throw usageError(L"--key-field needs --key", command);
    return std::nullopt;
  }
  return std::pair(keyField == parsed.options.end() ? std::wstring(defaultKeyField) : keyField->second,
                   recordKey(key->second, command));
}

InitCommand initCommand(const ParsedArguments& parsed) {
  expectPositional(parsed, 3, L"init");
  InitCommand init{parsed.positional[0], parsed.positional[1], parsed.positional[2]};
  if (const auto keyField = parsed.options.find(L"--key-field"); keyField != parsed.options.end()) {
    init.keyField = keyField->second;
  }
  return init;
}

PutCommand putCommand(const ParsedArguments& parsed) {
  expectPositional(parsed, 4, L"put");
  PutCommand put;
  put.connection = parsed.positional[0];
  put.table = parsed.positional[1];
  put.field = parsed.positional[2];
  put.file = parsed.positional[3];
  if (const auto key = keyOptions(parsed, L"put")) {
    put.keyField = key->first;
    put.key = key->second;
  }
  put.options = transferOptions(parsed, L"put");
  return put;
}

// get names its row either by position, <key-field> <key> before <file>, or
// with the options that put takes.
GetCommand getCommand(const ParsedArguments& parsed) {
  const auto& p = parsed.positional;
  const auto key = keyOptions(parsed, L"get");
  if (p.size() == 6) {
    if (key) throw usageError(L"the key is given twice: as <key-field> <key> and with --key", L"get");
    return GetCommand{p[0], p[1], p[2], p[3], recordKey(p[4], L"get"), p[5], transferOptions(parsed, L"get")};
  }
  if (p.size() == 4 && !key) throw usageError(L"get needs the row's key: <key-field> <key>, or --key VALUE", L"get");
  expectPositional(parsed, 4, L"get");
  return GetCommand{p[0], p[1], p[2], key->first, key->second, p[3], transferOptions(parsed, L"get")};
}

}  // namespace

Command parseCommandLine(const std::vector<std::wstring_view>& arguments) {
  if (arguments.empty()) throw usageError(L"no command given", L"");
  const std::wstring_view first = arguments.front();
  if (isHelpOption(first) || first == L"help") {
    const std::wstring topic = arguments.size() > 1 ? std::wstring(arguments[1]) : std::wstring();
    if (!topic.empty() && !isCommand(topic)) throw usageError(L"no command is called \"" + topic + L"\"", L"");
    return HelpRequest{topic};
  }
  if (first == L"--version") return VersionRequest{};
  if (!isCommand(first)) throw usageError(L"unknown command \"" + std::wstring(first) + L"\"", L"");

  ParsedArguments parsed;
  if (first == L"init") {
    parsed = splitArguments(first, arguments, {L"--key-field"}, {});
  } else if (first == L"put") {
    parsed = splitArguments(first, arguments, {L"--key", L"--key-field", L"--chunk"}, {L"--quiet"});
  } else if (first == L"get") {
    parsed = splitArguments(first, arguments, {L"--key", L"--key-field", L"--chunk"}, {L"--quiet"});
  } else {
    parsed = splitArguments(first, arguments, {}, {});
  }
  if (parsed.help) return HelpRequest{std::wstring(first)};
  if (first == L"init") return initCommand(parsed);
  if (first == L"put") return putCommand(parsed);
  if (first == L"get") return getCommand(parsed);
  if (first == L"regvalues") {
    expectPositional(parsed, 1, first);
    return RegValuesCommand{parsed.positional[0]};
  }
  expectPositional(parsed, 0, first);
  return ComputerNameCommand{};
}

}  // namespace korvane::cli
