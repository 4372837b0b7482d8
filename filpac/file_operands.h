// The FILE operands of create and update as the files they stand for: a
// regular file (or what symbolic links lead to) stands for itself, and a
// directory for the regular files in it, in byte order of their names, so
// that the same tree always makes the same archive whatever order the
// system lists it in. The format holds no folders, so a directory inside
// one is refused, naming it.
#pragma once

#include "filpac/path_store.h"

#include <span>
#include <string>
#include <vector>

namespace filpac {

// An operand refused, and why ("assets/sub", "is a directory; ...").
struct OperandRefusal {
  std::string subject;
  std::string reason;
};

// The files the operands stand for, in order, each as a path from
// `directoryFd` ("assets/b.png" for "assets" or "assets/"). What is not a
// directory is passed on as given, for the checks of the FILEs to judge. A
// directory inside a directory operand and a directory that cannot be read
// are added to `refusals`.
std::vector<std::string> expandFileOperands(int directoryFd, std::span<const std::string> operands,
                                            std::vector<OperandRefusal>& refusals);

// The same as C strings, for as many files as an archive holds: each
// operand that is passed on as given is passed on as its own address, and
// the files found in directories are kept in `store`; the operands and the
// store must outlive the result.
std::vector<const char*> expandFileOperands(int directoryFd, std::span<const char* const> operands,
                                            PathStore& store,
                                            std::vector<OperandRefusal>& refusals);

} // namespace filpac
