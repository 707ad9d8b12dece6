// The command-line option parser: the cases the installer relies on and its error rules.
#include "app/CommandLineOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Values = std::vector<std::string>;

// Puts an absolute program path in front, so the cases list just what follows it. The vector is
// taken by value, which keeps the insertion out of the caller's table row.
CommandLineOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "/opt/lmxq/lmxq-setup");
  return CommandLineOptions(int(args.size()), args.data());
}

std::string First(const CommandLineOptions& options, char id) {
  std::string value = "<none>";
  options.FirstValue(id, value);
  return value;
}

// One command line after the program path, with what must be readable from it. An error does not
// imply that the values are missing: options parsed before it keep theirs.
struct OptionCase {
  std::vector<const char*> args;
  bool hidden;
  std::string id;   // "<none>" when FirstValue('i') fails
  std::string run;  // "<none>" when FirstValue('r') fails
  int error;
};

// Error 0 is a clean parse, 1 an option without its required value, 2 an unrecognized option. The
// first error ends parsing: "-i 4 --bogus -h" keeps id 4 and reports 2, but 'h' is not set.
// Letters are case-sensitive, so "-H" and "--ID" give 2.
TEST(CommandLineOptionsTest, InstallerOptions) {
  const OptionCase cases[] = {
      {{}, false, "<none>", "<none>", 0},
      {{"-h", "-i", "12", "-r", "0"}, true, "12", "0", 0},
      {{"--hide", "--id", "12"}, true, "12", "<none>", 0},
      {{"-hide", "-id", "7"}, true, "7", "<none>", 0},  // only the letter after the dash counts
      {{"-i", "5", "-i", "7"}, false, "5", "<none>", 0},
      {{"-i", " ", "9"}, false, "9", "<none>", 0},  // a blank is used up, not counted
      {{"-i"}, false, "<none>", "<none>", 1},
      {{"-i", "-h"}, false, "<none>", "<none>", 1},  // parsing ends at the error: no hide either
      {{"-h", "-r"}, true, "<none>", "<none>", 1},   // what came before the error stays
      {{"-x", "3", "-h"}, false, "<none>", "<none>", 2},
      {{"--ID", "3"}, false, "<none>", "<none>", 2},
      {{"-i", "4", "--bogus", "-h"}, false, "4", "<none>", 2},
      {{"-H"}, false, "<none>", "<none>", 2},
      {{"/S", "-i", "3"}, false, "3", "<none>", 0},
      {{"-r", "1", "extra", "-h"}, true, "<none>", "1", 0},
      {{"-i", "12", "13"}, false, "12", "<none>", 0},  // 13 becomes a plain argument
  };
  for (const OptionCase& c : cases) {
    // Rebuilds the command line as a label, since the loop would otherwise not show which row
    // failed.
    std::string joined;
    for (const char* arg : c.args) joined += std::string(arg) + " ";
    const CommandLineOptions options = Parse(c.args);
    EXPECT_EQ(options.Has('h'), c.hidden) << joined;
    EXPECT_EQ(First(options, 'i'), c.id) << joined;
    EXPECT_EQ(First(options, 'r'), c.run) << joined;
    EXPECT_EQ(options.errorCode(), c.error) << joined;
  }
}

// A missing value is reported under the long name even when the short one was typed, while an
// unrecognized option is quoted as typed.
TEST(CommandLineOptionsTest, ErrorTexts) {
  EXPECT_EQ(Parse({"-i"}).errorText(), "--id requires at least 1 and at most 1 args, yours: 0");
  EXPECT_EQ(Parse({"-x", "3"}).errorText(), "unrecognized option -x");
  EXPECT_EQ(Parse({"-h"}).errorText(), "");

  // The prefix is 20 bytes and the option 202, so the full text would be 222 bytes; the first 127
  // remain.
  const std::string longArg = "--" + std::string(200, 'y');
  const CommandLineOptions cut = Parse({longArg.c_str()});
  EXPECT_EQ(cut.errorText(), ("unrecognized option " + longArg).substr(0, 127));
  // A cut never splits a UTF-8 character.
  const std::string wide = "--" + std::string(104, 'a') + "岚禾星桥";
  // Prefix, dashes and letters take 20 + 2 + 104 = 126 bytes. One more byte would fit, but the
  // next character needs three, so it is dropped whole and the text ends at 126.
  const std::string text = Parse({wide.c_str()}).errorText();
  EXPECT_LE(text.size(), 127u);
  EXPECT_EQ(text, "unrecognized option --" + std::string(104, 'a'));

  // With a count of 0 there is not even a program path, and the null array must not be read. A
  // lone program path is no error, as a later test shows.
  const CommandLineOptions none(0, nullptr);
  EXPECT_EQ(none.errorCode(), 3);
  EXPECT_EQ(none.errorText(), "no args were found");
  EXPECT_TRUE(none.entries().empty());
}

TEST(CommandLineOptionsTest, EntriesAndOccurrences) {
  // Entries stand in order of first appearance, and repeats join the existing entry as further
  // occurrences. Arguments outside the known options go under 'n': "plain" is the first
  // occurrence, "/S" starts a second that takes "x", and "-" a third with no value.
  const CommandLineOptions options = Parse({"plain", "-i", "5", "/S", "x", "-", "-i", "7", "-h"});
  ASSERT_EQ(options.entries().size(), 3u);
  EXPECT_EQ(options.entries()[0].id, 'n');
  EXPECT_EQ(options.entries()[0].occurrences, (std::vector<Values>{{"plain"}, {"x"}, {}}));
  EXPECT_EQ(options.entries()[1].id, 'i');
  EXPECT_EQ(options.entries()[1].occurrences, (std::vector<Values>{{"5"}, {"7"}}));
  EXPECT_EQ(options.entries()[2].id, 'h');
  // An option without values still records one occurrence, an empty list, which differs from
  // having no occurrence.
  EXPECT_EQ(options.entries()[2].occurrences, (std::vector<Values>{{}}));
}

TEST(CommandLineOptionsTest, UnrecognizedOptionKeepsItsFollowers) {
  // The unrecognized option gets an entry with id 0 that holds its own text and then its followers
  // up to the next option. The blank is kept here, unlike after "-i". "-i 3" is not parsed any
  // more.
  const CommandLineOptions options = Parse({"-h", "-x", "a", " ", "b", "-i", "3"});
  EXPECT_EQ(options.errorCode(), 2);
  ASSERT_EQ(options.entries().size(), 2u);
  EXPECT_EQ(options.entries()[1].id, 0);
  EXPECT_EQ(options.entries()[1].occurrences, (std::vector<Values>{{"-x", "a", " ", "b"}}));
  EXPECT_FALSE(options.Has('i'));
}

TEST(CommandLineOptionsTest, ProgramPathThatLooksLikeAnOptionIsParsed) {
  // No program path is added here: the first element is itself an option and must count.
  const char* args[] = {"-h", "-i", "8"};
  const CommandLineOptions options(3, args);
  EXPECT_TRUE(options.Has('h'));
  std::string id;
  EXPECT_TRUE(options.FirstValue('i', id));
  EXPECT_EQ(id, "8");
  // An absolute program path is the program, not a "/" option taking the next argument.
  const char* pathThenPlain[] = {"/opt/lmxq/lmxq-setup", "plain"};
  const CommandLineOptions program(2, pathThenPlain);
  EXPECT_EQ(program.errorCode(), 0);
  ASSERT_EQ(program.entries().size(), 1u);
  EXPECT_EQ(program.entries()[0].occurrences, (std::vector<Values>{{"plain"}}));
  const char* only[] = {"/opt/lmxq/lmxq-setup"};
  const CommandLineOptions bare(1, only);
  EXPECT_EQ(bare.errorCode(), 0);
  EXPECT_TRUE(bare.entries().empty());
}

}  // namespace

namespace {

// 'h' is taken by hidden mode, so help is stored as '?'. Version and verbose differ only in case,
// 'V' against 'v', so ids must not be folded.
TEST(CommandLineOptionsTest, HelpVersionAndVerbose) {
  // Each row needs at least one argument, because the failure messages read the first one.
  const struct {
    std::vector<const char*> args;
    char id;
    bool hidden;
  } cases[] = {
      {{"--help"}, '?', false},      {{"-?"}, '?', false},        {{"--version"}, 'V', false},
      {{"-V"}, 'V', false},          {{"--verbose"}, 'v', false}, {{"-h", "--verbose"}, 'v', true},
      {{"--hide", "-?"}, '?', true},
  };
  for (const auto& c : cases) {
    const CommandLineOptions options = Parse(c.args);
    EXPECT_EQ(options.errorCode(), 0) << c.args[0];
    EXPECT_TRUE(options.Has(c.id)) << c.args[0];
    EXPECT_EQ(options.Has('h'), c.hidden) << c.args[0];  // -h keeps meaning hidden mode
  }
  // Long names are case-sensitive too.
  EXPECT_EQ(Parse({"--Help"}).errorCode(), 2);
}

}  // namespace
