/* libfilpac's C interface in one short program: it lists the archive named
 * on its command line, reads one entry, extracts every entry into the new
 * directory "extracted" and writes a new archive "new.pac" (both in the
 * current directory).
 *
 *   cc list_extract.c $(pkg-config --cflags --libs filpac) -o list_extract
 *   ./list_extract archive.pac
 */
#include <filpac/filpac.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const event_texts[] = {"written", "replaced", "kept", "superseded", "failed"};

/* Told of each entry's outcome as the extraction goes. */
static int report(void* context, uint32_t index, filpac_event event, filpac_code code,
                  const char* message) {
  const filpac_archive* archive = context;
  printf("extracted/%s: %s%s%s\n", filpac_entry_name(archive, index, NULL),
         (unsigned)event < 5 ? event_texts[event] : "?", code != FILPAC_OK ? ": " : "", message);
  return 0; /* go on */
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  filpac_error* error = filpac_error_new();
  if (error == NULL) {
    return 1;
  }
  int status = 1;
  unsigned char* data = NULL; /* the entry read */
  size_t data_size = 0;
  const char* data_name = NULL;
  filpac_writer* writer = NULL;

  /* Open: the header and directory are read and checked once. */
  filpac_archive* archive = filpac_open_path(argv[1], 0, error);
  if (archive == NULL) {
    goto failed;
  }

  /* List. */
  const uint32_t count = filpac_entry_count(archive);
  printf("%" PRIu32 " entries\n", count);
  int64_t chosen = -1;
  for (uint32_t i = 0; i < count; ++i) {
    printf("%8" PRIu32 "  0x%06" PRIx32 "  %s\n", filpac_entry_size(archive, i),
           filpac_entry_offset(archive, i), filpac_entry_name(archive, i, NULL));
    if (chosen < 0 && filpac_entry_size(archive, i) > 0) {
      chosen = i;
    }
  }

  /* Read one entry: the one that the first entry's name with data finds (of
   * two entries with one name, the later). */
  if (chosen >= 0) {
    size_t length = 0;
    const char* name = filpac_entry_name(archive, (uint32_t)chosen, &length);
    const int64_t found = filpac_locate(archive, name, length, error);
    if (found < 0) {
      goto failed;
    }
    const uint32_t index = (uint32_t)found;
    const uint32_t size = filpac_entry_size(archive, index);
    data = malloc(size > 0 ? size : 1);
    if (data == NULL) {
      goto failed;
    }
    const int64_t got = filpac_read(archive, index, 0, data, size, error);
    if (got < 0) {
      goto failed;
    }
    data_size = (size_t)got;
    data_name = name;
    const unsigned char* end = memchr(data, '\n', (size_t)got);
    const int line = (int)(end != NULL ? end - data : got);
    printf("%s (entry %" PRIu32 "): %" PRId64 " bytes, first line: %.*s\n", name, index, got, line,
           (const char*)data);
  }

  /* Extract everything, safely: plain names only, no existing file replaced. */
  const int64_t failures = filpac_extract(archive, "extracted", NULL, 0, FILPAC_NO_CLOBBER,
                                          FILPAC_EXTRACT_MAKE_DIRECTORY, report, archive, error);
  if (failures < 0) {
    goto failed;
  }
  printf("%" PRId64 " failed\n", failures);

  /* Write a new archive: the entry read and a greeting. */
  static const char greeting[] = "Written by libfilpac.\n";
  writer = filpac_writer_new(error);
  if (writer == NULL ||
      (data_name != NULL &&
       filpac_writer_add_memory(writer, data_name, data, data_size, error) != 0) ||
      filpac_writer_add_memory(writer, "HELLO.TXT", greeting, sizeof greeting - 1, error) != 0 ||
      filpac_writer_write_path(writer, "new.pac", 0, error) != 0) {
    goto failed;
  }
  printf("new.pac: %" PRIu32 " entries, %" PRIu64 " bytes\n", filpac_writer_count(writer),
         filpac_writer_size(writer));
  status = failures == 0 ? 0 : 1;
  goto done;

failed:
  fprintf(stderr, "list_extract: %s\n",
          filpac_error_code(error) != FILPAC_OK ? filpac_error_message(error) : "out of memory");
done:
  filpac_writer_free(writer);
  free(data);
  filpac_close(archive);
  filpac_error_free(error);
  return status;
}
