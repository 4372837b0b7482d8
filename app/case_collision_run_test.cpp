// sorvel on entries whose names differ only in case: where the file
// systems ignore case (Windows) they land on one file, which holds the later
// entry as for equal names; elsewhere each is a file of its own.
#include "common/case_folding.h"
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"

#include <gtest/gtest.h>
#include <string>

namespace sorvel {
namespace {

using test::ListedArchive;
using test::Names;
using BinaryTest = test::SorvelRunTest;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;

TEST_F(BinaryTest, NamesDifferingOnlyInCaseAreOneFileWhereCaseIsIgnored) {
  ListedArchive archive;
  archive.add("Notes.txt", "first").add("NOTES.TXT", "second").add("notes.TXT", "third");
  const std::string a = input("a.pac", archive.writer.build());
  if (kFileNamesIgnoreCase) {
    // The file keeps the name it was made with; the bytes are the last
    // entry's.
    expectRow({.args = {a},
               .out = kTop + archive.rows() + kBorder,
               .files = Names{"Notes.txt"},
               .contents = {{"Notes.txt", "third"}}});
  } else {
    expectRow(
        {.args = {a},
         .out = kTop + archive.rows() + kBorder,
         .files = Names{"NOTES.TXT", "Notes.txt", "notes.TXT"},
         .contents = {{"Notes.txt", "first"}, {"NOTES.TXT", "second"}, {"notes.TXT", "third"}}});
  }
}

} // namespace
} // namespace sorvel
