# Writes the Windows zip (cmake -P; run by the `package` target of
# cmake/windows.cmake): a folder holding the executables, the manual pages
# as plain UTF-8 text with CR LF line ends (Windows has no man), and the
# README. Variables: DIR (the folder, made afresh), ZIP (the zip to write),
# SOURCE (the source tree), GROFF (the groff program), EXECUTABLES (a list
# of .exe paths).
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
foreach(executable IN LISTS EXECUTABLES)
  file(COPY "${executable}" DESTINATION "${DIR}")
endforeach()
foreach(page sorvel filpac)
  # -P-cbou: no escape sequences, no overstriking: text alone.
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -P-cbou -rLL=78n "${SOURCE}/doc/${page}.1"
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff on doc/${page}.1: ${status} ${errors}")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${DIR}/${page}.txt" "${text}")
endforeach()
file(COPY "${SOURCE}/README.md" DESTINATION "${DIR}")

# The folder's name is the zip's top level.
get_filename_component(parent "${DIR}" DIRECTORY)
get_filename_component(folder "${DIR}" NAME)
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip "${folder}"
                WORKING_DIRECTORY "${parent}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write ${ZIP}")
endif()
