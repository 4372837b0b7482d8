#include "filpac/list_command.h"

#include "archive/entry_name.h"
#include "filpac/archive_source.h"
#include "filpac/json_output.h"
#include "filpac/name_quoting.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace filpac {
namespace {

std::string number(std::uint64_t value, int base) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  return std::string(digits, end);
}

std::string padded(std::string text, std::size_t width, char fill) {
  if (text.size() < width) {
    text.insert(0, width - text.size(), fill);
  }
  return text;
}

// The offset column is at least six hexadecimal digits wide, as in sorvel's
// table.
constexpr std::size_t kMinimumOffsetDigits = 6;

void writeText(const LoadedArchive& archive, const Directory& directory, bool headed, bool first,
               Context& context) {
  sorvel::OutputStream& out = context.out;
  if (headed) {
    if (!first) {
      out.write("\n");
    }
    out.write(quoteName(archive.path));
    out.write(":\n");
  }
  std::uint64_t total = 0;
  std::uint32_t widestOffset = 0;
  for (const sorvel::DirectoryEntry& entry : directory.entries) {
    total += entry.size;
    widestOffset = std::max(widestOffset, entry.offset);
  }
  const std::size_t sizeWidth = number(total, 10).size();
  const std::size_t offsetWidth = std::max(kMinimumOffsetDigits, number(widestOffset, 16).size());
  for (const sorvel::DirectoryEntry& entry : directory.entries) {
    std::string line = padded(number(entry.size, 10), sizeWidth, ' ');
    line += "  0x";
    line += padded(number(entry.offset, 16), offsetWidth, '0');
    line += "  ";
    line += quoteName(sorvel::entryFileName(entry));
    line += '\n';
    out.write(line);
  }
  out.write(padded(number(total, 10), sizeWidth, ' ') + "  total\n");
}

void writeJson(const LoadedArchive& archive, const Directory& directory, Context& context) {
  Json entries = Json::array();
  for (const sorvel::DirectoryEntry& entry : directory.entries) {
    entries.push_back({{"name", jsonText(sorvel::entryFileName(entry))},
                       {"size", entry.size},
                       {"offset", entry.offset}});
  }
  writeJsonLine(context.out, {{"archive", jsonText(archive.path)}, {"entries", entries}});
}

} // namespace

void runList(const Invocation& invocation, std::size_t index, Context& context) {
  const LoadedArchive archive = loadArchive(invocation.archives.at(index));
  const Directory directory = readDirectory(archive.bytes());
  if (directory.state == DirectoryState::kTooShort ||
      directory.state == DirectoryState::kNoSignature) {
    throw Failure(quoteName(archive.path), directoryProblem(directory));
  }
  if (invocation.json) {
    writeJson(archive, directory, context);
  } else {
    writeText(archive, directory, invocation.archives.size() > 1, index == 0, context);
  }
  if (directory.state == DirectoryState::kTruncated) {
    reportProblem(context, quoteName(archive.path), directoryProblem(directory));
  }
}

} // namespace filpac
