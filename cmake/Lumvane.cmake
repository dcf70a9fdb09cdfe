# Shared build rules for every library, test, benchmark and fuzz target.

set(LUMVANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wimplicit-fallthrough -Werror)

if(LUMVANE_SANITIZE)
  # The instrumentation makes g++ 12 report optionals and variants as maybe-uninitialized where
  # they are not; the normal build still checks for it.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
                      $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LUMVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LUMVANE_FUZZ needs clang (CXX=clang++-14)")
  endif()
  # UndefinedBehaviorSanitizer runs in the sanitizer build instead: together with coverage
  # instrumentation it makes clang 14 fail on coroutine code.
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

if(LUMVANE_LINKER)
  add_link_options(-fuse-ld=${LUMVANE_LINKER})
endif()

# Our own code builds with warnings as errors.
function(lumvane_warnings target)
  target_compile_options(${target} PRIVATE ${LUMVANE_WARNINGS})
endfunction()

# Precompiled headers (LUMVANE_PCH): test programs include GoogleTest and much of the standard
# library in every file, so one carrier target parses them once and every test reuses its header.
# Library files include far less, and adding Qt Core makes the header so large that loading it
# costs more than it saves. GCC only: where a target's flags differ from the carrier's, GCC quietly
# parses the plain headers instead, where clang stops with an error.
set(LUMVANE_TEST_PCH_HEADERS <algorithm> <array> <chrono> <cmath> <coroutine> <cstddef>
    <cstdint> <cstdio> <cstring> <functional> <limits> <map> <memory> <optional> <span> <string>
    <string_view> <utility> <variant> <vector> <gmock/gmock.h> <gtest/gtest.h>)

function(lumvane_use_test_pch target)
  if(NOT LUMVANE_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(NOT TARGET lumvane_test_pch)
    set(source "${PROJECT_BINARY_DIR}/lumvane_test_pch.cpp")
    file(WRITE "${source}" "")
    add_library(lumvane_test_pch STATIC "${source}")
    target_link_libraries(lumvane_test_pch PRIVATE GTest::gmock)
    lumvane_warnings(lumvane_test_pch)
    target_precompile_headers(lumvane_test_pch PRIVATE ${LUMVANE_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM lumvane_test_pch)
endfunction()

# Unity builds (LUMVANE_UNITY): a target's sources compile in batches, so the headers they share
# are parsed once per batch. Pays off in clean builds only: an edited file recompiles its batch.
# A file that cannot share a batch (clashing file-local names) is marked SKIP_UNITY_BUILD_INCLUSION
# where its target is defined. GCC takes an included source file for a header and then warns of
# every coroutine frame that holds a value of a file-local type; in a batch that is no fault.
function(lumvane_unity target)
  if(LUMVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${LUMVANE_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# The layer table: every target of ours with its folder, its sources and its direct dependencies
# among our targets, written when configuration ends for tools/check-layers. The lumvane_add_*
# functions record their targets; a target made with plain add_library or add_executable is
# recorded with lumvane_record_target.
function(lumvane_record_target name)
  set_property(GLOBAL APPEND PROPERTY LUMVANE_TARGETS ${name})
endfunction()

# lumvane_screens(folder ...): the folders below the calling one that each hold one screen: the
# targets in a screen's folder and below it are that screen's.
function(lumvane_screens)
  foreach(folder IN LISTS ARGN)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
    set_property(GLOBAL APPEND PROPERTY LUMVANE_SCREENS "${relative}")
  endforeach()
endfunction()

# Called once, at the end of the top-level CMakeLists.txt, when every link is known. One line per
# fact, fields separated by tabs:
#   root <source folder>              include <name> <directory>
#   target <name> <type> <folder>     link <name> <dependency> PUBLIC|PRIVATE
#   source <name> <file>              screen <folder>
function(lumvane_write_layer_table file)
  get_property(targets GLOBAL PROPERTY LUMVANE_TARGETS)
  set(table "root\t${PROJECT_SOURCE_DIR}\n")
  get_property(screens GLOBAL PROPERTY LUMVANE_SCREENS)
  foreach(screen IN LISTS screens)
    string(APPEND table "screen\t${screen}\n")
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${source_dir}")
    string(APPEND table "target\t${target}\t${type}\t${folder}\n")
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE)
      string(APPEND table "source\t${target}\t${source}\n")
    endforeach()
    set(directories "")
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(values ${target} ${property})
      if(values)
        list(APPEND directories ${values})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES directories)
    foreach(directory IN LISTS directories)
      if(NOT directory MATCHES "\\$<")
        string(APPEND table "include\t${target}\t${directory}\n")
      endif()
    endforeach()
    # What consumers see (INTERFACE_LINK_LIBRARIES, less $<LINK_ONLY:...>) is public; the rest of
    # what the target itself links is private.
    set(public "")
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(dependency IN LISTS interface)
      if(dependency IN_LIST targets)
        list(APPEND public ${dependency})
        string(APPEND table "link\t${target}\t${dependency}\tPUBLIC\n")
      endif()
    endforeach()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      foreach(dependency IN LISTS direct)
        if(dependency IN_LIST targets AND NOT dependency IN_LIST public)
          string(APPEND table "link\t${target}\t${dependency}\tPRIVATE\n")
        endif()
      endforeach()
    endif()
  endforeach()
  file(WRITE "${file}" "${table}")
endfunction()

# lumvane_add_library(name [SHARED] SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
# LIBS are what the library's headers include (PUBLIC), PRIVATE_LIBS what only its sources do.
function(lumvane_add_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  lumvane_warnings(${name})
  lumvane_unity(${name})
  lumvane_record_target(${name})
endfunction()

# lumvane_add_test(name [GUI] LABEL label SOURCES ... [LIBS ...] [UI_SOURCES ... UI_LIBS ...])
# One GoogleTest program; every case becomes a CTest test carrying the label. GUI runs it in a
# QGuiApplication (run with QT_QPA_PLATFORM=offscreen where there is no display). UI_SOURCES hold
# the program's UI tests, linking UI_LIBS as well: their cases carry `ui` too, the program runs as
# GUI, and they are left out where the UI is not built (a UI_LIBS target missing). A folder's
# tests share one program where they can: each program costs a compile of the headers it includes
# and a link.
function(lumvane_add_test name)
  cmake_parse_arguments(ARG "GUI" "LABEL" "SOURCES;LIBS;UI_SOURCES;UI_LIBS" ${ARGN})
  if(LUMVANE_FUZZ)
    return()
  endif()
  foreach(lib IN LISTS ARG_UI_LIBS)
    if(NOT TARGET ${lib})
      set(ARG_UI_SOURCES "")
    endif()
  endforeach()
  if(ARG_UI_SOURCES)
    list(APPEND ARG_LIBS ${ARG_UI_LIBS})
  endif()
  add_executable(${name} ${ARG_SOURCES} ${ARG_UI_SOURCES})
  lumvane_record_target(${name})
  if(ARG_GUI OR ARG_UI_SOURCES)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumvane_test_gui_main GTest::gmock)
    set(test_environment QT_QPA_PLATFORM=offscreen)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumvane_test_main GTest::gmock)
    set(test_environment "")
  endif()
  lumvane_warnings(${name})
  lumvane_use_test_pch(${name})
  lumvane_unity(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 120 ENVIRONMENT "${test_environment}")
  if(ARG_UI_SOURCES)
    _lumvane_label_ui_suites(${name} "${ARG_LABEL}" "${ARG_SOURCES}" "${ARG_UI_SOURCES}")
  endif()
endfunction()

# Gives the cases of the suites defined in `ui_sources` the label `ui` as well. The cases are
# known only once discovery has listed them, and further labels cannot pass through the
# discovery's property list (it splits a list value into separate properties), so a script run
# after it sets them. A suite is named by the first argument of its TEST, TEST_F or TEST_P lines;
# one that the program's other sources define too would be labelled wrongly, so it is refused.
function(_lumvane_label_ui_suites name label sources ui_sources)
  set(test_macro "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\([ \t]*([A-Za-z_0-9]+)")
  set(ui_suites "")
  foreach(source IN LISTS ui_sources)
    file(STRINGS "${source}" lines REGEX "${test_macro}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "${test_macro}.*" "\\2" suite "${line}")
      list(APPEND ui_suites "${suite}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES ui_suites)
  if(NOT ui_suites)
    message(FATAL_ERROR "${name}: no test suite found in its UI sources")
  endif()
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    file(STRINGS "${source}" lines REGEX "${test_macro}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "${test_macro}.*" "\\2" suite "${line}")
      if(suite IN_LIST ui_suites)
        message(FATAL_ERROR "${name}: suite ${suite} is defined in UI and other sources")
      endif()
    endforeach()
  endforeach()
  list(JOIN ui_suites "|" alternatives)
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  if(test MATCHES \"^([^/]+/)?(${alternatives})\\\\.\")\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${label};ui\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# lumvane_add_benchmark(name SOURCES ... [LIBS ...]): a Google Benchmark program.
function(lumvane_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  lumvane_record_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  lumvane_warnings(${name})
  lumvane_unity(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench-bin")
endfunction()

# lumvane_add_fuzzer(name SOURCES ... [LIBS ...]): a libFuzzer target, run by tools/test.
function(lumvane_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  lumvane_record_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  lumvane_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz-bin")
  # `fuzzers` builds every fuzz target and only what they link.
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# lumvane_qml_module(target URI uri [QML_FILES ...] [FLAT folder ...]): makes `target` the QML
# module `uri` (version 1.0) with the C++ types its headers mark QML_ELEMENT and the QML files,
# each compiled to bytecode ahead of time. The module lands in the resources where every engine
# looks for imports, so an engine finds it by its import alone in any program that links
# `target`plugin (linking it imports the plugin). A file under one of the FLAT folders
# keeps only its file name, so pages of several folders are one folder of the module. Only with
# the UI: the build without it has no QML.
function(lumvane_qml_module target)
  if(NOT LUMVANE_UI)
    return()
  endif()
  cmake_parse_arguments(ARG "" "URI" "QML_FILES;FLAT" ${ARGN})
  # Qt's module rules use targets of Qml that must be known in the caller's folder.
  find_package(Qt6 6.4 REQUIRED COMPONENTS Qml)
  foreach(qml_file IN LISTS ARG_QML_FILES)
    get_filename_component(folder "${qml_file}" DIRECTORY)
    if(folder IN_LIST ARG_FLAT)
      get_filename_component(qml_name "${qml_file}" NAME)
      set_source_files_properties("${qml_file}" PROPERTIES QT_RESOURCE_ALIAS "${qml_name}")
    endif()
  endforeach()
  qt_add_qml_module(${target} URI ${ARG_URI} VERSION 1.0
    RESOURCE_PREFIX /qt-project.org/imports
    # Where the QML tools find the base types of the module's items.
    DEPENDENCIES QtQuick
    QML_FILES ${ARG_QML_FILES})
  # The generated type registration includes each header by its bare name.
  get_target_property(sources ${target} SOURCES)
  set(header_folders)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.h$")
      get_filename_component(folder "${source}" ABSOLUTE)
      get_filename_component(folder "${folder}" DIRECTORY)
      list(APPEND header_folders "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES header_folders)
  target_include_directories(${target} PRIVATE ${header_folders})
  # Bytecode only, as the engine would compile it: the bindings run as they are written.
  set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS "--only-bytecode")
endfunction()
