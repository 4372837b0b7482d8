/*
 * Decodes archive bytes and predicts from them what the unpacker prints, returns and writes.
 * decodeDirectory collects the records that fit, while predictUnpacker walks the same layout
 * itself, because it must stop at the first failure with the exact text printed so far. Both share
 * the signature test and the field decoding. classifyRecord settles the fate of a single record,
 * and its order of tests decides which failure is predicted.
 */
#include "fuzz/format_model.h"

#include <cstdio>
#include <cstring>

namespace sorvel::fuzz {
namespace {

// The 32-bit fields are two little-endian 16-bit words, the more
// significant first.
std::uint32_t wordSwapped(const std::uint8_t* b) {
  // Bytes 02 00 10 00 give 0x00020010. The widening comes before the shift, as a byte of 0x80 or
  // more shifted by 24 would not fit an int.
  return std::uint32_t{b[1]} << 24 | std::uint32_t{b[0]} << 16 | std::uint32_t{b[3]} << 8 |
         std::uint32_t{b[2]};
}

bool hasSignature(const std::uint8_t* data, std::size_t size) {
  // The size is tested first, so that memcmp, which reads bytes 2 to 15, stays inside the data.
  return size >= 16 && std::memcmp(data + 2, "FILPACver1.00A", 14) == 0;
}

} // namespace

ModelDirectory decodeDirectory(const std::uint8_t* data, std::size_t size) {
  ModelDirectory m;
  if (!hasSignature(data, size)) {
    return m;
  }
  m.archive = true;
  m.count = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  for (std::size_t i = 0; i < m.count; ++i) {
    const std::size_t base = recordStart(i);
    // The records before this one are kept, and complete stays unset to tell a cut directory from
    // a whole one.
    if (base + 20 > size) {
      return m;
    }
    const auto* name = reinterpret_cast<const char*>(data + base);
    // The name spans bytes 0 to 12 and the size starts at byte 12, so they share a byte. A
    // 13-character name ending in 'A' (0x41) puts 0x41 in bits 16 to 23 of the size, making it at
    // least 4259840.
    m.records.push_back({std::string(name, 13), std::string(name, strnlen(name, 13)),
                         wordSwapped(data + base + 12), wordSwapped(data + base + 16)});
  }
  m.complete = true;
  return m;
}

bool dataInside(std::size_t length, const ModelRecord& record) {
  // Added in 64 bits: offset 0xFFFFFFFF with size 1 would wrap to 0 in 32 bits and seem to fit. An
  // empty record passes whatever its offset.
  return record.size == 0 || std::uint64_t{record.offset} + record.size <= length;
}

// The UTF-8 rule, from the table of well-formed byte sequences rather than
// by decoding values: for each lead byte, the range its second byte must
// lie in (which excludes overlong forms, surrogates and values above
// U+10FFFF) and the number of bytes of the sequence.
std::size_t validUtf8Prefix(const std::string& text) {
  struct Lead {
    unsigned first, last;        // the lead bytes
    unsigned secondLo, secondHi; // the second byte's range
    std::size_t length;
  };
  static const Lead kLeads[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (byte(i) < 0x80) {
      ++i;
      continue;
    }
    const Lead* lead = nullptr;
    for (const Lead& candidate : kLeads) {
      if (byte(i) >= candidate.first && byte(i) <= candidate.last) {
        lead = &candidate;
      }
    }
    // The length test must precede the reads of the second byte. A sequence cut off by the end is
    // invalid from its lead byte: "a" followed by 0xC3 gives 1.
    if (lead == nullptr || i + lead->length > text.size() || byte(i + 1) < lead->secondLo ||
        byte(i + 1) > lead->secondHi) {
      return i;
    }
    for (std::size_t k = 2; k < lead->length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
        return i;
      }
    }
    i += lead->length;
  }
  return text.size();
}

ModelClass classifyRecord(const ModelRecord& record, std::size_t length) {
  const std::string& name = record.name;
  if (validUtf8Prefix(name) != name.size()) {
    return ModelClass::kNotUtf8;
  }
  // An empty record is accepted before its name and offset are judged, so one named "a/b" is fine,
  // but its name must still be UTF-8.
  if (record.size == 0) {
    return ModelClass::kOk;
  }
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:") != std::string::npos) {
    return ModelClass::kNotPlainName;
  }
  return dataInside(length, record) ? ModelClass::kOk : ModelClass::kDataOutside;
}

UnpackerRun predictUnpacker(const std::uint8_t* data, std::size_t size) {
  static const std::string border = "+----------+-------+---------------+\n";
  UnpackerRun e;
  auto fail = [&e](const std::string& message) {
    e.out += "catch " + message + "\n";
    e.status = 1;
  };
  if (size < 16) {
    fail("ArrayBoundsError sorvel(37)");
    return e;
  }
  if (!hasSignature(data, size)) {
    return e;
  }
  const std::uint32_t count = data[0] | std::uint32_t{data[1]} << 8;
  e.out += border + "| Offset   | Size  | Name          |\n" + border;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t base = recordStart(i);
    // The three limits follow the order of the fields: name, size, offset. With 14 bytes left the
    // name fits and the size does not, which gives 53.
    if (base + 13 > size) {
      fail("ArrayBoundsError sorvel(51)");
      return e;
    }
    if (base + 16 > size) {
      fail("ArrayBoundsError sorvel(53)");
      return e;
    }
    if (base + 20 > size) {
      fail("ArrayBoundsError sorvel(54)");
      return e;
    }
    const std::string name(reinterpret_cast<const char*>(data + base), 13);
    const std::uint32_t entrySize = wordSwapped(data + base + 12);
    const std::uint32_t offset = wordSwapped(data + base + 16);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "| 0x%06x | %5u | ", offset, entrySize);
    // Only the bytes before the first NUL are the name's text.
    const std::string fileName = name.substr(0, name.find('\0'));
    const ModelClass verdict = classifyRecord({name, fileName, entrySize, offset}, size);
    if (verdict == ModelClass::kNotUtf8) {
      // The row breaks off after the valid part of the name, with no newline, so the catch text
      // continues the same line.
      e.out += prefix + name.substr(0, validUtf8Prefix(fileName));
      fail("4invalid UTF-8 sequence");
      return e;
    }
    // All 13 bytes are printed, including any NUL and what follows it; only the file's name is cut
    // there.
    e.out += prefix + name + " |\n";
    if (verdict == ModelClass::kNotPlainName) {
      fail("Cannot open or create file '" + name + "'");
      return e;
    }
    if (verdict == ModelClass::kDataOutside) {
      fail("ArrayBoundsError sorvel(64)");
      return e;
    }
    if (entrySize == 0) {
      continue;
    }
    // The verdict has already placed the data inside the input. A later record with the same name
    // replaces the earlier contents.
    e.files[fileName] = std::string(reinterpret_cast<const char*>(data + offset), entrySize);
  }
  e.out += border;
  return e;
}

} // namespace sorvel::fuzz
