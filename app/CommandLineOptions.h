// Command-line options: a small table-driven parser that turns the argument vector into
// named options with their values. Errors end the parse but keep what was parsed before.
#pragma once

#include <string>
#include <vector>

class CommandLineOptions {
 public:
  enum ErrorCode { kNoError = 0, kWrongValueCount = 1, kUnrecognizedOption = 2, kNoArguments = 3 };

  // One option id as seen on the command line, in order of first appearance; one value list
  // per appearance. Id 0 holds an unrecognised option and what followed it.
  struct Entry {
    char id = 0;
    std::vector<std::vector<std::string>> occurrences;
  };

  // Parses at once. argv[0] (the program) is skipped unless it starts with "-".
  CommandLineOptions(int argc, const char* const* argv);

  bool Has(char id) const;
  // The first value of the option's first appearance; false when there is none.
  bool FirstValue(char id, std::string& out) const;

  int errorCode() const { return errorCode_; }
  const std::string& errorText() const { return errorText_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  struct Option {
    char id;
    const char* longName;
    int minValues;
    int maxValues;
  };

  void Parse(int argc, const char* const* argv);
  static const Option* FindOption(const std::string& arg);
  void AddOccurrence(char id, std::vector<std::string> values);
  const Entry* FindEntry(char id) const;

  std::vector<Entry> entries_;
  std::string errorText_;
  int errorCode_ = kNoError;
};
