/*
 * Feeds command lines to the real parser and compares the Invocation that comes out, so no command
 * is run and no archive or file is opened. Each check goes through one helper, which builds a new
 * parser and a new Invocation, so nothing carries over from one parse to the next. A command line
 * that must be refused is recognised by the CLI::ParseError that the helper lets through to the
 * test.
 */
#include "filpac/cli.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace filpac {
namespace {

Invocation parse(std::vector<std::string> args) {
  args.insert(args.begin(), "filpac");
  std::vector<char*> argv;
  // The pointers are taken after the program name is inserted, since inserting moves the strings.
  // From here on `args` must not change until the parse is done.
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  Invocation invocation;
  CLI::App app;
  defineCommandLine(app, invocation);
  app.parse(static_cast<int>(argv.size()), argv.data());
  return invocation;
}

using Strings = std::vector<std::string>;

TEST(CommandLine, CommandsAndTheirOptions) {
  Invocation list = parse({"l", "--json", "a.pac", "-"});
  EXPECT_EQ(list.command, Command::kList);
  EXPECT_TRUE(list.json);
  EXPECT_EQ(list.archives, (Strings{"a.pac", "-"}));
  // Behind "--" even a word spelled like an option is an operand, so "--json" becomes the second
  // archive.
  EXPECT_EQ(parse({"list", "--", "-b.pac", "--json"}).archives, (Strings{"-b.pac", "--json"}));

  Invocation check = parse({"check", "--strict", "a.pac"});
  EXPECT_EQ(check.command, Command::kCheck);
  EXPECT_TRUE(check.strict);
  EXPECT_FALSE(check.json);

  // Options are still recognised behind the operands, and "-nv" is two flags in one word: dryRun
  // and verbose.
  Invocation extract = parse({"x", "-C", "out", "a.pac", "ONE", "*.TXT", "-nv", "--overwrite"});
  EXPECT_EQ(extract.command, Command::kExtract);
  EXPECT_EQ(extract.archives, Strings{"a.pac"});
  EXPECT_EQ(extract.names, (Strings{"ONE", "*.TXT"}));
  EXPECT_EQ(extract.directory, "out");
  EXPECT_EQ(extract.existing, ExistingPolicy::kOverwrite);
  EXPECT_TRUE(extract.dryRun);
  EXPECT_TRUE(extract.verbose);
  EXPECT_FALSE(extract.toStdout);

  Invocation plain = parse({"extract", "--skip-existing", "--to-stdout", "a.pac"});
  EXPECT_EQ(plain.existing, ExistingPolicy::kSkip);
  EXPECT_TRUE(plain.toStdout);
  EXPECT_TRUE(plain.names.empty());
  EXPECT_EQ(parse({"extract", "a.pac"}).existing, ExistingPolicy::kRefuse);
}

TEST(CommandLine, WhatCannotBeRunIsAParseError) {
  for (const Strings& args : {Strings{}, Strings{"list"}, Strings{"extract", "a", "-C"},
                              Strings{"check", "-x", "a"}, Strings{"x", "-O", "-n", "a"}}) {
    EXPECT_THROW(parse(args), CLI::ParseError) << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, EditCommands) {
  Invocation update = parse({"u", "-n", "-C", "in", "a.pac", "one", "dir/", "--", "-two"});
  EXPECT_EQ(update.command, Command::kUpdate);
  EXPECT_EQ(update.archives, Strings{"a.pac"});
  EXPECT_EQ(update.files, (Strings{"one", "dir/", "-two"}));
  EXPECT_EQ(update.directory, "in");
  EXPECT_TRUE(update.dryRun);

  // Brackets and commas must arrive as typed: "X,Y" is one name, not two.
  Invocation remove = parse({"d", "a.pac", "[ab]*", "X,Y"});
  EXPECT_EQ(remove.command, Command::kDelete);
  EXPECT_EQ(remove.names, (Strings{"[ab]*", "X,Y"}));
  EXPECT_FALSE(remove.dryRun);
  EXPECT_EQ(parse({"delete", "--dry-run", "a.pac", "N"}).dryRun, true);

  Invocation rename = parse({"rename", "a.pac", "[old]", "new,name"});
  EXPECT_EQ(rename.command, Command::kRename);
  EXPECT_EQ(rename.oldName, "[old]");
  EXPECT_EQ(rename.newName, "new,name");

  // Operands are missing or surplus, or -C is empty. In the last case a, b and c alone would make
  // a full rename, so it is -C that must be refused.
  for (const Strings& args : {Strings{"update", "a.pac"}, Strings{"update", "-C", "", "a.pac", "f"},
                              Strings{"delete", "a.pac"}, Strings{"rename", "a.pac", "old"},
                              Strings{"rename", "a.pac", "old", "new", "more"},
                              Strings{"rename", "-C", "d", "a", "b", "c"}}) {
    EXPECT_THROW(parse(args), CLI::ParseError) << ::testing::PrintToString(args);
  }
}

} // namespace
} // namespace filpac
