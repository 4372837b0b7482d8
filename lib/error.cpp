// The error object of the C interface, the texts of its codes, the version,
// and the translation of the library's exceptions into codes.
#include "lib/error_slot.h"

#include "common/errors.h"
#include "filpac/diagnostics.h"

#include <cerrno>
#include <exception>
#include <new>

// Two steps are needed because # does not expand its argument: the outer macro first turns
// FILPAC_VERSION_MAJOR into its number, and the inner one quotes that. With one step
// filpac_version would return the macro names.
#define FILPAC_STRINGIFY_(x) #x
#define FILPAC_STRINGIFY(x) FILPAC_STRINGIFY_(x)

namespace filpac::library {

void setError(filpac_error* error, filpac_code code, int system,
              std::string_view message) noexcept {
  if (error == nullptr) {
    return;
  }
  error->code = code;
  error->system = system;
  // Reset with every new message, or an offset left from an earlier failure could point past the
  // end of a shorter text.
  error->reasonAt = 0;
  try {
    error->message.assign(message);
  } catch (...) {
    // No memory for the message: the code still says what happened.
    error->message.clear();
  }
}

void setErrorFromCurrentException(filpac_error* error) noexcept {
  try {
    // Rethrows the exception in flight so that one list of handlers serves every caller. Outside a
    // catch block this would end the process. The handlers are tried in order, so the specific
    // types must stay ahead of sorvel::Exception and std::exception.
    throw;
  } catch (const LibraryError& failure) {
    setError(error, failure.code(), failure.system(), failure.message());
    // The offset is taken over only if the whole message was stored. When setError ran out of
    // memory the text is empty, and an offset of 7, as for "a.pac: not found", would lead
    // filpac_error_reason outside it.
    if (error != nullptr && error->message.size() == failure.message().size()) {
      error->reasonAt = failure.reasonAt();
    }
  } catch (const std::bad_alloc&) {
    setError(error, FILPAC_E_NO_MEMORY, ENOMEM, filpac_code_text(FILPAC_E_NO_MEMORY));
  } catch (const sorvel::OutOfMemoryException&) {
    setError(error, FILPAC_E_NO_MEMORY, ENOMEM, filpac_code_text(FILPAC_E_NO_MEMORY));
  } catch (const sorvel::FileException& failure) {
    const int code = failure.errorCode();
    setError(error,
             code == ENODATA  ? FILPAC_E_ENDED_EARLY
             : code == EFBIG  ? FILPAC_E_TOO_LARGE
             : code == ENOMEM ? FILPAC_E_NO_MEMORY
                              : FILPAC_E_SYSTEM,
             code, failure.msg());
  } catch (const sorvel::WriteException& failure) {
    setError(error, FILPAC_E_SYSTEM, failure.errorCode(), failure.msg());
  } catch (const sorvel::UtfException& failure) {
    setError(error, FILPAC_E_BAD_NAME, 0, failure.msg());
  } catch (const sorvel::OpenException& failure) {
    setError(error, FILPAC_E_SYSTEM, 0, failure.msg());
  } catch (const sorvel::ArrayBoundsError& failure) {
    setError(error, FILPAC_E_TRUNCATED, 0, failure.msg());
  } catch (const filpac::Failure& failure) {
    setError(error, failure.errorCode() != 0 ? FILPAC_E_SYSTEM : FILPAC_E_INTERNAL,
             failure.errorCode(), failure.msg());
  } catch (const sorvel::Exception& failure) {
    setError(error, FILPAC_E_INTERNAL, 0, failure.msg());
  } catch (const std::exception& failure) {
    setError(error, FILPAC_E_INTERNAL, 0, failure.what());
  } catch (...) {
    setError(error, FILPAC_E_INTERNAL, 0, filpac_code_text(FILPAC_E_INTERNAL));
  }
}

} // namespace filpac::library

extern "C" {

const char* filpac_version(void) {
  return FILPAC_STRINGIFY(FILPAC_VERSION_MAJOR) "." FILPAC_STRINGIFY(
      FILPAC_VERSION_MINOR) "." FILPAC_STRINGIFY(FILPAC_VERSION_PATCH);
}

filpac_error* filpac_error_new(void) {
  // Gives null instead of throwing when memory is short. The functions here that take a
  // filpac_error accept null, so a caller may pass the result on unchecked.
  return new (std::nothrow) filpac_error;
}

void filpac_error_free(filpac_error* error) {
  delete error;
}

void filpac_error_clear(filpac_error* error) {
  if (error != nullptr) {
    error->code = FILPAC_OK;
    error->system = 0;
    error->message.clear();
    error->reasonAt = 0;
  }
}

filpac_code filpac_error_code(const filpac_error* error) {
  return error != nullptr ? error->code : FILPAC_OK;
}

int filpac_error_system(const filpac_error* error) {
  return error != nullptr ? error->system : 0;
}

const char* filpac_error_message(const filpac_error* error) {
  return error != nullptr ? error->message.c_str() : "";
}

const char* filpac_error_reason(const filpac_error* error) {
  // Points into the stored message, so it holds only until the object is next set, cleared or
  // freed. With reasonAt 0 it is the whole message.
  return error != nullptr ? error->message.c_str() + error->reasonAt : "";
}

const char* filpac_code_text(filpac_code code) {
  switch (code) {
  case FILPAC_OK:
    return "no error";
  case FILPAC_E_SYSTEM:
    return "a system call failed";
  case FILPAC_E_NO_MEMORY:
    return "Out of memory";
  case FILPAC_E_INVALID:
    return "invalid argument";
  case FILPAC_E_NOT_ARCHIVE:
    return "not a FILPAC archive";
  case FILPAC_E_TRUNCATED:
    return "the directory runs past the end of the archive";
  case FILPAC_E_TOO_LARGE:
    return "the archive is 4 GiB or larger";
  case FILPAC_E_ENDED_EARLY:
    return "the archive ended early";
  case FILPAC_E_DATA_OUTSIDE:
    return "data outside the file";
  case FILPAC_E_NOT_FOUND:
    return "not found";
  case FILPAC_E_BAD_NAME:
    return "a name that is refused";
  case FILPAC_E_EXISTS:
    return "exists";
  case FILPAC_E_LAYOUT:
    return "the archive's layout cannot hold it";
  case FILPAC_E_CHANGED:
    return "changed while it was read";
  case FILPAC_E_CALLBACK:
    return "the caller's function failed";
  case FILPAC_E_INTERNAL:
    return "internal error";
  }
  // Reached by a number that is none of the codes above, which a C caller can pass.
  return "unknown error";
}

} // extern "C"
