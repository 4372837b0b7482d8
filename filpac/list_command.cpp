/*
 * Lists one archive per call, as a text table or as one JSON line, from entries read in full
 * before any output. The table takes two passes: the first finds the total and the largest offset,
 * which set the column widths, and the second writes the rows. The index picks the archive and
 * decides whether its heading follows a blank line.
 */
#include "filpac/command_runs.h"

#include "filpac/archive_access.h"
#include "filpac/json_output.h"
#include "filpac/name_quoting.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace filpac {
namespace {

std::string number(std::uint64_t value, int base) {
  // A 64-bit value needs at most 20 decimal or 16 hexadecimal digits, so both bases used here fit.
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

void writeText(std::string_view path, const std::vector<Listed>& entries, bool headed, bool first,
               Context& context) {
  sorvel::OutputStream& out = context.out;
  if (headed) {
    if (!first) {
      out.write("\n");
    }
    out.write(quoteName(path));
    out.write(":\n");
  }
  std::uint64_t total = 0;
  std::uint32_t widestOffset = 0;
  for (const Listed& entry : entries) {
    total += entry.size;
    widestOffset = std::max(widestOffset, entry.offset);
  }
  // While the sum fits 64 bits, no size is wider than the total: 5 and 120 total 125, so 5 is
  // padded to three characters.
  const std::size_t sizeWidth = number(total, 10).size();
  const std::size_t offsetWidth = std::max(kMinimumOffsetDigits, number(widestOffset, 16).size());
  for (const Listed& entry : entries) {
    std::string line = padded(number(entry.size, 10), sizeWidth, ' ');
    line += "  0x";
    line += padded(number(entry.offset, 16), offsetWidth, '0');
    line += "  ";
    line += quoteName(entry.name);
    line += '\n';
    out.write(line);
  }
  out.write(padded(number(total, 10), sizeWidth, ' ') + "  total\n");
}

void writeJson(std::string_view path, const std::vector<Listed>& entries, Context& context) {
  // An explicit array, so that an archive without entries gives [] and not null.
  Json list = Json::array();
  for (const Listed& entry : entries) {
    list.push_back(
        {{"name", jsonText(entry.name)}, {"size", entry.size}, {"offset", entry.offset}});
  }
  writeJsonLine(context.out, {{"archive", jsonText(path)}, {"entries", list}});
}

} // namespace

void runList(const Invocation& invocation, std::size_t index, Context& context) {
  const std::string& path = invocation.archives.at(index);
  const Archive archive = openArchive(path);
  const std::vector<Listed> entries = listEntries(archive);
  if (invocation.json) {
    writeJson(path, entries, context);
  } else {
    writeText(path, entries, invocation.archives.size() > 1, index == 0, context);
  }
  // Checked after the listing, so a truncated archive still shows the entries that were read.
  if (archive.truncated()) {
    reportProblem(context, quoteName(path), truncationText(archive));
  }
}

} // namespace filpac
