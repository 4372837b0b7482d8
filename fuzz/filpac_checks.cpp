// What filpac must say about any bytes:
//   - list --json: for a file shorter than the header or without the
//     signature, a failure and no output; otherwise one JSON line with
//     exactly the records that fit in the file (a record needs its first 20
//     bytes), each with its name (the bytes before the first NUL), size and
//     offset, and a reported failure when the count promises more records;
//   - check: exit status 1 exactly when sorvel fails on the bytes (as the
//     sorvel target's model predicts, and its run just confirmed) or they
//     are not an archive, and its JSON agrees with its status.
// The model (fuzz/format_model.h) is written from the format, not from
// filpac's code.
#include "fuzz/filpac_checks.h"

#include "common/output_stream.h"
#include "filpac/cli.h"
#include "filpac/commands.h"
#include "filpac/diagnostics.h"
#include "fuzz/format_model.h"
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

using sorvel::fuzz::ModelDirectory;
using sorvel::fuzz::ModelRecord;

Json expectedName(const std::string& bytes) {
  return Json::parse(Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void checkList(const ModelDirectory& m, const std::string& path) {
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
    const ModelRecord& r = m.records[i];
    expect(entries[i] ==
               Json{{"name", expectedName(r.name)}, {"size", r.size}, {"offset", r.offset}},
           "entry as the model decodes it", detail + "\nentry " + std::to_string(i));
  }
}

void checkCheck(const ModelDirectory& m, const std::string& path, bool sorvelFails) {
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
  const ModelDirectory m = sorvel::fuzz::decodeDirectory(data, size);
  checkList(m, path);
  checkCheck(m, path, sorvelFails);
}

} // namespace filpac::fuzz
