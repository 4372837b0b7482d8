# filpac.exe under Wine (cmake -P), each run's exact standard output,
# standard error and exit status, and the files it leaves: list, check,
# extract (into nothing, over files that stand, with --overwrite, and with
# --overwrite while another process holds one of the files open without
# sharing), create (new, over an archive that stands, with --force),
# update, rename and delete of an archive read from its file, and mount,
# which Windows does not have; and the names Windows would take for
# devices or change (a final dot or space) or cannot hold, each refused.
#   -DEMULATOR=...  (a ;-list: env WINEPREFIX=... wine) -DFILPAC=filpac.exe
#   -DHOLD=windows_hold_open.exe -DMAKE_ARCHIVE=windows_make_archive.exe -DSOURCE=<source tree> -DWORK=<a directory of its own>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/examples/sample.pac DESTINATION ${WORK})
set(archive ${WORK}/sample.pac)

# run(NAME STATUS STDOUT STDERR COMMAND...): runs COMMAND in WORK.
function(run name status out err)
  execute_process(COMMAND ${EMULATOR} ${ARGN}
                  WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE gotStatus OUTPUT_VARIABLE gotOut ERROR_VARIABLE gotErr)
  if(NOT gotStatus STREQUAL status)
    message(SEND_ERROR "${name}: exit status ${gotStatus}, not ${status}")
  endif()
  if(NOT gotOut STREQUAL out)
    message(SEND_ERROR "${name}: standard output\n[${gotOut}]\nnot\n[${out}]")
  endif()
  if(NOT gotErr STREQUAL err)
    message(SEND_ERROR "${name}: standard error\n[${gotErr}]\nnot\n[${err}]")
  endif()
endfunction()

# files(NAME EXPECTED...): exactly these names in WORK (sorted), no
# temporary left.
function(files name)
  file(GLOB left RELATIVE ${WORK} ${WORK}/* ${WORK}/.*)
  list(SORT left)
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT left STREQUAL expected)
    message(SEND_ERROR "${name}: files [${left}], not [${expected}]")
  endif()
endfunction()

# entries(NAME): each extracted file holds its entry's bytes.
function(entries name)
  foreach(triple README.TXT:144:178 SQUARES.BIN:322:512 NOTES.TXT:834:62 EMPTY.DAT:0:0)
    string(REPLACE ":" ";" parts ${triple})
    list(GET parts 0 entry)
    list(GET parts 1 offset)
    list(GET parts 2 size)
    set(want "")
    if(NOT size STREQUAL "0")
      file(READ ${archive} want OFFSET ${offset} LIMIT ${size} HEX)
    endif()
    file(READ ${WORK}/${entry} got HEX)
    if(NOT got STREQUAL want)
      message(SEND_ERROR "${name}: ${entry} differs from its entry's bytes")
    endif()
  endforeach()
endfunction()

set(all README.TXT SQUARES.BIN NOTES.TXT EMPTY.DAT sample.pac)
set(table "178  0x000090  README.TXT\n512  0x000142  SQUARES.BIN\n 62  0x000342  NOTES.TXT\n  0  0x000000  EMPTY.DAT\n752  total\n")

run(list 0 "${table}" "" ${FILPAC} list sample.pac)
run(check 0 "sample.pac: OK\n" "" ${FILPAC} check sample.pac)

run(extract 0 "" "" ${FILPAC} extract sample.pac)
files(extract ${all})
entries(extract)

set(kept "")
foreach(entry README.TXT SQUARES.BIN NOTES.TXT EMPTY.DAT)
  string(APPEND kept "filpac: ${entry}: exists, not replaced (use --overwrite)\n")
endforeach()
file(WRITE ${WORK}/NOTES.TXT "not the entry\n")
run(extract-again 1 "" "${kept}" ${FILPAC} extract sample.pac)
file(READ ${WORK}/NOTES.TXT notes)
if(NOT notes STREQUAL "not the entry\n")
  message(SEND_ERROR "extract-again: NOTES.TXT was replaced")
endif()
files(extract-again ${all})

run(overwrite 0 "" "" ${FILPAC} extract --overwrite sample.pac)
files(overwrite ${all})
entries(overwrite)

# Another process holds NOTES.TXT open and shares it with nobody: its
# replacement fails with the system's reason, the other entries are
# written, and NOTES.TXT keeps what it held.
file(WRITE ${WORK}/NOTES.TXT "held\n")
file(WRITE ${WORK}/README.TXT "old\n")
run(overwrite-held 1 "" "filpac: NOTES.TXT: cannot write: Permission denied\n"
    ${HOLD} NOTES.TXT ${FILPAC} extract --overwrite sample.pac)
file(READ ${WORK}/NOTES.TXT notes)
if(NOT notes STREQUAL "held\n")
  message(SEND_ERROR "overwrite-held: NOTES.TXT changed: [${notes}]")
endif()
file(READ ${archive} want OFFSET 144 LIMIT 178 HEX)
file(READ ${WORK}/README.TXT got HEX)
if(NOT got STREQUAL want)
  message(SEND_ERROR "overwrite-held: README.TXT was not replaced")
endif()
files(overwrite-held ${all})

# An archive another process holds open for writing, sharing it with
# nobody: it cannot be opened to be read, and the run says why.
run(archive-held 1 "" "filpac: sample.pac: Permission denied\n"
    ${HOLD} sample.pac ${FILPAC} list sample.pac)

# A directory at an entry's name stays, as on Linux.
file(REMOVE ${WORK}/SQUARES.BIN)
file(MAKE_DIRECTORY ${WORK}/SQUARES.BIN)
run(directory-stands 1 "" "filpac: SQUARES.BIN: a directory stands at this name, not replaced\n"
    ${FILPAC} extract --overwrite sample.pac)
file(REMOVE_RECURSE ${WORK}/SQUARES.BIN)

# create: the same archive as the Linux build writes of these two files.
run(extract-clean 0 "" "" ${FILPAC} extract --overwrite sample.pac)
run(create 0 "" "" ${FILPAC} create two.pac README.TXT NOTES.TXT)
file(SHA256 ${WORK}/two.pac sum)
if(NOT sum STREQUAL "dcf29872ab02da7b2cb816d083c8b97e3e34dc07e2aa29a99cdd8d956af318cd")
  message(SEND_ERROR "create: two.pac is not the archive the files make")
endif()
run(create-again 1 "" "filpac: two.pac: exists, not replaced (use --force)\n"
    ${FILPAC} create two.pac README.TXT)
run(create-force 0 "" "" ${FILPAC} create -f two.pac README.TXT)
run(list-forced 0 "178  0x000030  README.TXT\n178  total\n" "" ${FILPAC} list two.pac)
files(create ${all} two.pac)

# Into another directory than the working one: every file lands there,
# also when it replaces one (renamed over it through its handle), and so
# does an archive written there.
file(MAKE_DIRECTORY ${WORK}/sub)
run(extract-into 0 "" "" ${FILPAC} extract -C sub sample.pac)
run(overwrite-into 0 "" "" ${FILPAC} extract --overwrite -C sub sample.pac)
run(create-into 0 "" "" ${FILPAC} create -C sub sub/three.pac README.TXT NOTES.TXT)
file(SHA256 ${WORK}/sub/three.pac sum)
if(NOT sum STREQUAL "dcf29872ab02da7b2cb816d083c8b97e3e34dc07e2aa29a99cdd8d956af318cd")
  message(SEND_ERROR "create-into: sub/three.pac is not the archive the files make")
endif()
run(create-over 0 "" "" ${FILPAC} create -f sub/three.pac README.TXT NOTES.TXT)
files(into ${all} two.pac sub)
file(GLOB inSub RELATIVE ${WORK}/sub ${WORK}/sub/* ${WORK}/sub/.*)
list(SORT inSub)
if(NOT inSub STREQUAL "EMPTY.DAT;NOTES.TXT;README.TXT;SQUARES.BIN;three.pac")
  message(SEND_ERROR "into: sub holds [${inSub}]")
endif()

# Editing an archive big enough to be read from its file, not held whole in
# memory: the result is renamed over the archive while it is still open
# for reading. Each edit leaves one archive and no temporary.
string(REPEAT "q" 1500000 bulk)
file(WRITE ${WORK}/sub/BULK.BIN "${bulk}")
run(create-big 0 "" "" ${FILPAC} create -C sub big.pac BULK.BIN README.TXT)
run(update-big 0 "" "" ${FILPAC} update -C sub big.pac NOTES.TXT)
run(rename-big 0 "" "" ${FILPAC} rename big.pac NOTES.TXT LATER.TXT)
run(delete-big 0 "" "" ${FILPAC} delete big.pac README.TXT)
run(list-big 0 "1500000  0x000050  BULK.BIN\n     62  0x16e3b0  LATER.TXT\n1500062  total\n" ""
    ${FILPAC} list big.pac)
file(SHA256 ${WORK}/big.pac sum)
if(NOT sum STREQUAL "6ed8bae39bcdf30fd15d7a47596ac6c1911d7a05ae6aa33c6817b51afe4cbb89")
  message(SEND_ERROR "edit: big.pac is not the archive the Linux build's edits make")
endif()
file(REMOVE ${WORK}/sub/BULK.BIN)
files(edit ${all} two.pac sub big.pac)

run(mount 2 "" "filpac: mount: not available on Windows (it needs FUSE)\n"
    ${FILPAC} mount sample.pac mounted)
files(mount ${all} two.pac sub big.pac)

# Names that are plain on Linux but not on Windows: each is refused and
# nothing is made for it; the plain one beside them is written.
set(refused CON aux.txt Com1.log lpt9 NUL. end. "end " "a<b" "a\"b" "a|b" "a?b" "a*b" "a>b")
run(make-names 0 "" "" ${MAKE_ARCHIVE} names.pac ${refused} ok.txt)
set(refusals "")
set(errors "")
set(number 0)
foreach(name IN LISTS refused)
  string(APPEND refusals "filpac: ${name}: refused: not a plain file name\n")
  string(APPEND errors "names.pac: entry ${number} ${name}: error: not a plain file name\n")
  math(EXPR number "${number} + 1")
endforeach()
string(APPEND errors "names.pac: 13 errors, 0 warnings\n")
file(MAKE_DIRECTORY ${WORK}/names)
run(reserved-names 1 "" "${refusals}" ${FILPAC} extract -C names names.pac)
file(GLOB inNames RELATIVE ${WORK}/names ${WORK}/names/* ${WORK}/names/.*)
if(NOT inNames STREQUAL "ok.txt")
  message(SEND_ERROR "reserved-names: names holds [${inNames}]")
endif()
run(reserved-check 1 "${errors}" "" ${FILPAC} check names.pac)

# Names that differ only in case are one name on Windows: the later entry
# wins, with a warning for each earlier one, which is not written: the file
# has the later entry's name and bytes.
run(make-cases 0 "" "" ${MAKE_ARCHIVE} cases.pac Notes.txt SAME NOTES.TXT SAME)
file(MAKE_DIRECTORY ${WORK}/cases)
run(case-collision 0 ""
    "filpac: Notes.txt: warning: entry 0 is replaced by entry 2 of the same name but for case\nfilpac: SAME: warning: entry 1 is replaced by entry 3 of the same name\n"
    ${FILPAC} extract -C cases cases.pac)
file(GLOB inCases RELATIVE ${WORK}/cases ${WORK}/cases/* ${WORK}/cases/.*)
list(SORT inCases)
if(NOT inCases STREQUAL "NOTES.TXT;SAME")
  message(SEND_ERROR "case-collision: cases holds [${inCases}]")
endif()
file(READ ${WORK}/cases/NOTES.TXT later)
if(NOT later STREQUAL "NOTES.TXT\n")
  message(SEND_ERROR "case-collision: NOTES.TXT holds [${later}]")
endif()

# Paths beyond ASCII as arguments reach the system as the same names (the
# wide command line, UTF-16 paths).
set(far "café 日本")
file(MAKE_DIRECTORY "${WORK}/${far}")
run(non-ascii-extract 0 "" "" ${FILPAC} extract -C ${far} sample.pac)
run(non-ascii-create 0 "" "" ${FILPAC} create -C ${far} "${far}/📦.pac" README.TXT NOTES.TXT)
file(GLOB inFar RELATIVE "${WORK}/${far}" "${WORK}/${far}/*")
list(SORT inFar)
if(NOT inFar STREQUAL "EMPTY.DAT;NOTES.TXT;README.TXT;SQUARES.BIN;📦.pac")
  message(SEND_ERROR "non-ascii: ${far} holds [${inFar}]")
endif()
run(non-ascii-list 0 "178  0x000050  README.TXT\n 62  0x000102  NOTES.TXT\n240  total\n" ""
    ${FILPAC} list "${far}/📦.pac")

# Past the 260 characters of a classic Windows path: a -C directory of two
# long components, the files written into it and replaced there.
string(REPEAT "d" 120 first)
string(REPEAT "e" 120 second)
set(deep "${first}/${second}")
file(MAKE_DIRECTORY "${WORK}/${deep}")
run(long-extract 0 "" "" ${FILPAC} extract -C ${deep} sample.pac)
run(long-overwrite 0 "" "" ${FILPAC} extract --overwrite -C ${deep} sample.pac)
file(GLOB inDeep RELATIVE "${WORK}/${deep}" "${WORK}/${deep}/*" "${WORK}/${deep}/.*")
list(SORT inDeep)
if(NOT inDeep STREQUAL "EMPTY.DAT;NOTES.TXT;README.TXT;SQUARES.BIN")
  message(SEND_ERROR "long: the deep directory holds [${inDeep}]")
endif()
