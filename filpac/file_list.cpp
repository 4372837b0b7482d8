/*
 * Reads a list in blocks of up to 64 KiB and hands each non-empty line to a callback, which
 * appends it to the caller's vector, directly or through a PathStore. Both overloads share one
 * read loop, and a splitter carries an unfinished line from block to block. Names go out as they
 * are read, so those before a failure stay in the vector.
 */
#include "filpac/file_list.h"

#include "filpac/diagnostics.h"
#include "filpac/name_quoting.h"
#include "system/file_access.h"
#include "system/unique_fd.h"

#include <array>
#include <cstring>
#include <string_view>

namespace filpac {
namespace {

constexpr int kStandardInput = 0;

// Splits what has been read into lines: complete lines become names, the
// unfinished rest waits in `line` for the next read.
template <typename Take> class LineSplitter {
public:
  LineSplitter(const std::string& subject, Take takeName)
      : subject_(subject), takeName_(takeName) {}

  // A line cut by a block's end is joined over calls: "a.t" and then "xt\nb" yields "a.txt" and
  // keeps "b".
  void take(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      line_.append(bytes.substr(0, end));
      if (end == std::string_view::npos) {
        return;
      }
      finishLine();
      bytes.remove_prefix(end + 1);
    }
  }
  // Needed once after the last block, for a last line without a newline; after a final newline the
  // line is empty and yields no name.
  void finish() { finishLine(); }

private:
  void finishLine() {
    ++lineNumber_;
    if (line_.find('\0') != std::string::npos) {
      throw Failure(subject_, "line " + std::to_string(lineNumber_) + " holds a NUL byte");
    }
    if (!line_.empty()) {
      takeName_(line_);
    }
    // The callback may have moved the string out, so clearing restores a known empty state.
    line_.clear();
  }

  const std::string& subject_;
  Take takeName_; // given each name
  std::string line_;
  std::size_t lineNumber_ = 0;
};

template <typename Take> void readNames(const std::string& list, Take takeName) {
  const std::string subject = quoteName(list);
  // Owns only a descriptor opened here; standard input stays open on return.
  sorvel::UniqueFd opened;
  int fd = kStandardInput;
  if (list != "-") {
    if (const int error = sorvel::openForReading(list, opened); error != 0) {
      throw Failure(subject, "cannot open", error);
    }
    // A FIFO is opened without waiting for its writer; its reads wait.
    if (const int error = sorvel::waitForData(opened.get()); error != 0) {
      throw Failure(subject, "cannot read", error);
    }
    fd = opened.get();
  }
  LineSplitter<Take> lines(subject, takeName);
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    std::size_t received = 0;
    if (const int error = sorvel::readSome(fd, buffer.data(), buffer.size(), received);
        error != 0) {
      throw Failure(subject, "cannot read", error);
    }
    if (received == 0) {
      break;
    }
    lines.take(std::string_view(buffer.data(), received));
  }
  lines.finish();
}

} // namespace

void readFileList(const std::string& list, std::vector<std::string>& names) {
  readNames(list, [&names](std::string& name) { names.push_back(std::move(name)); });
}

void readFileList(const std::string& list, PathStore& store, std::vector<const char*>& names) {
  readNames(list, [&](const std::string& name) { names.push_back(store.add(name)); });
}

} // namespace filpac
