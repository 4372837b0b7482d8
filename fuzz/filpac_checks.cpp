// What filpac must say about any bytes:
//   - list --json: for a file shorter than the header or without the
//     signature, a failure and no output; otherwise one JSON line with
//     exactly the records that fit in the file (a record needs its first 20
//     bytes), each with its name (the bytes before the first NUL), size and
//     offset, and a reported failure when the count promises more records;
//   - check: exit status 1 exactly when sorvel fails on the bytes (as the
//     sorvel target's model predicts, and its run just confirmed) or they
//     are not an archive, and its JSON agrees with its status.
// The model below is written from the format, not from filpac's code.
#include "fuzz/filpac_checks.h"

#include "common/output_stream.h"
#include "filpac/cli.h"
#include "filpac/commands.h"
#include "filpac/diagnostics.h"
#include "testing/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <vector>

namespace filpac::fuzz {

void expect(bool condition, const char* what, const std::string& detail) {
  if (!condition) {
    std::fprintf(stderr, "filpac invariant violated: %s\n%s\n", what, detail.c_str());
    std::abort();
  }
}

namespace {

using Json = nlohmann::json;

struct Record {
  std::string name; // before the first NUL
  std::uint32_t size;
  std::uint32_t offset;
};

struct Model {
  bool archive = false;  // at least the header, with the signature
  bool complete = false; // every record the count promises fits
  std::vector<Record> records;
};

std::uint32_t wordSwapped(const std::uint8_t* b) {
  return std::uint32_t{b[1]} << 24 | std::uint32_t{b[0]} << 16 | std::uint32_t{b[3]} << 8 |
         std::uint32_t{b[2]};
}

Model model(const std::uint8_t* data, std::size_t size) {
  Model m;
  if (size < 16) {
    return m;
  }
  if (std::memcmp(data + 2, "FILPACver1.00A", 14) != 0) {
    return m;
  }
  m.archive = true;
  const std::size_t count = data[0] | std::size_t{data[1]} << 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t base = 16 + 32 * i;
    if (base + 20 > size) {
      return m;
    }
    const auto* name = reinterpret_cast<const char*>(data + base);
    m.records.push_back({std::string(name, strnlen(name, 13)), wordSwapped(data + base + 12),
                         wordSwapped(data + base + 16)});
  }
  m.complete = true;
  return m;
}

Json expectedName(const std::string& bytes) {
  return Json::parse(Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void checkList(const Model& m, const std::string& path) {
  const Outcome listed = runFilpac({"filpac", "list", "--json", path});
  const std::string detail = "stdout:\n" + listed.out + "\nstderr:\n" + listed.err;
  if (!m.archive) {
    expect(listed.failed && listed.status == 1 && listed.out.empty(),
           "list fails on what is not an archive", detail);
    return;
  }
  expect(!listed.failed, "list of an archive does not fail", detail);
  expect(listed.status == (m.complete ? 0 : 1), "list status", detail);
  expect(listed.err.empty() == m.complete, "a directory cut short is reported", detail);
  expect(!listed.out.empty() && listed.out.find('\n') == listed.out.size() - 1, "one JSON line",
         detail);
  const Json object = Json::parse(listed.out);
  expect(object.at("archive") == path, "archive path", detail);
  const Json& entries = object.at("entries");
  expect(entries.size() == m.records.size(), "one entry per record that fits", detail);
  for (std::size_t i = 0; i < m.records.size(); ++i) {
    const Record& r = m.records[i];
    expect(entries[i] ==
               Json{{"name", expectedName(r.name)}, {"size", r.size}, {"offset", r.offset}},
           "entry as the model decodes it", detail + "\nentry " + std::to_string(i));
  }
}

void checkCheck(const Model& m, const std::string& path, bool sorvelFails) {
  const bool problem = sorvelFails || !m.archive;
  const Outcome text = runFilpac({"filpac", "check", path});
  const std::string detail = "stdout:\n" + text.out + "\nstderr:\n" + text.err;
  expect(!text.failed && text.err.empty(), "check reports on standard output", detail);
  expect(text.status == (problem ? 1 : 0), "check fails exactly when sorvel would", detail);
  const Outcome json = runFilpac({"filpac", "check", "--json", path});
  expect(json.status == text.status, "check --json has the same status", json.out);
  const Json object = Json::parse(json.out);
  expect(object.at("ok") == !problem, "ok as the model says", json.out);
  expect((object.at("errors").get<std::size_t>() > 0) == problem, "errors counted", json.out);
}

} // namespace

// Runs filpac with `args` (the program name first) as main does, on one
// archive, with standard output and standard error in memory files.
Outcome runFilpac(std::vector<std::string> args) {
  sorvel::test::CapturedOutput out;
  sorvel::test::CapturedOutput err;
  Outcome outcome;
  Context context{out.stream(), err.fd(), false};
  Invocation invocation;
  CLI::App app;
  defineCommandLine(app, invocation);
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  app.parse(static_cast<int>(argv.size()), argv.data());
  expect(invocation.archives.size() == 1, "one archive");
  try {
    runOnArchive(invocation, 0, context);
  } catch (const Failure& failure) {
    reportFailure(context, failure.msg());
    outcome.failed = true;
  }
  outcome.status = finishRun(context);
  outcome.out = out.text();
  outcome.err = err.written();
  return outcome;
}

void checkFilpac(const std::uint8_t* data, std::size_t size, const std::string& path,
                 bool sorvelFails) {
  const Model m = model(data, size);
  checkList(m, path);
  checkCheck(m, path, sorvelFails);
}

} // namespace filpac::fuzz
