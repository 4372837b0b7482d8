// A model of the format for the fuzz targets, written from the format's
// description and apart from the product's decoders: what the header and
// directory of any bytes decode to, and what the unpacker prints and writes
// for them. Every fuzz target checks the product against this one model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sorvel::fuzz {

// Where record `index` starts: after the 16-byte header, 32 bytes a
// record. So also the end of a directory of `index` records, where the data
// of an archive in the usual layout begins. The model's own, apart from the
// format code's, which the targets check against it.
constexpr std::uint64_t recordStart(std::uint64_t index) {
  return 16 + 32 * index;
}

// One directory record as the model decodes it.
struct ModelRecord {
  std::string raw;  // the 13 name bytes as stored
  std::string name; // the bytes before the first NUL
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

struct ModelDirectory {
  bool archive = false;  // at least the header, with the signature
  bool complete = false; // every record the count promises fits
  std::uint16_t count = 0;
  std::vector<ModelRecord> records; // those that fit: a record needs its first 20 bytes
};

// Decodes the header and every record that fits in the `size` bytes.
ModelDirectory decodeDirectory(const std::uint8_t* data, std::size_t size);

// Whether the record's data lies wholly inside an archive of `length`
// bytes. An entry of size zero has no data and always does.
bool dataInside(std::size_t length, const ModelRecord& record);

// The length of the longest prefix of `text` made of whole valid UTF-8
// characters.
std::size_t validUtf8Prefix(const std::string& text);

// What the unpacker makes of one record in an archive of `length` bytes, by
// the first rule it fails: the name (before its first NUL) must be UTF-8;
// an entry of size zero is then done with; one with data must have a plain
// name (not empty, "." or "..", no "/", "\" or ":") and its data inside.
enum class ModelClass { kOk, kNotUtf8, kNotPlainName, kDataOutside };
ModelClass classifyRecord(const ModelRecord& record, std::size_t length);

// What the unpacker prints and writes for the bytes of one archive file.
struct UnpackerRun {
  std::string out;                          // the table and the "catch " line, if any
  std::map<std::string, std::string> files; // name to bytes, as left in the directory
  int status = 0;                           // 1 once a "catch " line is written
};

UnpackerRun predictUnpacker(const std::uint8_t* data, std::size_t size);

} // namespace sorvel::fuzz
