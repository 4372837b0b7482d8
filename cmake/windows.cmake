# The Windows build (the `windows` preset, cmake/mingw-w64-x86_64.cmake):
# the same parts as on Linux from the same source lists (CMakeLists.txt),
# on the seam's Windows side, linked statically, and the tests that run on
# Windows, under Wine by CTest. Included by CMakeLists.txt, which stops
# after it. Not here: filpac mount (no FUSE) and the Python module.

# The format, its decoders, the reading of an archive file and sorvel's
# unpacking.
add_library(sorvel_core STATIC
  ${SORVEL_SYSTEM_SOURCES}
  ${SORVEL_COMMON_SOURCES}
  ${SORVEL_CORE_SOURCES}
)
target_include_directories(sorvel_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# CommandLineToArgvW; NtQueryObject (the access a descriptor's handle has)
target_link_libraries(sorvel_core PUBLIC shell32 ntdll PRIVATE sorvel_warnings)

add_library(sorvel_driver STATIC app/command_driver.cpp)
target_link_libraries(sorvel_driver PUBLIC sorvel_core PRIVATE sorvel_warnings)

add_executable(sorvel app/main.cpp)
target_link_libraries(sorvel PRIVATE sorvel_driver sorvel_warnings)

# libfilpac (static only: one executable holds all of it on Windows) and
# filpac.exe. CLI11 and nlohmann/json are header-only: MinGW gets an include
# directory in the build tree holding links to those two and nothing else
# of the build machine's /usr/include.
add_library(filpac_text STATIC ${FILPAC_TEXT_SOURCES})
target_link_libraries(filpac_text PUBLIC sorvel_core PRIVATE sorvel_warnings)

add_library(filpac_parts STATIC ${FILPAC_PARTS_SOURCES})
target_link_libraries(filpac_parts PUBLIC sorvel_core filpac_text PRIVATE sorvel_warnings)

add_library(filpac_static STATIC ${FILPAC_LIBRARY_SOURCES})
set_target_properties(filpac_static PROPERTIES OUTPUT_NAME filpac)
target_include_directories(filpac_static PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_compile_definitions(filpac_static PRIVATE FILPAC_BUILDING)
target_link_libraries(filpac_static PUBLIC filpac_parts sorvel_core PRIVATE sorvel_warnings)

set(SORVEL_HEADER_ONLY_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/header-only-include)
file(MAKE_DIRECTORY ${SORVEL_HEADER_ONLY_INCLUDE})
foreach(_header_only CLI nlohmann)
  if(NOT EXISTS /usr/include/${_header_only})
    message(FATAL_ERROR "no /usr/include/${_header_only} (apt-get install libcli11-dev nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK /usr/include/${_header_only} ${SORVEL_HEADER_ONLY_INCLUDE}/${_header_only} SYMBOLIC)
endforeach()

add_library(filpac_commands STATIC
  ${FILPAC_COMMANDS_SOURCES}
  # No FUSE on Windows: filpac mount says so.
  filpac/mount_unavailable.cpp
)
target_include_directories(filpac_commands SYSTEM PUBLIC ${SORVEL_HEADER_ONLY_INCLUDE})
target_compile_definitions(filpac_commands PUBLIC FILPAC_VERSION="${PROJECT_VERSION}")
# PathMatchSpecExW
target_link_libraries(filpac_commands PUBLIC filpac_static filpac_text shlwapi
                      PRIVATE sorvel_warnings)

add_executable(filpac filpac/main.cpp)
target_link_libraries(filpac PRIVATE filpac_commands sorvel_warnings)

if(SORVEL_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built by the same compiler: a
  # library built for Linux cannot be linked here.
  set(SORVEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  if(NOT EXISTS ${SORVEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest sources in ${SORVEL_GOOGLETEST_SOURCE} "
                        "(apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${SORVEL_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)

  add_library(sorvel_testing STATIC testing/archive_writer.cpp testing/file_objects.cpp)
  target_link_libraries(sorvel_testing PUBLIC sorvel_core PRIVATE sorvel_warnings)

  add_executable(sorvel_tests
    common/errors_test.cpp
    common/line_ends_test.cpp
    common/terminal_text_test.cpp
    common/utf8_test.cpp
    archive/archive_layout_test.cpp
    archive/directory_records_test.cpp
    archive/entry_name_test.cpp
    archive/entry_class_test.cpp
    archive/entry_class_windows_test.cpp
    archive/windows_names_test.cpp
    system/console_test.cpp
    system/directory_test.cpp
    system/error_text_test.cpp
    system/file_access_test.cpp
    system/memory_block_test.cpp
    system/output_file_test.cpp
    system/program_arguments_test.cpp
    system/unnamed_file_seam_test.cpp
    app/windows_names_run_test.cpp
    app/large_entries_run_test.cpp
  )
  target_link_libraries(sorvel_tests PRIVATE sorvel_testing sorvel_driver sorvel_core sorvel_warnings
                        GTest::gtest GTest::gtest_main)
  # Wine's first start in a new prefix takes a while.
  gtest_discover_tests(sorvel_tests DISCOVERY_TIMEOUT 120)
  # An argument beyond ASCII reaches the program as UTF-8 (Wine reads the
  # command line in the locale's encoding: UTF-8).
  add_test(NAME ProgramArguments COMMAND sorvel_tests --gtest_filter=ProgramArgumentsTest.*
                                         "--seam-argument=café 日本 📦.pac")
  set_tests_properties(ProgramArguments PROPERTIES ENVIRONMENT LC_ALL=C.UTF-8
                       FAIL_REGULAR_EXPRESSION "SKIPPED")

  # The whole binary on the sample archive: its exact output and files.
  add_test(NAME SorvelExeSample
           COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -DSORVEL=$<TARGET_FILE:sorvel> -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/sample-run/files
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/testing/windows_sample_run.cmake)

  # filpac.exe's commands, whole, with exact output and files
  # (testing/windows_filpac_run.cmake).
  add_executable(windows_hold_open testing/windows_hold_open.cpp)
  target_link_libraries(windows_hold_open PRIVATE sorvel_core sorvel_warnings)
  add_executable(windows_make_archive testing/windows_make_archive.cpp)
  target_link_libraries(windows_make_archive PRIVATE sorvel_testing sorvel_warnings)
  add_test(NAME FilpacExeRuns
           COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -DFILPAC=$<TARGET_FILE:filpac> -DHOLD=$<TARGET_FILE:windows_hold_open>
                   -DMAKE_ARCHIVE=$<TARGET_FILE:windows_make_archive>
                   -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/filpac-run/files
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/testing/windows_filpac_run.cmake)
  # Wine reads the command line in the locale's encoding: UTF-8.
  set_tests_properties(FilpacExeRuns PROPERTIES ENVIRONMENT LC_ALL=C.UTF-8)

  # The tests of filpac's parts that need no POSIX test support.
  add_executable(filpac_windows_tests
    filpac/check_command_test.cpp
    filpac/cli_test.cpp
    filpac/create_command_test.cpp
    filpac/name_quoting_test.cpp
    system/placement_seam_test.cpp
    filpac/archive_source_test.cpp
  )
  target_link_libraries(filpac_windows_tests PRIVATE sorvel_testing filpac_commands filpac_parts
                        sorvel_core sorvel_warnings GTest::gtest GTest::gtest_main)
  gtest_discover_tests(filpac_windows_tests DISCOVERY_TIMEOUT 120)
endif()

# sorvel's whole-binary and unit tests that need nothing Linux alone has,
# on the Windows side of testing/test_support. A run that needs a
# pseudo-terminal, /dev/full or a resource limit skips, saying so; the
# expected standard output has CR LF where sorvel's is redirected.
if(SORVEL_BUILD_TESTS)
  target_sources(sorvel_testing PRIVATE testing/test_support.cpp testing/test_support_windows.cpp)
  target_sources(sorvel_tests PRIVATE
    app/case_collision_run_test.cpp
    app/windows_paths_run_test.cpp
    app/command_driver_test.cpp
    app/console_error_test.cpp
    common/case_folding_test.cpp
    app/listing_test.cpp
    app/terminal_output_test.cpp
    app/write_failures_test.cpp
    app/input_files_test.cpp
    app/output_streams_test.cpp
    app/staged_entries_test.cpp
    app/streamed_path_test.cpp
    unpack/archive_unpacker_test.cpp
    unpack/line_output_test.cpp
    unpack/entry_extraction_test.cpp
    unpack/output_file_test.cpp
  )
  # sorvel.exe is found beside the test program; the sources through the
  # drive Wine maps to /.
  target_compile_definitions(sorvel_tests PRIVATE SORVEL_BINARY="sorvel.exe"
                             SORVEL_SOURCE_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}")
  add_dependencies(sorvel_tests sorvel)
endif()

# The library's tests, through its public headers as on Linux (linked to
# the static library: the only one built here). A test that needs what
# Windows lacks (FIFOs, permission bits, a forked child) skips there,
# saying why.
if(SORVEL_BUILD_TESTS)
  add_executable(filpac_library_tests
    lib/checking_test.cpp
    lib/editing_test.cpp
    lib/reading_test.cpp
    lib/extracting_test.cpp
    lib/writing_test.cpp
    lib/tools_interface_test.cpp
  )
  target_link_libraries(filpac_library_tests PRIVATE filpac_static sorvel_testing sorvel_warnings
                        GTest::gtest GTest::gtest_main)
  target_include_directories(filpac_library_tests SYSTEM PRIVATE ${SORVEL_HEADER_ONLY_INCLUDE})
  target_compile_definitions(filpac_library_tests PRIVATE FILPAC_BINARY="filpac.exe"
                             SORVEL_SOURCE_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}")
  add_dependencies(filpac_library_tests filpac)
  gtest_discover_tests(filpac_library_tests DISCOVERY_TIMEOUT 120)
endif()

# The remaining unit tests of both tools, and the tests of filpac's parts
# and of its runs that need no Linux-only facility, in a program of their
# own (linked as the tools are: the sorvel driver and filpac's commands). A
# test or row that needs what Windows lacks skips there, saying why.
if(SORVEL_BUILD_TESTS)
  add_executable(windows_unit_tests
    archive/archive_image_test.cpp
    archive/reading_sizes_test.cpp
    common/output_stream_test.cpp
    extraction/case_collision_test.cpp
    extraction/extraction_engine_test.cpp
    unpack/entry_data_test.cpp
    unpack/output_file_race_test.cpp
    unpack/shared_directory_test.cpp
    unpack/staged_writer_test.cpp
    system/kernel_copy_test.cpp
    system/standard_streams_test.cpp
    system/unnamed_file_test.cpp
    app/fallback_test.cpp
    app/file_mode_test.cpp
    app/replacement_test.cpp
    filpac/archive_builder_test.cpp
    filpac/check_findings_test.cpp
    filpac/extract_paths_test.cpp
    filpac/extract_rules_test.cpp
    filpac/file_operands_test.cpp
    filpac/file_placement_test.cpp
    filpac/interrupt_registry_test.cpp
    filpac/interrupt_test.cpp
    filpac/messages_test.cpp
    filpac/operands_test.cpp
    filpac/progress_test.cpp
    filpac/standard_output_test.cpp
    filpac/mount_test.cpp
    filpac/mount_module_test.cpp
  )
  target_link_libraries(windows_unit_tests PRIVATE sorvel_testing sorvel_driver filpac_commands
                        filpac_parts sorvel_core sorvel_warnings GTest::gtest GTest::gtest_main)
  target_compile_definitions(windows_unit_tests PRIVATE SORVEL_BINARY="sorvel.exe"
                             FILPAC_BINARY="filpac.exe"
                             SORVEL_SOURCE_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}")
  add_dependencies(windows_unit_tests sorvel filpac)
  gtest_discover_tests(windows_unit_tests DISCOVERY_TIMEOUT 120)
endif()

# `package`: a zip of sorvel.exe (and filpac.exe once it builds here), the
# manual pages as text and the README, in a folder of the zip's name.
find_program(SORVEL_GROFF groff REQUIRED)
set(package_name sorvel-${PROJECT_VERSION}-windows-x86_64)
set(package_executables $<TARGET_FILE:sorvel>)
set(package_dependencies sorvel)
if(TARGET filpac)
  list(APPEND package_executables $<TARGET_FILE:filpac>)
  list(APPEND package_dependencies filpac)
endif()
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${package_name}.zip
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_CURRENT_BINARY_DIR}/package/${package_name}
          -DZIP=${CMAKE_CURRENT_BINARY_DIR}/${package_name}.zip
          -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR} -DGROFF=${SORVEL_GROFF}
          "-DEXECUTABLES=${package_executables}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_package.cmake
  DEPENDS ${package_dependencies} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_package.cmake
          ${CMAKE_CURRENT_SOURCE_DIR}/doc/sorvel.1 ${CMAKE_CURRENT_SOURCE_DIR}/doc/filpac.1
          ${CMAKE_CURRENT_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(package DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${package_name}.zip)

# filpac.exe driven whole by the tests of its commands, as on Linux: the
# same rows, on the Windows side of testing/test_support. A run that needs
# what Windows lacks (the preloaded fault library, a pseudo-terminal, a
# FIFO, a symbolic link, modes, another user) skips, saying why.
if(SORVEL_BUILD_TESTS)
  add_executable(filpac_run_tests
    filpac/usage_main_test.cpp
    filpac/list_main_test.cpp
    filpac/check_main_test.cpp
    filpac/standard_streams_main_test.cpp
    filpac/extract_main_test.cpp
    filpac/extract_policy_main_test.cpp
    filpac/extract_failures_main_test.cpp
    filpac/create_main_test.cpp
    filpac/create_list_main_test.cpp
    filpac/create_race_test.cpp
    filpac/create_roundtrip_test.cpp
    filpac/edit_main_test.cpp
    filpac/edit_roundtrip_test.cpp
    testing/file_set.cpp
  )
  target_link_libraries(filpac_run_tests PRIVATE sorvel_testing filpac_text sorvel_core
                        sorvel_warnings GTest::gtest GTest::gtest_main)
  target_include_directories(filpac_run_tests SYSTEM PRIVATE ${SORVEL_HEADER_ONLY_INCLUDE})
  # The executables are found beside the test program; no library can be
  # preloaded into them (the runs that need one skip).
  target_compile_definitions(filpac_run_tests PRIVATE FILPAC_BINARY="filpac.exe"
                             SORVEL_BINARY="sorvel.exe" SORVEL_FAULT_SHIM=""
                             SORVEL_SOURCE_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}")
  add_dependencies(filpac_run_tests filpac sorvel)
  gtest_discover_tests(filpac_run_tests DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT LC_ALL=C.UTF-8)
endif()
