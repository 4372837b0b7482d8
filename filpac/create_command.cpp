// filpac create on the library's writer: the library finds the FILEs,
// holds them to every rule as a set, checks the archive's place and writes
// it; filpac says what was refused and what failed, in its own words.
#include "filpac/command_runs.h"
#include "filpac/diagnostics.h"
#include "filpac/file_list.h"
#include "filpac/file_operands.h"
#include "filpac/name_quoting.h"
#include "filpac/path_store.h"

#include "system/directory.h"
#include "system/standard_streams.h"
#include "system/unique_fd.h"
#include "system/unnamed_file.h"

#include <filpac/filpac.hpp>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace filpac {
namespace {

struct ErrorDeleter {
  void operator()(filpac_error* error) const noexcept { filpac_error_free(error); }
};
struct TargetDeleter {
  void operator()(filpac_target* target) const noexcept { filpac_target_free(target); }
};

// Every refusal is reported as it is told: "filpac: SUBJECT: REASON".
void reportRefusal(void* context, const char* subject, const char* reason) {
  reportProblem(*static_cast<Context*>(context), quoteName(subject), reason);
}

// A failure of the library while the archive was being written, raised as
// filpac's; its message names the archive or the FILE already.
[[noreturn]] void raise(const filpac_error* error) {
  const filpac_code code = filpac_error_code(error);
  if (code == FILPAC_E_NO_MEMORY) {
    throw std::bad_alloc();
  }
  throw Failure::complete(filpac_error_message(error), filpac_error_system(error));
}

} // namespace

void runCreate(const Invocation& invocation, Context& context) {
  const std::string& archive = invocation.archives.at(0);
  const bool toStdout = archive == "-";
  // Archive data shown on a terminal is noise that can also drive it. As
  // tar does, a terminal is refused before any FILE is looked at.
  if (toStdout && sorvel::isTerminal(sorvel::kStandardOutput)) {
    reportProblem(context, quoteName(archive), "refusing to write archive data to a terminal");
    return;
  }
  // The FILE operands, then the names of each -T list, as tar takes them.
  // The lists are read before the archive's place is looked at, so that a
  // list that cannot be read leaves nothing behind. An archive may hold
  // 65535 files, so every name is held once: the operands where they are,
  // the listed names and the files of directories in `store`, and the
  // library is given their addresses.
  PathStore store;
  std::vector<const char*> operands;
  operands.reserve(invocation.files.size());
  for (const std::string& file : invocation.files) {
    operands.push_back(file.c_str());
  }
  for (const std::string& list : invocation.fileLists) {
    readFileList(list, store, operands);
  }

  const std::unique_ptr<filpac_error, ErrorDeleter> error(filpac_error_new());
  if (error == nullptr) {
    throw std::bad_alloc();
  }

  std::unique_ptr<filpac_target, TargetDeleter> target;
  if (!toStdout) {
    target.reset(filpac_target_open(
        archive.c_str(), invocation.force ? unsigned{FILPAC_WRITE_REPLACE} : 0u,
        "exists, not replaced (use --force)", &reportRefusal, &context, error.get()));
    if (target == nullptr) {
      raise(error.get());
    }
  }

  // A directory stands for its regular files. Expanded here, from -C's
  // directory; a -C that cannot be opened is left to the writer to report.
  std::vector<OperandRefusal> operandRefusals;
  std::vector<const char*> paths;
  {
    sorvel::UniqueFd directory;
    int directoryFd = sorvel::kWorkingDirectory;
    if (!invocation.directory.empty()) {
      (void)sorvel::openDirectory(invocation.directory, directory);
      directoryFd = directory.get();
    }
    paths = directoryFd >= 0 || directoryFd == sorvel::kWorkingDirectory
                ? expandFileOperands(directoryFd, operands, store, operandRefusals)
                : operands;
  }
  operands = std::vector<const char*>();
  for (const OperandRefusal& refusal : operandRefusals) {
    reportRefusal(&context, refusal.subject.c_str(), refusal.reason.c_str());
  }

  Writer writer;
  const std::int64_t refused = filpac_writer_add_paths(
      writer.get(), invocation.directory.empty() ? nullptr : invocation.directory.c_str(),
      paths.data(), paths.size(), archive.c_str(), toStdout ? sorvel::kStandardOutput : -1,
      "standard output", &reportRefusal, &context, error.get());
  if (refused < 0) {
    raise(error.get());
  }
  // The writer holds its own copy of every path now.
  paths = std::vector<const char*>();
  store = PathStore();
  const bool anyRefused = refused > 0 || !operandRefusals.empty() ||
                          (target && filpac_target_refused(target.get()) != 0);
  if (anyRefused) {
    return;
  }

  const int written = toStdout
                          ? filpac_writer_write_fd_as(writer.get(), sorvel::kStandardOutput,
                                                      archive.c_str(), error.get())
                          : filpac_writer_write_target(writer.get(), target.get(), error.get());
  if (written != 0) {
    raise(error.get());
  }
}

} // namespace filpac
