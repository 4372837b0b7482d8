// The extraction engine, or sorvel's listing, with a chosen staging
// threshold, for bench/staging.sh to choose the built-in one from paired
// runs: it extracts ARCHIVE into DIR as filpac extract does (or as sorvel
// does, its listing going nowhere), staging the entries of STAGED_FROM
// bytes and more (0: the built-in threshold; "never": none).
//
//   extract_probe ARCHIVE DIR STAGED_FROM [sorvel]
#include "archive/archive_image.h"
#include "extraction/extraction.h"
#include "common/output_stream.h"
#include "filpac/archive_source.h"
#include "unpack/archive_unpacker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class CountingObserver : public filpac::extraction::Observer {
public:
  bool report(const filpac::extraction::Report& report) override {
    failed += report.outcome != filpac::extraction::Outcome::kWritten ? 1 : 0;
    return true;
  }
  void archiveEnded(std::uint32_t, std::string_view) override { ++failed; }
  int failed = 0;
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "sorvel") == 0)) {
    std::fprintf(stderr, "usage: extract_probe ARCHIVE DIR STAGED_FROM|never [sorvel]\n");
    return 2;
  }
  const std::uint32_t stagedFrom =
      std::strcmp(argv[3], "never") == 0
          ? UINT32_MAX
          : static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  sorvel::test::ReadingSizes sizes;
  sizes.stagedFrom = stagedFrom;
  sizes.stagedFromInMemory = stagedFrom;
  sorvel::test::setReadingSizes(sizes);

  if (argc == 5) {
    const sorvel::ArchiveImage image = sorvel::readWholeFile(argv[1]);
    const sorvel::UniqueFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (::chdir(argv[2]) != 0) {
      std::perror(argv[2]);
      return 1;
    }
    sorvel::OutputStream out(nowhere.get(), sorvel::OutputStream::Buffering::kFull);
    sorvel::listArchive(image, out);
    out.flush();
    return 0;
  }

  namespace extraction = filpac::extraction;
  const filpac::LoadedArchive archive = filpac::loadArchive(argv[1]);
  const filpac::DirectoryView directory = filpac::viewDirectory(archive.bytes());
  std::vector<std::uint32_t> chosen(directory.entries.size());
  for (std::uint32_t i = 0; i < chosen.size(); ++i) {
    chosen[i] = i;
  }
  const extraction::Source source{archive.length(), directory.entries, nullptr, &archive.image};
  sorvel::UniqueFd target = extraction::openTarget(argv[2], extraction::Missing::kFail);
  extraction::Request request;
  request.chosen = chosen;
  request.target = [&target] { return target.get(); };
  CountingObserver observer;
  (void)extraction::extract(source, request, observer);
  if (observer.failed != 0) {
    std::fprintf(stderr, "extract_probe: %d entries not written\n", observer.failed);
    return 1;
  }
  return 0;
}
