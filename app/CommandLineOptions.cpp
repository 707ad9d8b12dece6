// Command-line option parser (see CommandLineOptions.h).
#include "app/CommandLineOptions.h"

#include "commonlib/util/CommonUtils.h"

namespace {

// Limits the whole message: "unrecognized option " takes 20 bytes, so at most 107 bytes of the
// argument remain.
constexpr size_t kMaxErrorText = 127;

bool IsOptionArgument(const std::string& arg) { return !arg.empty() && (arg[0] == '-' || arg[0] == '/'); }

bool IsBlank(std::string arg) {
  Trim(arg);
  return arg.empty();
}

// Cuts to at most `limit` bytes without splitting a UTF-8 character.
std::string CutText(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped; while it is a continuation byte, the cut moves back. With
  // limit 127 and a three-byte character at bytes 126 to 128, end goes from 127 to 126 and the
  // character is dropped whole.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

CommandLineOptions::CommandLineOptions(int argc, const char* const* argv) { Parse(argc, argv); }

const CommandLineOptions::Option* CommandLineOptions::FindOption(const std::string& arg) {
  // 'n' takes arguments that are no options (and "/..." arguments), with at most one value.
  static constexpr Option table[] = {
      {'n', "none", 0, 1}, {'h', "hide", 0, 0},    {'i', "id", 1, 1},      {'r', "run", 1, 1},
      {'?', "help", 0, 0}, {'V', "version", 0, 0}, {'v', "verbose", 0, 0}, {'l', "lang", 1, 1},
  };
  // A bare "-" or "--" carries no name, so it counts as 'n' too instead of ending the parse as
  // unrecognized.
  if (!IsOptionArgument(arg) || arg[0] == '/' || arg == "-" || arg == "--") return &table[0];
  if (arg[1] == '-') {
    const std::string name = arg.substr(2);
    for (const Option& option : table) {
      if (name == option.longName) return &option;
    }
    return nullptr;
  }
  // "-hide" means 'h': only the character after the dash counts.
  for (const Option& option : table) {
    // Letter case matters: "-V" is version, "-v" is verbose.
    if (arg[1] == option.id) return &option;
  }
  return nullptr;
}

void CommandLineOptions::Parse(int argc, const char* const* argv) {
  if (argc <= 0 || !argv) {
    errorCode_ = kNoArguments;
    errorText_ = "no args were found";
    return;
  }
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  // argv[0] is the program. An absolute program path starts with "/" here, so only a leading
  // "-" makes it an option to parse.
  size_t index = args[0].starts_with('-') ? 0 : 1;
  // Each round must move index on. Option arguments are stepped over below; a plain argument maps
  // to 'n', whose maximum of one value lets the value loop consume it. With a maximum of 0 there,
  // this loop would never end.
  while (index < args.size()) {
    const std::string& arg = args[index];
    const Option* option = FindOption(arg);
    if (!option) {
      errorCode_ = kUnrecognizedOption;
      errorText_ = CutText("unrecognized option " + arg, kMaxErrorText);
      std::vector<std::string> rest = {arg};
      for (++index; index < args.size() && !IsOptionArgument(args[index]); ++index) rest.push_back(args[index]);
      AddOccurrence(0, std::move(rest));
      return;
    }
    if (IsOptionArgument(arg)) ++index;
    std::vector<std::string> values;
    for (; index < args.size() && int(values.size()) < option->maxValues && !IsOptionArgument(args[index]); ++index) {
      // Blank arguments are consumed but not counted, so -i "" 5 still gives i the value 5.
      if (!IsBlank(args[index])) values.push_back(args[index]);
    }
    // For "-i -h" the list is empty, below the minimum of 1: no entry for i is added and "-h" is
    // never reached.
    if (int(values.size()) < option->minValues) {
      errorCode_ = kWrongValueCount;
      errorText_ = FormatA("--%s requires at least %d and at most %d args, yours: %d", option->longName,
                           option->minValues, option->maxValues, int(values.size()));
      return;
    }
    AddOccurrence(option->id, std::move(values));
  }
}

void CommandLineOptions::AddOccurrence(char id, std::vector<std::string> values) {
  for (Entry& entry : entries_) {
    if (entry.id == id) {
      // "-i 1 -h -i 2" gives i the lists {1} and {2}, then h.
      entry.occurrences.push_back(std::move(values));
      return;
    }
  }
  entries_.push_back(Entry{id, {std::move(values)}});
}

const CommandLineOptions::Entry* CommandLineOptions::FindEntry(char id) const {
  for (const Entry& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

bool CommandLineOptions::Has(char id) const { return FindEntry(id) != nullptr; }

bool CommandLineOptions::FirstValue(char id, std::string& out) const {
  const Entry* entry = FindEntry(id);
  // A flag such as "-h" is stored with an empty value list: Has is true, yet this returns false
  // and leaves out unchanged.
  if (!entry || entry->occurrences.empty() || entry->occurrences.front().empty()) return false;
  out = entry->occurrences.front().front();
  return true;
}
