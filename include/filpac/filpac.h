/**
 * @file filpac.h
 * @brief The C interface of libfilpac: reading, checking, extracting and
 * writing FILPAC archives.
 *
 * A FILPAC archive is a 16-byte header (a 16-bit entry count and the
 * signature "FILPACver1.00A"), a directory of 32-byte records (a 13-byte
 * name, a 32-bit size and a 32-bit offset from the start of the file), and
 * the entries' data. Archives are below 4 GiB and hold at most 65535
 * entries.
 *
 * Conventions, for every function here:
 * - Texts are UTF-8. Paths are given as the system takes them.
 * - A function that can fail returns a status (0 on success, -1 on failure),
 *   a count (-1 on failure) or a pointer (NULL on failure), and takes a
 *   `filpac_error *` as its last argument. When that argument is not NULL,
 *   a failure fills it with a code and a message; success leaves it as it
 *   was. NULL is allowed wherever the caller does not want the details.
 * - No function keeps a caller's pointer beyond the call, except where it
 *   says so (the memory given to filpac_open_memory(), the context given to
 *   filpac_open_callback()).
 * - Objects are created by a *_open / *_new function and released by the
 *   matching *_close / *_free function, which accepts NULL.
 *
 * Threads: an open `filpac_archive` is never changed after it was opened,
 * and every function that takes a `const filpac_archive *` may be called
 * from many threads at once on the same archive (for an archive read
 * through a callback, the callback must then be safe to call from many
 * threads at once). A `filpac_reader`, a `filpac_findings`, a
 * `filpac_writer` and a `filpac_error` belong to one thread at a time.
 */
#ifndef FILPAC_FILPAC_H
#define FILPAC_FILPAC_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(FILPAC_SHARED)
#if defined(FILPAC_BUILDING)
#define FILPAC_API __declspec(dllexport)
#else
#define FILPAC_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define FILPAC_API __attribute__((visibility("default")))
#else
#define FILPAC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @name Version */
/**@{*/
/** The major version of these headers; it changes with the SONAME. */
#define FILPAC_VERSION_MAJOR 0
/** The minor version of these headers: additions that keep the ABI. */
#define FILPAC_VERSION_MINOR 2
/** The patch version of these headers: fixes only. */
#define FILPAC_VERSION_PATCH 0
/** The library's version, "MAJOR.MINOR.PATCH", as built. */
FILPAC_API const char* filpac_version(void);
/**@}*/

/** @name Errors */
/**@{*/

/** What went wrong. New codes may be added; treat an unknown one as
 * #FILPAC_E_INTERNAL. */
typedef enum filpac_code {
  FILPAC_OK = 0,          /**< no error */
  FILPAC_E_SYSTEM = 1,    /**< a system call failed; filpac_error_system() tells which error */
  FILPAC_E_NO_MEMORY = 2, /**< out of memory */
  FILPAC_E_INVALID =
      3, /**< a bad argument (NULL where an object is needed, an index out of range) */
  FILPAC_E_NOT_ARCHIVE = 4, /**< no FILPAC signature, or shorter than the header */
  FILPAC_E_TRUNCATED = 5,   /**< the directory runs past the end of the archive */
  FILPAC_E_TOO_LARGE = 6,   /**< 4 GiB or more: no offset can reach past 4 GiB - 1 */
  FILPAC_E_ENDED_EARLY = 7, /**< the archive ended before data its directory promises (it shrank) */
  FILPAC_E_DATA_OUTSIDE = 8, /**< an entry's data lies outside the archive */
  FILPAC_E_NOT_FOUND = 9,    /**< no entry has that name */
  FILPAC_E_BAD_NAME =
      10, /**< a name that is refused: not UTF-8, not a plain file name, control characters */
  FILPAC_E_EXISTS = 11,   /**< something stands at the name and the policy keeps it */
  FILPAC_E_LAYOUT = 12,   /**< a name and size the record cannot hold together, too many entries, or
                             an archive of 4 GiB or more */
  FILPAC_E_CHANGED = 13,  /**< an input changed while it was read */
  FILPAC_E_CALLBACK = 14, /**< the caller's read function failed */
  FILPAC_E_INTERNAL = 15  /**< a fault in the library itself */
} filpac_code;

/** One error: a code, the system's error number where one is to blame, and
 * a message naming what failed ("a.pac: B.TXT: the archive ended early"). */
typedef struct filpac_error filpac_error;

/** A new error object holding #FILPAC_OK; NULL when out of memory. */
FILPAC_API filpac_error* filpac_error_new(void);
/** Releases it. NULL is allowed. */
FILPAC_API void filpac_error_free(filpac_error* error);
/** Sets it back to #FILPAC_OK. */
FILPAC_API void filpac_error_clear(filpac_error* error);
/** The code of the last failure recorded (#FILPAC_OK when none). */
FILPAC_API filpac_code filpac_error_code(const filpac_error* error);
/** The system's error number (errno) of the last failure, or 0. */
FILPAC_API int filpac_error_system(const filpac_error* error);
/** The message of the last failure, UTF-8, "" when none. Owned by the error
 * object; valid until it records another failure or is freed. */
FILPAC_API const char* filpac_error_message(const filpac_error* error);
/** A short fixed text for a code ("the archive ended early"); static. */
FILPAC_API const char* filpac_code_text(filpac_code code);
/** The reason of the last failure: its message without the subject it
 * begins with ("the archive ended early" of "a.pac: the archive ended
 * early"), for a caller that names the subject in its own way; the whole
 * message when the failure has no subject of its own. Owned by the error
 * object, as filpac_error_message() is. */
FILPAC_API const char* filpac_error_reason(const filpac_error* error);
/**@}*/

/** @name Opening an archive
 *
 * Opening reads the header and the directory, decodes and validates every
 * record once and builds the name index; the entries' data is read only
 * when asked for. Opening fails with #FILPAC_E_NOT_ARCHIVE for a file
 * without the signature, #FILPAC_E_TOO_LARGE for one of 4 GiB or more, and
 * #FILPAC_E_TRUNCATED when the directory runs past the end, unless
 * #FILPAC_OPEN_PARTIAL is given. An entry's data lying outside the archive
 * does not fail the opening: that entry fails when its data is read.
 */
/**@{*/

/** An open archive. */
typedef struct filpac_archive filpac_archive;

/** Flags for the filpac_open_* functions. */
enum {
  /** Keep the records that fit when the directory runs past the end of the
   * archive, instead of failing; filpac_archive_truncated() then says so. */
  FILPAC_OPEN_PARTIAL = 1u << 0
};

/** Opens the file at `path`. A pipe is read to its end and held in memory.
 * On Windows, other programs may read, rename or remove the file while it is
 * open, but not write it (as on Linux, a removed file stays readable here). */
FILPAC_API filpac_archive* filpac_open_path(const char* path, unsigned flags, filpac_error* error);
/** Opens the archive in the open descriptor `fd`, read by offset (pread)
 * from its offset 0; a pipe or a socket is read from where it stands to its
 * end and held in memory. The descriptor is duplicated: the caller keeps
 * `fd` and may close it at once. */
FILPAC_API filpac_archive* filpac_open_fd(int fd, unsigned flags, filpac_error* error);
/** Opens the `size` bytes at `data` without copying them. They must stay
 * valid and unchanged until filpac_close(). */
FILPAC_API filpac_archive* filpac_open_memory(const void* data, size_t size, unsigned flags,
                                              filpac_error* error);

/** A caller's read-at-offset function: reads up to `size` bytes at `offset`
 * of the archive into `buffer` and returns how many it read (fewer only at
 * the end of the archive), or -1 on failure. It is called with the
 * `context` given to filpac_open_callback(). A failure, or a count above
 * `size`, fails the call that read with #FILPAC_E_CALLBACK; fewer bytes
 * than the archive's size promised, with #FILPAC_E_ENDED_EARLY. */
typedef int64_t (*filpac_read_at_fn)(void* context, void* buffer, size_t size, uint64_t offset);

/** Opens an archive of `size` bytes read through `read_at`, which must stay
 * callable with `context` until filpac_close(). An archive inside another
 * file, in a mapped resource or fetched by ranges is read this way. */
FILPAC_API filpac_archive* filpac_open_callback(filpac_read_at_fn read_at, void* context,
                                                uint64_t size, unsigned flags, filpac_error* error);
/** Closes it and releases everything it holds. NULL is allowed. */
FILPAC_API void filpac_close(filpac_archive* archive);

/** The archive's length in bytes. */
FILPAC_API uint32_t filpac_archive_length(const filpac_archive* archive);
/** 1 when it was opened with #FILPAC_OPEN_PARTIAL and its directory runs
 * past its end, 0 otherwise. */
FILPAC_API int filpac_archive_truncated(const filpac_archive* archive);
/** The count in its header (with a truncated directory, more than
 * filpac_entry_count()). */
FILPAC_API uint32_t filpac_archive_declared_count(const filpac_archive* archive);
/**@}*/

/** @name Entries
 *
 * Entries are numbered from 0 in directory order. A record's 13 name bytes
 * are kept as stored; its name proper is what precedes the first NUL. The
 * last name byte is also the low byte of the third size byte, as the
 * format lays records out.
 */
/**@{*/

/** The number of entries (records decoded). */
FILPAC_API uint32_t filpac_entry_count(const filpac_archive* archive);
/** The 13 raw name bytes of entry `index`, owned by the archive; NULL for an
 * index out of range. */
FILPAC_API const unsigned char* filpac_entry_raw_name(const filpac_archive* archive,
                                                      uint32_t index);
/** The name proper of entry `index`: the bytes before the first NUL, NUL
 * terminated, owned by the archive (it may not be valid UTF-8: see
 * filpac_entry_name_valid()); NULL for an index out of range. `length`, if
 * not NULL, receives its length. */
FILPAC_API const char* filpac_entry_name(const filpac_archive* archive, uint32_t index,
                                         size_t* length);
/** 1 when the name proper of entry `index` is valid UTF-8 and a plain file
 * name that extraction writes (no "/", "\", ":", no "." or "..", no control
 * characters), 0 otherwise. */
FILPAC_API int filpac_entry_name_valid(const filpac_archive* archive, uint32_t index);
/** The size of entry `index`'s data; 0 for an index out of range. */
FILPAC_API uint32_t filpac_entry_size(const filpac_archive* archive, uint32_t index);
/** The offset of entry `index`'s data from the start of the archive; 0 for
 * an index out of range. */
FILPAC_API uint32_t filpac_entry_offset(const filpac_archive* archive, uint32_t index);

/** The index of the entry named `name` (its name proper, `length` bytes),
 * or -1 when none is (and #FILPAC_E_NOT_FOUND in `error`). Of two entries
 * with one name, the later is found, as extraction writes the later last.
 * Constant time on average; the first call on an archive builds its index
 * of names (time and 6 bytes an entry), which a program that never looks a
 * name up does not pay for. */
FILPAC_API int64_t filpac_locate(const filpac_archive* archive, const char* name, size_t length,
                                 filpac_error* error);
/**@}*/

/** @name Reading entry data */
/**@{*/

/** Reads up to `size` bytes of entry `index`'s data from `offset` within
 * the entry into `buffer`, like pread(): returns the count read (fewer
 * than `size` only at the end of the entry, 0 at or past its end), or -1.
 * Fails with #FILPAC_E_DATA_OUTSIDE when the entry's data lies outside the
 * archive and #FILPAC_E_ENDED_EARLY when the file shrank under it. */
FILPAC_API int64_t filpac_read(const filpac_archive* archive, uint32_t index, uint64_t offset,
                               void* buffer, size_t size, filpac_error* error);
/** Entry `index`'s data without a copy, for an archive opened with
 * filpac_open_memory() (or a pipe, held in memory): a pointer to its
 * `filpac_entry_size()` bytes, valid until filpac_close(). NULL for other
 * archives (#FILPAC_E_INVALID; a regular file, opened by path or descriptor,
 * never has views, whatever its size), for data outside the archive
 * (#FILPAC_E_DATA_OUTSIDE), and for an entry of size 0 (with #FILPAC_OK
 * left in `error`). */
FILPAC_API const void* filpac_view(const filpac_archive* archive, uint32_t index,
                                   filpac_error* error);
/** Writes entry `index`'s whole data to the descriptor `fd` at its current
 * position, inside the kernel where the system can (copy_file_range,
 * sendfile), through memory otherwise. 0 or -1. */
FILPAC_API int filpac_copy_to_fd(const filpac_archive* archive, uint32_t index, int fd,
                                 filpac_error* error);

/** A stream over one entry's data. */
typedef struct filpac_reader filpac_reader;
/** A reader at the start of entry `index`. The archive must outlive it.
 * Fails for an index out of range (#FILPAC_E_INVALID) and for data outside
 * the archive (#FILPAC_E_DATA_OUTSIDE). */
FILPAC_API filpac_reader* filpac_reader_open(const filpac_archive* archive, uint32_t index,
                                             filpac_error* error);
/** Reads the next bytes, up to `size`: the count read, 0 at the end, -1. */
FILPAC_API int64_t filpac_reader_read(filpac_reader* reader, void* buffer, size_t size,
                                      filpac_error* error);
/** Moves to `offset` within the entry (at most its size). 0 or -1. */
FILPAC_API int filpac_reader_seek(filpac_reader* reader, uint64_t offset, filpac_error* error);
/** The position within the entry. */
FILPAC_API uint64_t filpac_reader_tell(const filpac_reader* reader);
/** Releases it. NULL is allowed. */
FILPAC_API void filpac_reader_close(filpac_reader* reader);
/**@}*/

/** @name Checking
 *
 * The findings on an archive: errors exactly where the reference unpacker
 * fails on it (a directory past the end, a name before its first NUL that
 * is not UTF-8, and for an entry with data: a name that is not a plain file
 * name, data outside the archive), and warnings (two entries of one name,
 * overlapping data, data inside the header or directory, a 12-byte name
 * that reads as 13 because of its size, control characters in a name).
 */
/**@{*/

/** How serious a finding is. */
typedef enum filpac_severity { FILPAC_ERROR = 0, FILPAC_WARNING = 1 } filpac_severity;

/** The findings of one check, in the order they were found. */
typedef struct filpac_findings filpac_findings;

/** Checks the archive. Open it with #FILPAC_OPEN_PARTIAL to check a
 * truncated directory too. */
FILPAC_API filpac_findings* filpac_check(const filpac_archive* archive, filpac_error* error);
/** The number of findings. */
FILPAC_API size_t filpac_findings_count(const filpac_findings* findings);
/** The number of findings of one severity. */
FILPAC_API size_t filpac_findings_count_of(const filpac_findings* findings,
                                           filpac_severity severity);
/** The severity of finding `i`. */
FILPAC_API filpac_severity filpac_finding_severity(const filpac_findings* findings, size_t i);
/** The entry finding `i` is about, or -1 when it is about the archive. */
FILPAC_API int64_t filpac_finding_entry(const filpac_findings* findings, size_t i);
/** What finding `i` says ("data outside the file"), UTF-8, owned by the
 * findings; "" for `i` out of range. */
FILPAC_API const char* filpac_finding_message(const filpac_findings* findings, size_t i);
/** Releases them. NULL is allowed. */
FILPAC_API void filpac_findings_free(filpac_findings* findings);
/**@}*/

/** @name Extracting
 *
 * Extraction writes entries as files into one directory, safely whatever
 * the archive holds: only plain names (no "/", no "..", no absolute paths,
 * valid UTF-8, no control characters) are written; nothing is written
 * through a symbolic link or into a FIFO or device; a new file is created
 * under its name exclusively (never over anything) and written there, and
 * one whose writing fails is removed, while a file that replaces another
 * (#FILPAC_OVERWRITE) is written to a temporary in the target directory and
 * takes the name only when complete, so no half-written file stays under an
 * entry's name when the extraction fails; of two entries of one name the
 * later is written; an entry of size 0 becomes an empty file. Large entries
 * of an archive read from a file are written ahead by worker threads (which
 * hold SIGINT, SIGTERM and SIGHUP) into unnamed files in the target
 * directory. A process that ends in the middle of a file (a signal, a
 * crash) leaves that file under its name with part of its data, unless
 * filpac_remove_temporaries_on_interrupt() was called: then SIGINT, SIGTERM and
 * SIGHUP remove it first.
 */
/**@{*/

/** What to do with an object that stands at an entry's name. */
typedef enum filpac_policy {
  FILPAC_NO_CLOBBER = 0, /**< keep it and report #FILPAC_E_EXISTS (the default) */
  FILPAC_OVERWRITE = 1,  /**< replace it (a regular file or link, never a directory) in one step; a
                            replaced regular file passes its permission bits on */
  FILPAC_SKIP_EXISTING = 2 /**< keep it silently */
} filpac_policy;

/** Flags for filpac_extract(). */
enum {
  /** Decide and report every entry as the run would, writing nothing. */
  FILPAC_EXTRACT_DRY_RUN = 1u << 0,
  /** Create the target directory, with its parents, when it is missing. */
  FILPAC_EXTRACT_MAKE_DIRECTORY = 1u << 1
};

/** What happened to one entry. */
typedef enum filpac_event {
  FILPAC_WRITTEN = 0,    /**< written as a new file (dry run: would be) */
  FILPAC_REPLACED = 1,   /**< replaced what stood at its name (dry run: would be) */
  FILPAC_KEPT = 2,       /**< something stands at its name and was kept (#FILPAC_SKIP_EXISTING) */
  FILPAC_SUPERSEDED = 3, /**< not written: a later entry has the same name */
  FILPAC_FAILED = 4      /**< refused or failed; the code and message say why */
} filpac_event;

/** Called once per chosen entry, in directory order, after its outcome is
 * known. `code` is #FILPAC_OK except for #FILPAC_FAILED (#FILPAC_E_BAD_NAME,
 * #FILPAC_E_DATA_OUTSIDE, #FILPAC_E_SYSTEM, #FILPAC_E_CALLBACK when the
 * caller's read function failed) and for a kept object under
 * #FILPAC_NO_CLOBBER, or a directory kept under #FILPAC_OVERWRITE
 * (#FILPAC_E_EXISTS); `message` is what happened to the entry ("refused: not
 * a plain file name", "exists, not replaced", "cannot write: No space left
 * on device"; "" with #FILPAC_OK), valid during the call. #FILPAC_REPLACED
 * in a run that writes means something stood at the name when the file took
 * it. Return 0 to go on, non-zero to stop the extraction before the next
 * entry (it then returns -1 with #FILPAC_E_CALLBACK; the files already
 * written stay, and no temporary is left). */
typedef int (*filpac_extract_fn)(void* context, uint32_t index, filpac_event event,
                                 filpac_code code, const char* message);

/** Extracts the `count` entries listed in `indexes` (all entries when
 * `indexes` is NULL; an index listed twice is extracted once, and the
 * entries go in directory order whatever the order of the list) into the
 * directory `directory`. `observer` may be NULL. Returns the number of
 * entries reported with a code other than #FILPAC_OK (0 when every chosen
 * entry was written, replaced, superseded or kept under
 * #FILPAC_SKIP_EXISTING), or -1 when the extraction as a whole could not run
 * or was stopped (an index out of range or an unknown policy or flag, before
 * anything is written: #FILPAC_E_INVALID; the target directory cannot be
 * opened or created; the archive ended early: #FILPAC_E_ENDED_EARLY; out of
 * memory; the observer stopped it). */
FILPAC_API int64_t filpac_extract(const filpac_archive* archive, const char* directory,
                                  const uint32_t* indexes, size_t count, filpac_policy policy,
                                  unsigned flags, filpac_extract_fn observer, void* context,
                                  filpac_error* error);
/** The same into the open directory descriptor `directory_fd` (which the
 * library does not close; #FILPAC_EXTRACT_MAKE_DIRECTORY has no effect; a
 * descriptor that is not a directory fails with #FILPAC_E_SYSTEM and
 * ENOTDIR). */
FILPAC_API int64_t filpac_extract_at(const filpac_archive* archive, int directory_fd,
                                     const uint32_t* indexes, size_t count, filpac_policy policy,
                                     unsigned flags, filpac_extract_fn observer, void* context,
                                     filpac_error* error);

/** One more flag for the filpac_extract functions. */
enum {
  /** Tell every refusal first, then every superseded entry, and only then
   * open (or make) the target directory and write the files, in directory
   * order; so that a run names every entry it will not write before it
   * writes anything. Without it each entry's outcome comes in directory
   * order after the target is opened. */
  FILPAC_EXTRACT_BY_STEP = 1u << 2
};

/** What happened to one entry, for filpac_extract_observed(). */
typedef struct filpac_outcome {
  uint32_t index;      /**< the entry */
  filpac_event event;  /**< what happened to it */
  filpac_code code;    /**< as for filpac_extract_fn; #FILPAC_E_ENDED_EARLY when the archive
                          ended before its data, after which the extraction returns -1 */
  int system;          /**< the system's error number of a file that could not be written, or 0 */
  const char* message; /**< as for filpac_extract_fn, valid during the call */
  uint32_t superseded_by; /**< for #FILPAC_SUPERSEDED: the later entry of the same name */
  int directory_stands;   /**< for a kept object: 1 when it is a directory */
} filpac_outcome;

/** The caller's functions that follow an extraction; each may be NULL.
 * Each is called with `context`. */
typedef struct filpac_extract_hooks {
  void* context; /**< given to every function here */
  /** Once the target is open: `entries` files of `bytes` bytes in all are
   * to be written (in a dry run too). */
  void (*starting)(void* context, uint64_t entries, uint64_t bytes);
  /** Before each file is written, with the files and bytes done so far:
   * return non-zero to stop the extraction before it. */
  int (*next)(void* context, uint64_t entries_done, uint64_t bytes_done);
  /** Each chosen entry's outcome: return non-zero to stop after it. */
  int (*outcome)(void* context, const filpac_outcome* outcome);
} filpac_extract_hooks;

/** filpac_extract() with the progress of the run and every detail of each
 * outcome told to `hooks` (which may be NULL): the same return value and
 * errors; a stop asked by a hook gives -1 with #FILPAC_E_CALLBACK. An
 * archive that ends before an entry's data is told as that entry's outcome
 * (#FILPAC_FAILED, #FILPAC_E_ENDED_EARLY) before -1 is returned. */
FILPAC_API int64_t filpac_extract_observed(const filpac_archive* archive, const char* directory,
                                           const uint32_t* indexes, size_t count,
                                           filpac_policy policy, unsigned flags,
                                           const filpac_extract_hooks* hooks, filpac_error* error);

/** Makes SIGINT, SIGTERM and SIGHUP, each one that the process does not
 * ignore (one ignored at start, as under nohup, stays ignored), remove the
 * file an extraction of this process is writing under an entry's name and
 * the temporaries of the extractions and writes running in this process,
 * then end the process by that signal, as the signal's default action
 * would. For a program that those signals should end, such as a
 * command-line tool; one with handlers of its own should not call it. Call
 * it once, before any extraction or write starts and before the program
 * starts threads of its own. */
FILPAC_API void filpac_remove_temporaries_on_interrupt(void);
/**@}*/

/** @name Writing
 *
 * A writer collects entries, each checked against every rule of the format
 * as it is added (a name that extraction would refuse, a name and size that
 * the record cannot hold together: its 13th name byte is also a size byte,
 * more than 65535 entries, an archive of 4 GiB or more), and then writes
 * the archive: header, directory, and the data in the order added, back to
 * back. An entry that cannot be added leaves the writer as it was.
 *
 * The refusals are those of `filpac create`, with the same messages, whose
 * subject is the path for filpac_writer_add_path() and the name otherwise
 * ("x/y: its name holds "/", which readers refuse"):
 * #FILPAC_E_BAD_NAME for a name that is not UTF-8, not a plain file name
 * (empty, ".", "..", holding "/", "\\" or ":"), holds a control character or
 * is longer than 13 bytes; #FILPAC_E_EXISTS for a name an earlier entry
 * has; #FILPAC_E_LAYOUT for a name and size one record cannot hold, the
 * 65536th entry, and an entry that would take the archive to 4 GiB.
 *
 * A writer may write its archive more than once; each write reads every
 * source again.
 */
/**@{*/

/** An archive being put together. */
typedef struct filpac_writer filpac_writer;

/** Flags for filpac_writer_write_path(). */
enum {
  /** Replace what stands at the path (not a directory). Without it an
   * existing path fails with #FILPAC_E_EXISTS. */
  FILPAC_WRITE_REPLACE = 1u << 0
};

/** A new, empty writer. */
FILPAC_API filpac_writer* filpac_writer_new(filpac_error* error);
/** Adds the regular file at `path` under `name` (NULL: the path's last
 * component). The file is found, opened and sized now (symbolic links are
 * followed; nothing but a regular file is ever opened): #FILPAC_E_SYSTEM
 * when it cannot be, #FILPAC_E_INVALID when it is not a regular file,
 * #FILPAC_E_CHANGED when another file took its place between the two. It
 * is opened again by the same path (a relative one from the working
 * directory of that time) when the archive is written, and a file that is
 * not the same file or changed in the meantime or while it is copied fails
 * the write with #FILPAC_E_CHANGED. No descriptor is kept per entry. 0 or
 * -1. */
FILPAC_API int filpac_writer_add_path(filpac_writer* writer, const char* path, const char* name,
                                      filpac_error* error);
/** Adds the regular file open for reading as `fd` under `name`, read from
 * its offset 0 by position (the descriptor's own offset is neither used nor
 * moved). The descriptor is duplicated; the caller keeps `fd`. A file that
 * changes after this call fails the write with #FILPAC_E_CHANGED.
 * #FILPAC_E_INVALID for a descriptor that is not a regular file or not open
 * for reading. */
FILPAC_API int filpac_writer_add_fd(filpac_writer* writer, int fd, const char* name,
                                    filpac_error* error);
/** Adds `size` bytes at `data` under `name`; they are copied now. */
FILPAC_API int filpac_writer_add_memory(filpac_writer* writer, const char* name, const void* data,
                                        size_t size, filpac_error* error);
/** The number of entries added. */
FILPAC_API uint32_t filpac_writer_count(const filpac_writer* writer);
/** The size the archive will have. */
FILPAC_API uint64_t filpac_writer_size(const filpac_writer* writer);
/** Writes the archive to `path` atomically: into a temporary beside it,
 * synced, then renamed into place (with the directory synced after), so a
 * failed or killed run leaves what stood at `path` as it was: a hard link
 * to a replaced file keeps the old content. Without #FILPAC_WRITE_REPLACE
 * an existing path fails with #FILPAC_E_EXISTS ("PATH: exists, not
 * replaced (use FILPAC_WRITE_REPLACE)"), also when something takes the
 * name while the archive is written; a directory at `path` fails with
 * #FILPAC_E_EXISTS, a missing or unwritable directory with
 * #FILPAC_E_SYSTEM. The temporary has no name where the file system allows
 * (O_TMPFILE), so that even a killed process leaves nothing; elsewhere it
 * is a hidden file in the same directory that a killed process leaves
 * behind. Unknown flags: #FILPAC_E_INVALID. 0 or -1. */
FILPAC_API int filpac_writer_write_path(filpac_writer* writer, const char* path, unsigned flags,
                                        filpac_error* error);
/** Writes the archive to the descriptor `fd` at its position (a file, a
 * pipe, a socket), inside the kernel where the system can. 0 or -1 (what
 * was written before a failure stays written). A pipe whose reader is gone
 * raises SIGPIPE, unless the program ignores it (then #FILPAC_E_SYSTEM,
 * EPIPE). */
FILPAC_API int filpac_writer_write_fd(filpac_writer* writer, int fd, filpac_error* error);
/** Releases it. NULL is allowed. */
FILPAC_API void filpac_writer_free(filpac_writer* writer);

/** Told each reason to refuse an input or a target: `subject` is what it
 * is about (a path as given, raw bytes), `reason` what is wrong ("not a
 * regular file"), both valid during the call. */
typedef void (*filpac_refusal_fn)(void* context, const char* subject, const char* reason);

/** Adds the regular files at the `count` paths in `paths` as one set, each
 * under its path's last component, to an empty writer (#FILPAC_E_INVALID
 * otherwise): every path is found now (relative ones in `directory`, or in
 * the working directory when it is NULL) and the set is held to every rule
 * of the format at once, so that one call tells every reason to refuse
 * every path to `refused`, in order: for each path, that it cannot be read
 * or its name is refused; then for the set, with `archive` (the archive's
 * name, as the caller calls it) as the subject, too many entries or too
 * large an archive; then each path that is the regular file open as
 * `output_fd` (-1: none), "is the archive itself (OUTPUT_LABEL)". A
 * `directory` that cannot be opened is the one refusal told. When anything
 * is refused nothing is added and the number of refusals is returned; 0
 * when every path was added; -1 on failure. As many files as the limit of
 * open descriptors allows (its soft limit is raised as far as the hard one
 * goes) stay open until the archive is written; the others are opened
 * again then, as filpac_writer_add_path() describes. */
FILPAC_API int64_t filpac_writer_add_paths(filpac_writer* writer, const char* directory,
                                           const char* const* paths, size_t count,
                                           const char* archive, int output_fd,
                                           const char* output_label, filpac_refusal_fn refused,
                                           void* context, filpac_error* error);

/** The place of an archive at a path, checked before anything is written
 * and written by filpac_writer_write_target(). */
typedef struct filpac_target filpac_target;

/** Checks `path` as the place of an archive now, as
 * filpac_writer_write_path() does when it starts, telling every reason it
 * cannot be to `refused` (subject `path`): its directory missing or not
 * writable, a directory at `path`, something at `path` without
 * #FILPAC_WRITE_REPLACE (`exists_reason` says so, NULL: "exists, not
 * replaced (use FILPAC_WRITE_REPLACE)"), something there that is neither a
 * regular file nor a link. Returns the target, refused or not
 * (filpac_target_refused()), or NULL on failure. */
FILPAC_API filpac_target* filpac_target_open(const char* path, unsigned flags,
                                             const char* exists_reason, filpac_refusal_fn refused,
                                             void* context, filpac_error* error);
/** 1 when a reason to refuse it was told, 0 otherwise. */
FILPAC_API int filpac_target_refused(const filpac_target* target);
/** Writes the archive to the target, which must not be refused
 * (#FILPAC_E_INVALID): into a temporary beside it that takes the name
 * only when complete and synced, as filpac_writer_write_path() does; a name
 * taken meanwhile fails with #FILPAC_E_EXISTS and `exists_reason`. Once
 * per target. 0 or -1. */
FILPAC_API int filpac_writer_write_target(filpac_writer* writer, filpac_target* target,
                                          filpac_error* error);
/** Releases it (and a temporary not yet named). NULL is allowed. */
FILPAC_API void filpac_target_free(filpac_target* target);

/** filpac_writer_write_fd() naming the output `name` in its messages
 * instead of "descriptor FD". */
FILPAC_API int filpac_writer_write_fd_as(filpac_writer* writer, int fd, const char* name,
                                         filpac_error* error);
/**@}*/

/** @name Editing
 *
 * An editor changes an open archive without unpacking it: it starts with
 * every entry of the archive where it stands, and its entries are then
 * given new data from a file, renamed, deleted or added at the end. Writing
 * it lays the result out as a writer does (header, directory, the data in
 * directory order, back to back), so editing also drops gaps, overlaps and
 * anything after the last entry's data; the data of the entries kept is
 * copied from the archive inside the kernel where the system can.
 *
 * Entries are numbered as in the archive (0 to filpac_entry_count() - 1);
 * an entry added takes the next number, and a deleted one keeps its number
 * unused, so numbers stay valid through every change. An entry's place in
 * the result is its place among the entries not deleted, in number order.
 *
 * Every change is held to the rules of the writer before it is taken, and
 * a change refused leaves the editor as it was, with the writer's messages:
 * a new name (added or renamed) to every name rule and to the names of the
 * other entries; a new name or a new size to the layout rule of record byte
 * 12; every change to the 65535 entries and the 4 GiB bound (with the
 * archive as the subject: "a.pac: the archive would be ... bytes"). An entry
 * kept as the archive holds it is not held to the name rules again: an
 * archive filpac_check() finds no error in is taken as it is, two entries
 * of one name included.
 *
 * Of two entries of one name, the later is the one filpac_editor_locate()
 * finds, as extraction writes the later last.
 */
/**@{*/

/** An archive being edited. */
typedef struct filpac_editor filpac_editor;

/** An editor over `archive`, holding all its entries unchanged. The archive
 * must stay open until the editor is freed. Fails, with the message of the
 * first error filpac_check() finds ("a.pac: entry 2 'B': data outside the
 * file"), for an archive in which it finds one (warnings do not count):
 * #FILPAC_E_TRUNCATED for a directory past the end (an archive opened with
 * #FILPAC_OPEN_PARTIAL), #FILPAC_E_DATA_OUTSIDE for an entry whose data lies
 * outside, #FILPAC_E_BAD_NAME for a name readers refuse. */
FILPAC_API filpac_editor* filpac_editor_new(const filpac_archive* archive, filpac_error* error);
/** The number of entries the result holds. */
FILPAC_API uint32_t filpac_editor_count(const filpac_editor* editor);
/** The size the result will have, in bytes. */
FILPAC_API uint64_t filpac_editor_size(const filpac_editor* editor);
/** The number of the entry the result holds under the name `name`
 * (`length` bytes), the later of two; -1 when none (#FILPAC_E_NOT_FOUND). */
FILPAC_API int64_t filpac_editor_locate(const filpac_editor* editor, const char* name,
                                        size_t length, filpac_error* error);
/** The name entry `number` will have, NUL terminated, owned by the editor
 * and valid until its next change; NULL for a number out of range or
 * deleted. `length`, if not NULL, receives its length. */
FILPAC_API const char* filpac_editor_name(const filpac_editor* editor, uint32_t number,
                                          size_t* length);
/** The size entry `number` will have; 0 for a number out of range or
 * deleted. */
FILPAC_API uint64_t filpac_editor_entry_size(const filpac_editor* editor, uint32_t number);
/** Gives entry `number` the data of the regular file at `path`, where the
 * entry stands and under its name. The file is found as by
 * filpac_writer_add_path() and read when the result is written. 0 or -1. */
FILPAC_API int filpac_editor_replace_path(filpac_editor* editor, uint32_t number, const char* path,
                                          filpac_error* error);
/** Adds the regular file at `path` at the end, under `name` (NULL: the
 * path's last component), as filpac_writer_add_path() adds it. Returns the
 * new entry's number, or -1. */
FILPAC_API int64_t filpac_editor_add_path(filpac_editor* editor, const char* path, const char* name,
                                          filpac_error* error);
/** Gives entry `number` the name `name`; it keeps its place and data. 0 or
 * -1. */
FILPAC_API int filpac_editor_rename(filpac_editor* editor, uint32_t number, const char* name,
                                    filpac_error* error);
/** Deletes entry `number`. #FILPAC_E_INVALID for a number out of range or
 * already deleted. 0 or -1. */
FILPAC_API int filpac_editor_delete(filpac_editor* editor, uint32_t number, filpac_error* error);
/** Writes the result to `path` as filpac_writer_write_path() does: into a
 * temporary beside it, synced, then renamed into place, so that a failed or
 * killed run leaves what stood there as it was and a hard link to it keeps
 * the old content. To replace the archive itself, give its path with
 * #FILPAC_WRITE_REPLACE: the archive stays readable through the open
 * handle while the result is written. 0 or -1. */
FILPAC_API int filpac_editor_write_path(filpac_editor* editor, const char* path, unsigned flags,
                                        filpac_error* error);
/** Releases it (not the archive). NULL is allowed. */
FILPAC_API void filpac_editor_free(filpac_editor* editor);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* FILPAC_FILPAC_H */
