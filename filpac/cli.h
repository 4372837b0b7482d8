// filpac's command line: the commands, their options and operands, and what
// a command line that cannot be run turns into.
#pragma once

#include "filpac/diagnostics.h"

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace filpac {

inline constexpr std::string_view kVersionLine = "filpac " FILPAC_VERSION;

enum class Command {
  kNone,
  kList,
  kExtract,
  kCheck,
  kCreate,
  kUpdate,
  kDelete,
  kRename,
  kMount,
  kUnmount
};

// What to do with an object that already stands at an entry's name.
enum class ExistingPolicy { kRefuse, kOverwrite, kSkip };

struct Invocation {
  Command command = Command::kNone;
  std::vector<std::string> archives; // in the order given; extract and create take one
  bool json = false;                 // list, check
  bool strict = false;               // check
  std::string directory;             // extract, create -C; empty: the working directory
  ExistingPolicy existing = ExistingPolicy::kRefuse;
  bool toStdout = false;
  bool dryRun = false;
  bool verbose = false;
  std::vector<std::string> names; // extract's and delete's NAME operands
  // create -T: lists of more FILEs, in the order given.
  std::vector<std::string> fileLists;
  std::vector<std::string> files; // create's and update's FILE operands
  bool force = false;             // create: replace an existing archive
  std::string oldName;            // rename: the entry's name
  std::string newName;            // rename: its new name
  // mount and unmount. Their archives are not worked on one by one: the
  // command's callback puts the mount point alone into `archives`, so that
  // the command runs once.
  std::vector<std::string> mountArchives;
  std::string mountPoint;
  std::vector<std::string> mountOptions; // -o, each as given
  bool foreground = false;               // mount -f
  bool lazy = false;                     // unmount -z
};

// Declares every command and option on `app`; parsing fills `invocation`.
void defineCommandLine(CLI::App& app, Invocation& invocation);

// What a parse that did not yield a command comes to: the help text or the
// version line on standard output (status 0), or, for a usage error,
// "filpac: what is wrong" and a one-line hint to --help on standard error
// (status 2). Returns the exit status.
int reportParseOutcome(const CLI::App& app, const CLI::ParseError& error, Context& context);

} // namespace filpac
