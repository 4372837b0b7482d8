// Tests of the C and C++ interfaces: checking. The library's findings on a
// table of archives, one for each kind of finding, are compared with what
// `filpac check --json` reports on the same file, and are the same whether
// the archive is opened from its path, from memory or through a callback.
#include <filpac/filpac.h>
#include <filpac/filpac.hpp>

#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::TempDir;
using Json = nlohmann::json;

// One finding in a form both sources can be brought to: the library's C accessors and the
// program's JSON report. An entry of -1 means the finding is about the archive as a whole.
struct Found {
  filpac_severity severity;
  std::int64_t entry;
  std::string message;
  bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Found.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Found& f, std::ostream* os) {
  *os << "{" << (f.severity == FILPAC_ERROR ? "error" : "warning") << ", " << f.entry << ", \""
      << f.message << "\"}";
}

// unique_ptr never calls its deleter on null, so an open that failed can be held in an ArchivePtr
// too.
struct ArchiveCloser {
  void operator()(filpac_archive* archive) const { filpac_close(archive); }
};
using ArchivePtr = std::unique_ptr<filpac_archive, ArchiveCloser>;

// Reads the findings back through the C accessors and holds the two counting functions to the list
// so gathered. If the check returns null, the failure is recorded and the list comes back empty,
// since the accessors and the free accept null.
std::vector<Found> findingsOf(const filpac_archive* archive) {
  filpac_findings* findings = filpac_check(archive, nullptr);
  EXPECT_NE(findings, nullptr);
  std::vector<Found> all;
  std::size_t errors = 0;
  for (std::size_t i = 0; i < filpac_findings_count(findings); ++i) {
    // The message is copied into a std::string here, because the pointer belongs to the findings
    // freed below.
    all.push_back({filpac_finding_severity(findings, i), filpac_finding_entry(findings, i),
                   filpac_finding_message(findings, i)});
    errors += all.back().severity == FILPAC_ERROR ? 1 : 0;
  }
  EXPECT_EQ(filpac_findings_count_of(findings, FILPAC_ERROR), errors);
  EXPECT_EQ(filpac_findings_count_of(findings, FILPAC_WARNING), all.size() - errors);
  // An index equal to the count is the first one out of range; it gives an empty string, not null.
  EXPECT_STREQ(filpac_finding_message(findings, all.size()), "");
  filpac_findings_free(findings);
  return all;
}

std::vector<Found> filpacCheck(const std::string& path) {
  sorvel::test::RunOptions options;
  options.args = {"check", "--json", path};
  const sorvel::test::RunResult run = sorvel::test::runProgram(FILPAC_BINARY, options);
  EXPECT_EQ(run.err, "");
  const Json report = Json::parse(run.out);
  std::vector<Found> all;
  // A finding without an "entry" key becomes -1, the value the library gives, so that the two
  // lists can be compared directly.
  for (const Json& item : report.at("findings")) {
    all.push_back({item.at("severity") == "error" ? FILPAC_ERROR : FILPAC_WARNING,
                   item.contains("entry") ? item.at("entry").get<std::int64_t>() : -1,
                   item.at("message").get<std::string>()});
  }
  // The report's verdict and the exit status must agree: ok exactly when the status is 0.
  EXPECT_EQ(report.at("ok").get<bool>(), run.status == 0);
  return all;
}

std::int64_t readFromString(void* context, void* buffer, size_t size, uint64_t offset) {
  const auto* bytes = static_cast<const std::string*>(context);
  // Must come before the subtraction below, which would wrap around for an offset past the end.
  // Near the end the read is short: 16 bytes asked at offset 48 of 53 give 5.
  if (offset >= bytes->size()) {
    return 0;
  }
  const std::size_t count = std::min<std::size_t>(size, bytes->size() - offset);
  std::memcpy(buffer, bytes->data() + offset, count);
  return static_cast<std::int64_t>(count);
}

struct CheckCase {
  const char* what;
  std::string bytes;
  std::size_t expectedFindings;
};

std::vector<CheckCase> checkCases() {
  std::vector<CheckCase> cases;
  cases.push_back({"clean", ArchiveWriter().add("A.TXT", "a").add("B", "").build(), 0});
  cases.push_back({"empty", ArchiveWriter().build(), 0});
  {
    std::string truncated = ArchiveWriter().add("A", "aaaa").add("B", "bb").add("C", "c").build();
    truncated.resize(16 + 32 + 20); // the second record's first 20 bytes still fit
    cases.push_back({"directory past the end", truncated, 3});
  }
  // 0xC3 needs a continuation byte and "(" is none; 0xFF occurs nowhere in UTF-8. The second entry
  // is empty and is still reported.
  cases.push_back({"not UTF-8", ArchiveWriter().add("\xc3(", "x").add("\xff", "").build(), 2});
  // Only the entry with data counts: "../A" is reported, the empty "a/b" is not.
  cases.push_back({"not plain, with and without data",
                   ArchiveWriter().add("../A", "x").add("a/b", "").build(), 1});
  {
    ArchiveWriter writer;
    writer.add("IN", "data");
    // 100 bytes from offset 90, while the header, two records and 4 bytes of data end at 16 + 64 +
    // 4 = 84.
    writer.addRecord("OUT", 100, 90);
    cases.push_back({"data outside", writer.build(), 1});
  }
  cases.push_back({"equal names", ArchiveWriter().add("X", "1").add("X", "2").build(), 1});
  {
    ArchiveWriter writer;
    writer.add("FIRST", "abcdef");
    // Data starts at 16 + 3 * 32 = 112, so FIRST has bytes 112 to 117 and SECOND, at 114, shares
    // its last four. HEADER's bytes 4 to 7 lie within the 16-byte header.
    writer.addRecord("SECOND", 4, 16 + 3 * 32 + 2);
    writer.addRecord("HEADER", 4, 4);
    cases.push_back({"overlap and data in the header", writer.build(), 2});
  }
  cases.push_back(
      {"control characters", ArchiveWriter().add("BELL\x07", "x").add("TAB\x09", "").build(), 2});
  return cases;
}

TEST(LibraryCheck, FindingsAreThoseOfFilpacCheckHoweverTheArchiveIsOpened) {
  const TempDir scratch;
  // The vector returned lives until the loop ends, so the memory and callback handles may refer to
  // c.bytes without a copy.
  for (const CheckCase& c : checkCases()) {
    SCOPED_TRACE(c.what);
    const std::string path = scratch.file("a.pac");
    sorvel::test::writeFile(path, c.bytes);
    const std::vector<Found> expected = filpacCheck(path);
    // Without this count, a kind of finding missed by program and library alike would pass
    // unnoticed.
    EXPECT_EQ(expected.size(), c.expectedFindings);

    // The partial flag lets the case with the cut directory open; the other cases use it as well,
    // so one path serves them all.
    ArchivePtr byPath(filpac_open_path(path.c_str(), FILPAC_OPEN_PARTIAL, nullptr));
    ArchivePtr inMemory(
        filpac_open_memory(c.bytes.data(), c.bytes.size(), FILPAC_OPEN_PARTIAL, nullptr));
    ArchivePtr throughCallback(filpac_open_callback(&readFromString,
                                                    const_cast<std::string*>(&c.bytes),
                                                    c.bytes.size(), FILPAC_OPEN_PARTIAL, nullptr));
    ASSERT_NE(byPath, nullptr);
    ASSERT_NE(inMemory, nullptr);
    ASSERT_NE(throughCallback, nullptr);
    // Equality covers the order of the findings as well as their severity, entry and message.
    EXPECT_EQ(findingsOf(byPath.get()), expected);
    EXPECT_EQ(findingsOf(inMemory.get()), expected);
    EXPECT_EQ(findingsOf(throughCallback.get()), expected);
  }
}

TEST(LibraryCheck, TruncatedDirectoryIsAnErrorAboutTheArchive) {
  std::string bytes = ArchiveWriter().add("A", "aaaa").add("B", "bb").build();
  // Leaves 53 bytes: the header, the first record and 5 bytes of the second. A's data would start
  // at 16 + 2 * 32 = 80, the 0x50 in the message, so entry 0 is reported too, while the incomplete
  // entry 1 gets no finding of its own.
  bytes.resize(16 + 32 + 5);
  ArchivePtr archive(filpac_open_memory(bytes.data(), bytes.size(), FILPAC_OPEN_PARTIAL, nullptr));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(findingsOf(archive.get()),
            (std::vector<Found>{{FILPAC_ERROR, -1,
                                 "the directory runs past the end of the file: 1 of 2 entries "
                                 "are there"},
                                {FILPAC_ERROR, 0,
                                 "the data (offset 0x50, 4 bytes) lies outside the file of 53 "
                                 "bytes"}}));
}

TEST(LibraryCheck, CppInterfaceGivesTheFindings) {
  const std::string bytes = ArchiveWriter().add("X", "1").add("X", "2").add("../Y", "3").build();
  // Opening succeeds although the check then finds an error: a bad name does not keep an archive
  // from being read.
  const filpac::Archive archive =
      filpac::Archive::fromMemory(std::as_bytes(std::span(bytes.data(), bytes.size())));
  const std::vector<filpac::Finding> findings = archive.check();
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].severity, FILPAC_WARNING);
  // The finding is put on the later of the equal names and its message points back to the earlier.
  EXPECT_EQ(findings[0].entry, 1u);
  EXPECT_EQ(findings[0].message, "the same name as entry 0; the later one wins");
  EXPECT_EQ(findings[1].severity, FILPAC_ERROR);
  EXPECT_EQ(findings[1].entry, 2u);
  EXPECT_EQ(findings[1].message, "not a plain file name");

  filpac_error* error = filpac_error_new();
  // A null archive is reported through the error object, with null as the result; null findings
  // count as none and may be freed.
  EXPECT_EQ(filpac_check(nullptr, error), nullptr);
  EXPECT_EQ(filpac_error_code(error), FILPAC_E_INVALID);
  filpac_error_free(error);
  EXPECT_EQ(filpac_findings_count(nullptr), 0u);
  filpac_findings_free(nullptr);
}

} // namespace
