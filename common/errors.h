// Error kinds of sorvel.
//
// Every failure is an exception object whose message is composed once, where
// it is raised, and printed unchanged later: the per-path boundary prints
// `msg()` after "catch ", the outer boundary prints `errorText()` after
// "Error: ". Messages are byte strings; a message may hold NUL bytes (an
// entry name is copied into it raw), so the printing uses these accessors,
// never what(), which is for diagnostics only.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace sorvel {

// The system's name for itself inside range-failure messages.
inline constexpr std::string_view kModuleTag = "sorvel";

// Every range check has its own number, which its failure message shows.
// They are defined here, in one place, so that no two checks share one.
namespace site {
inline constexpr unsigned kDecodeU32 = 17;    // decodeU32 given fewer than 4 bytes
inline constexpr unsigned kDecodeU16 = 25;    // decodeU16 given fewer than 2 bytes
inline constexpr unsigned kSignature = 37;    // image shorter than the header
inline constexpr unsigned kRecordName = 51;   // record name runs past the image
inline constexpr unsigned kRecordSize = 53;   // record size field runs past the image
inline constexpr unsigned kRecordOffset = 54; // record offset field runs past the image
inline constexpr unsigned kEntryData = 64;    // entry data lies outside the image
inline constexpr unsigned kArgumentList = 74; // no program name in the argument list
} // namespace site

// The root of every error kind.
class Exception : public std::exception {
public:
  explicit Exception(std::string msg) : msg_(std::move(msg)), paddingEnd_(msg_.size()) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  // The message the "catch " line prints.
  const std::string& msg() const noexcept { return msg_; }
  // The form the "Error: " line prints; equal to msg() for all kinds but one.
  virtual std::string errorText() const { return msg_; }
  // For diagnostics (a stray error in a test says what it is); it stops at
  // the first NUL of a message that holds one.
  const char* what() const noexcept override { return msg_.c_str(); }
  // A message that holds a stored name ends its text at the name's first
  // NUL; the bytes from there up to this index are the name's padding,
  // which a terminal is shown as blanks. msg().size() for the kinds without
  // a name.
  std::size_t paddingEnd() const noexcept { return paddingEnd_; }

protected:
  void setPaddingEnd(std::size_t end) noexcept { paddingEnd_ = end; }

private:
  std::string msg_;
  std::size_t paddingEnd_;
};

class Error : public Exception {
public:
  using Exception::Exception;
};

// A failed range check: "ArrayBoundsError sorvel(<site>)".
class ArrayBoundsError : public Error {
public:
  explicit ArrayBoundsError(unsigned site);
  unsigned site() const noexcept { return site_; }

private:
  unsigned site_;
};

// A file that could not be opened, sized, read in full or closed:
// the path, ": " and the system's text for the error code.
class FileException : public Exception {
public:
  FileException(std::string_view path, int errorCode);
  int errorCode() const noexcept { return errorCode_; }

private:
  int errorCode_;
};

// A text that breaks the UTF-8 rule; `index` is the byte offset of the bad
// sequence inside that text. The leading "4" of its message is part of the
// message as users see it.
class UtfException : public Exception {
public:
  explicit UtfException(std::size_t index);
  std::size_t index() const noexcept { return index_; }

private:
  std::size_t index_;
};

// An output file that could not be created (or a name refused before that):
// the message carries all 13 raw name bytes, NULs included.
class OpenException : public Exception {
public:
  explicit OpenException(std::span<const std::uint8_t> nameBytes);
};

// An output file that could not be written or closed.
class WriteException : public Exception {
public:
  // `errorCode`: the system's code for the failure, for callers that report
  // it; the message never shows it.
  explicit WriteException(int errorCode = EIO);
  int errorCode() const noexcept { return errorCode_; }

private:
  int errorCode_;
};

// No memory for an archive's image. Its message is empty, so the "catch "
// line ends right after "catch "; only the "Error: " line names it.
class OutOfMemoryException : public Exception {
public:
  OutOfMemoryException() : Exception(std::string()) {}
  std::string errorText() const override { return "Out of memory"; }
};

// The operating system's text for an error code, without a line break, in
// the C locale's wording; empty for a code the system has no text for.
std::string_view systemErrorText(int errorCode) noexcept;

} // namespace sorvel
