# sorvel.exe on examples/sample.pac, run by CTest under Wine (cmake -P):
# the exact bytes of its standard output (the sample's table with CR LF line
# ends, as a redirected standard output gets them on Windows), an empty
# standard error, exit status 0, and exactly the extracted files, each the
# bytes of its entry's range in the archive, nothing else left behind (no
# temporary of the staged writer).
#   -DEMULATOR=...  (a ;-list: env WINEPREFIX=... wine) -DSORVEL=sorvel.exe
#   -DSOURCE=<source tree> -DWORK=<a directory of its own>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(archive ${SOURCE}/examples/sample.pac)
execute_process(COMMAND ${EMULATOR} ${SORVEL} ${archive}
                WORKING_DIRECTORY ${WORK}
                OUTPUT_FILE ${WORK}/../sample-stdout RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status STREQUAL "0")
  message(SEND_ERROR "exit status ${status}, not 0")
endif()
if(NOT errors STREQUAL "")
  message(SEND_ERROR "standard error not empty: [${errors}]")
endif()

# The expected table with every LF made CR LF, compared as bytes (hex).
file(READ ${SOURCE}/examples/sample.expected expected HEX)
string(REGEX REPLACE "(..)" "\\1;" pairs "${expected}")
set(expectedCrLf "")
foreach(pair IN LISTS pairs)
  if(pair STREQUAL "0a")
    string(APPEND expectedCrLf "0d0a")
  elseif(NOT pair STREQUAL "")
    string(APPEND expectedCrLf "${pair}")
  endif()
endforeach()
file(READ ${WORK}/../sample-stdout actual HEX)
if(NOT actual STREQUAL expectedCrLf)
  message(SEND_ERROR "standard output differs:\n expected ${expectedCrLf}\n actual   ${actual}")
endif()

# Name, offset, size of each entry with data; the empty one makes no file.
set(names "")
foreach(triple README.TXT:144:178 SQUARES.BIN:322:512 NOTES.TXT:834:62)
  string(REPLACE ":" ";" parts ${triple})
  list(GET parts 0 name)
  list(GET parts 1 offset)
  list(GET parts 2 size)
  list(APPEND names ${name})
  if(NOT EXISTS ${WORK}/${name})
    message(SEND_ERROR "${name} was not extracted")
    continue()
  endif()
  file(READ ${archive} want OFFSET ${offset} LIMIT ${size} HEX)
  file(READ ${WORK}/${name} got HEX)
  if(NOT got STREQUAL want)
    message(SEND_ERROR "${name} differs from its entry's bytes")
  endif()
endforeach()
file(GLOB left RELATIVE ${WORK} ${WORK}/* ${WORK}/.*)
list(SORT left)
list(SORT names)
if(NOT left STREQUAL names)
  message(SEND_ERROR "files left: [${left}], expected [${names}]")
endif()
