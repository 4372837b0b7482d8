#include "filpac/cli.h"

#include "filpac/name_quoting.h"

namespace filpac {
namespace {

constexpr std::string_view kHint = "Try 'filpac --help' for more information.";

void addJsonFlag(CLI::App& command, Invocation& invocation) {
  command.add_flag("--json", invocation.json, "One JSON object per archive, one per line");
}

// An operand a command takes any number of (archives, names, files): it
// gets every word that is not an option and every word after "--".
//
// The parser reads a value that begins with "[" and ends with "]" as a list
// written inline and splits it at its commas whenever the option may take
// more values than it asks for ("extra arguments"), which is how an option
// normally takes an open number of values. Operands are names and patterns
// and must come through as typed, so this option takes no extra arguments
// and asks instead for as many values as the parser can ever be given: it
// keeps taking operands, and as it still wants more, a "--" after some of
// them stays with this command and ends its options there too. Taking all
// values, it never demands that many.
CLI::Option* addOperands(CLI::App& command, const std::string& name,
                         std::vector<std::string>& operands, const std::string& description) {
  return command.add_option(name, operands, description)
      ->expected(CLI::detail::expected_max_vector_size, CLI::detail::expected_max_vector_size)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("");
}

// list and check take any number of archives.
void addArchives(CLI::App& command, Invocation& invocation) {
  addOperands(command, "ARCHIVE", invocation.archives, "Archive files; - reads standard input")
      ->required();
}

// extract and create take one, the only archive of the run.
void addArchive(CLI::App& command, Invocation& invocation, const std::string& description) {
  command
      .add_option_function<std::string>(
          "ARCHIVE", [&invocation](const std::string& path) { invocation.archives = {path}; },
          description)
      ->required()
      ->type_name("");
}

// -C and --directory: a directory named by an empty word is refused, as
// the system refuses the empty path, instead of standing for the working
// directory, which is what leaving the option out means.
CLI::Option* addDirectory(CLI::App& command, std::string& directory,
                          const std::string& description) {
  return command.add_option("-C,--directory", directory, description)
      ->type_name("DIR")
      ->check(CLI::Validator(
          [](const std::string& value) {
            return value.empty() ? std::string("the directory name is empty") : std::string();
          },
          ""));
}

} // namespace

void defineCommandLine(CLI::App& app, Invocation& invocation) {
  app.name("filpac");
  app.description("Lists, extracts, checks, creates, edits and mounts FILPAC archives.");
  app.set_version_flag("--version", std::string(kVersionLine), "Print the version and exit");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.require_subcommand(1);
  app.footer("Run 'filpac COMMAND --help' for the options of one command.");
  // The same options on every platform: a path such as /tmp/a.pac is an
  // operand on Windows too, never an option written /name.
  app.allow_windows_style_options(false);

  CLI::App* list = app.add_subcommand("list", "List the entries of each archive");
  list->alias("l");
  addJsonFlag(*list, invocation);
  addArchives(*list, invocation);
  list->callback([&invocation] { invocation.command = Command::kList; });

  CLI::App* extract = app.add_subcommand("extract", "Write the entries of an archive to files");
  extract->alias("x");
  addDirectory(*extract, invocation.directory,
               "Write into DIR (created if missing) instead of the working directory");
  CLI::Option* overwrite = extract->add_flag_callback(
      "--overwrite", [&invocation] { invocation.existing = ExistingPolicy::kOverwrite; },
      "Replace files that stand at an entry's name");
  CLI::Option* skip = extract->add_flag_callback(
      "--skip-existing", [&invocation] { invocation.existing = ExistingPolicy::kSkip; },
      "Keep files that stand at an entry's name, silently");
  overwrite->excludes(skip);
  CLI::Option* toStdout = extract->add_flag("-O,--to-stdout", invocation.toStdout,
                                            "Write the entries' data to standard output");
  CLI::Option* dryRun = extract->add_flag("-n,--dry-run", invocation.dryRun,
                                          "Say what would be written, replaced or refused");
  toStdout->excludes(dryRun);
  extract->add_flag("-v,--verbose", invocation.verbose, "Print each name as it is written");
  addArchive(*extract, invocation, "The archive; - reads standard input");
  addOperands(*extract, "NAME", invocation.names,
              "Entries to extract: exact names or shell patterns (default: all)");
  extract->callback([&invocation] { invocation.command = Command::kExtract; });

  CLI::App* check = app.add_subcommand("check", "Check each archive without writing anything");
  addJsonFlag(*check, invocation);
  check->add_flag("--strict", invocation.strict, "Count warnings as problems");
  addArchives(*check, invocation);
  check->callback([&invocation] { invocation.command = Command::kCheck; });

  CLI::App* create = app.add_subcommand("create", "Write an archive of the given files");
  create->alias("c");
  create->add_flag("-f,--force", invocation.force, "Replace ARCHIVE if it exists");
  addDirectory(*create, invocation.directory,
               "Read the FILEs relative to DIR instead of the working directory");
  addArchive(*create, invocation, "The archive; - writes standard output");
  addOperands(*create, "FILE", invocation.files,
              "Regular files, in archive order; each is named by its last path component");
  // -T LIST names more FILEs, one a line, after the FILE operands; FILEs
  // come from one or the other or both.
  create
      ->add_option("-T,--files-from", invocation.fileLists,
                   "Read more FILEs from LIST, one a line (- reads standard input)")
      ->type_name("LIST")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  create->callback([&invocation] {
    if (invocation.files.empty() && invocation.fileLists.empty()) {
      throw CLI::RequiredError("FILE");
    }
    invocation.command = Command::kCreate;
  });

  CLI::App* update =
      app.add_subcommand("update", "Replace entries by files of their names, add the other files");
  update->alias("u");
  addDirectory(*update, invocation.directory,
               "Read the FILEs relative to DIR instead of the working directory");
  update->add_flag("-n,--dry-run", invocation.dryRun, "Say what would change, writing nothing");
  addArchive(*update, invocation, "The archive, changed in place");
  addOperands(*update, "FILE", invocation.files,
              "Regular files or directories of them; each is named by its last path component")
      ->required();
  update->callback([&invocation] { invocation.command = Command::kUpdate; });

  CLI::App* remove = app.add_subcommand("delete", "Delete entries from an archive");
  remove->alias("d");
  remove->add_flag("-n,--dry-run", invocation.dryRun, "Say what would change, writing nothing");
  addArchive(*remove, invocation, "The archive, changed in place");
  addOperands(*remove, "NAME", invocation.names, "Entries to delete: exact names or shell patterns")
      ->required();
  remove->callback([&invocation] { invocation.command = Command::kDelete; });

  CLI::App* rename = app.add_subcommand("rename", "Rename one entry of an archive");
  rename->add_flag("-n,--dry-run", invocation.dryRun, "Say what would change, writing nothing");
  addArchive(*rename, invocation, "The archive, changed in place");
  rename->add_option("OLD", invocation.oldName, "The entry's name")->required()->type_name("");
  rename->add_option("NEW", invocation.newName, "Its new name")->required()->type_name("");
  rename->callback([&invocation] { invocation.command = Command::kRename; });

  CLI::App* mount = app.add_subcommand("mount", "Show archives as a read-only directory (FUSE)");
  mount->add_flag("-f,--foreground", invocation.foreground,
                  "Serve in the foreground until unmounted or interrupted");
  mount->add_option("-o", invocation.mountOptions, "Mount options, comma-separated (allow_other)")
      ->type_name("OPTIONS")
      ->allow_extra_args(false);
  addOperands(*mount, "ARCHIVE", invocation.mountArchives,
              "The archives, then the empty directory to mount them on")
      ->required();
  mount->callback([&invocation] {
    // The last operand is the directory; one archive at least comes first.
    if (invocation.mountArchives.size() < 2) {
      throw CLI::ValidationError("DIR", "an archive and the directory to mount it on are needed");
    }
    invocation.mountPoint = invocation.mountArchives.back();
    invocation.mountArchives.pop_back();
    invocation.archives = {invocation.mountPoint};
    invocation.command = Command::kMount;
  });

  CLI::App* unmount = app.add_subcommand("unmount", "End a mount made by filpac mount");
  unmount->alias("umount");
  unmount->add_flag("-z,--lazy", invocation.lazy,
                    "Detach now; files still open are served until they are closed");
  unmount->add_option("DIR", invocation.mountPoint, "The mount point")->required()->type_name("");
  unmount->callback([&invocation] {
    invocation.archives = {invocation.mountPoint};
    invocation.command = Command::kUnmount;
  });
}

int reportParseOutcome(const CLI::App& app, const CLI::ParseError& error, Context& context) {
  const std::string name = error.get_name();
  if (name == "CallForHelp" || name == "CallForAllHelp") {
    context.out.write(app.help());
    return kSuccess;
  }
  if (name == "CallForVersion") {
    context.out.write(error.what());
    context.out.write("\n");
    return kSuccess;
  }
  std::string message = error.what();
  // The parser checks for a missing command before it looks at words it does
  // not know; the unknown word is the better report.
  if (const std::vector<std::string> extra = app.remaining(true);
      name == "RequiredError" && !extra.empty()) {
    message = "The following argument was not expected: " + extra.front();
  }
  // The message may quote any argument: it is escaped as names are, so that
  // none can drive the terminal or break the line.
  message = quoteName(message);
  message += '\n';
  message += kHint;
  reportFailure(context, message);
  return kUsage;
}

} // namespace filpac
