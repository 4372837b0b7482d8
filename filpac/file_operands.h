// The FILE operands of create and update as the files they stand for: a
// regular file (or what symbolic links lead to) stands for itself, and a
// directory for the regular files in it, in byte order of their names, so
// that the same tree always makes the same archive whatever order the
// system lists it in. The format holds no folders, so a directory inside
// one is refused, naming it.
#pragma once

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

} // namespace filpac
