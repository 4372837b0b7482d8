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
#define FILPAC_VERSION_MINOR 1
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

/** Opens the file at `path`. A pipe is read to its end and held in memory. */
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
 * Constant time on average. */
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
 * filpac_extract_handle_interrupts() was called: then SIGINT, SIGTERM and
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
/** Installs handlers for SIGINT, SIGTERM and SIGHUP, each one that the
 * process does not ignore (one ignored at start, as under nohup, stays
 * ignored), that remove the file an extraction of this process is writing
 * under an entry's name and any temporary it holds, and then end the process
 * by the same signal, as the signal's default action would. For a program
 * that those signals should end, such as a command-line tool; one with
 * handlers of its own should not call it. Call it before any extraction
 * starts, from the thread that extracts; call it once. Returns 0. */
FILPAC_API int filpac_extract_handle_interrupts(void);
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
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* FILPAC_FILPAC_H */
