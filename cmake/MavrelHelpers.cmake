# Precompiled headers. Most of a Qt unit's parse goes to Qt's headers and most
# of a test unit's to GoogleTest's; a donor target compiles each family's
# headers once and every target of the family reuses them. A precompiled
# header only serves units compiled with the donor's flags (optimisation,
# sanitizers, -fPIC), so each family keeps one set of flags.
set(MAVREL_PCH_STD <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <unordered_map> <utility> <variant> <vector>)
set(MAVREL_PCH_QT <QApplication> <QColor> <QComboBox> <QDialog> <QDir> <QFile>
  <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPushButton> <QString> <QStringList>
  <QVBoxLayout> <QWidget>)
set(MAVREL_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

# Tests, fuzz replays and their helpers are compiled without optimisation
# (the sanitizers stay on): half the compile time of -O1, and their own code
# is a small share of what a test runs; the product libraries keep -O1.
set(MAVREL_TEST_COMPILE_OPTIONS -O0 -fPIC)

# mavrel_pch_donors(): the donor targets; called once the packages are found.
function(mavrel_pch_donors)
  if(NOT MAVREL_PCH)
    return()
  endif()
  set(donor_source ${CMAKE_SOURCE_DIR}/cmake/PchDonor.cpp)
  # The libraries below the Qt layers: the standard library's headers.
  add_library(mavrel_pch_std OBJECT ${donor_source})
  target_precompile_headers(mavrel_pch_std PRIVATE ${MAVREL_PCH_STD})
  add_library(mavrel_pch_qt OBJECT ${donor_source})
  target_link_libraries(mavrel_pch_qt PRIVATE Qt6::Widgets)
  target_precompile_headers(mavrel_pch_qt PRIVATE ${MAVREL_PCH_STD} ${MAVREL_PCH_QT})
  if(MAVREL_TESTS)
    add_library(mavrel_pch_test OBJECT ${donor_source})
    target_link_libraries(mavrel_pch_test PRIVATE GTest::gtest)
    target_compile_options(mavrel_pch_test PRIVATE ${MAVREL_TEST_COMPILE_OPTIONS})
    target_precompile_headers(mavrel_pch_test PRIVATE ${MAVREL_PCH_STD} ${MAVREL_PCH_GTEST})
    add_library(mavrel_pch_test_qt OBJECT ${donor_source})
    target_link_libraries(mavrel_pch_test_qt PRIVATE Qt6::Widgets GTest::gtest)
    target_compile_options(mavrel_pch_test_qt PRIVATE ${MAVREL_TEST_COMPILE_OPTIONS})
    target_precompile_headers(mavrel_pch_test_qt PRIVATE
      ${MAVREL_PCH_STD} ${MAVREL_PCH_QT} ${MAVREL_PCH_GTEST})
  endif()
endfunction()

# mavrel_test_flags(<target> [QT])
# A test-side target (test, fuzz replay): test compile options and, with
# MAVREL_PCH, the precompiled headers of its family.
function(mavrel_test_flags target)
  cmake_parse_arguments(TF "QT" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${MAVREL_TEST_COMPILE_OPTIONS})
  if(MAVREL_PCH)
    if(TF_QT)
      target_precompile_headers(${target} REUSE_FROM mavrel_pch_test_qt)
    else()
      target_precompile_headers(${target} REUSE_FROM mavrel_pch_test)
    endif()
  endif()
endfunction()

# mavrel_library(NAME <target> SOURCES ... DEPS ...)
# One static library per folder; the repository root is the include root,
# so headers are included as "db/storage/DataFile.h".
function(mavrel_library)
  cmake_parse_arguments(ML "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${ML_NAME} STATIC ${ML_SOURCES})
  target_include_directories(${ML_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ML_DEPS)
    target_link_libraries(${ML_NAME} PUBLIC ${ML_DEPS})
  endif()
  if(MAVREL_PCH)
    target_precompile_headers(${ML_NAME} REUSE_FROM mavrel_pch_std)
  endif()
endfunction()

# mavrel_folder_library(NAME <target> DEPS ...)
# The one way a library folder lists its sources: every .cpp of the folder,
# found again when files come or go. A folder without code yet makes no target.
function(mavrel_folder_library)
  cmake_parse_arguments(ML "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    mavrel_library(NAME ${ML_NAME} SOURCES ${sources} DEPS ${ML_DEPS})
  endif()
endfunction()

# mavrel_qt_folder_library(NAME <target> DEPS ...)
# A library folder of the Qt layers: every .cpp and .h of the folder (headers
# listed so automoc sees a new Q_OBJECT class in an incremental build), automoc on.
function(mavrel_qt_folder_library)
  cmake_parse_arguments(ML "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${ML_NAME} STATIC ${sources} ${headers})
  set_target_properties(${ML_NAME} PROPERTIES AUTOMOC ON)
  target_include_directories(${ML_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ML_NAME} PUBLIC ${ML_DEPS})
  if("Qt6::Widgets" IN_LIST ML_DEPS)
    mavrel_qt_pch(${ML_NAME})
  endif()
endfunction()

# mavrel_qt_pch(<target>)
# A library or program on Qt Widgets: Qt's precompiled headers (MAVREL_PCH).
# Not for a target without Widgets: the headers are built with its macros.
function(mavrel_qt_pch target)
  if(MAVREL_PCH)
    target_precompile_headers(${target} REUSE_FROM mavrel_pch_qt)
  endif()
endfunction()

# mavrel_test_unity(<target>)
# With MAVREL_TEST_UNITY the test program's files are compiled a few at a
# time as one unit: they include the same fixtures and product headers, and
# parsing those and instantiating their templates once per file was most of
# a test build's time.
function(mavrel_test_unity target)
  if(MAVREL_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# mavrel_test(NAME <target> [QT] SOURCES ... DEPS ...)
# A GoogleTest executable registered with CTest, one test per gtest case.
# QT: automoc on, and the tests run on Qt's offscreen platform (no display).
function(mavrel_test)
  cmake_parse_arguments(MT "QT" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${MT_NAME} ${MT_SOURCES})
  target_include_directories(${MT_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  if(MT_QT)
    # Qt tests get a main that makes the QApplication before any test runs.
    target_link_libraries(${MT_NAME} PRIVATE ${MT_DEPS} test_support_qt GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${MT_NAME} PRIVATE ${MT_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  if(MT_QT)
    mavrel_test_flags(${MT_NAME} QT)
  else()
    mavrel_test_flags(${MT_NAME})
  endif()
  mavrel_test_unity(${MT_NAME})
  set(env "MAVREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(MT_QT)
    set_target_properties(${MT_NAME} PROPERTIES AUTOMOC ON)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${MT_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}")
endfunction()

# mavrel_fuzzer(NAME <target> SOURCE <file> CORPUS <dir> DEPS ...)
# The source defines LLVMFuzzerTestOneInput. Under MAVREL_FUZZ it becomes a
# libFuzzer program; in every build it is also linked into a GoogleTest that
# replays each file of the seed corpus, so CI exercises the corpus everywhere.
function(mavrel_fuzzer)
  cmake_parse_arguments(MF "" "NAME;SOURCE;CORPUS" "DEPS" ${ARGN})
  if(MAVREL_FUZZ)
    add_executable(fuzz_${MF_NAME} ${MF_SOURCE})
    target_include_directories(fuzz_${MF_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(fuzz_${MF_NAME} PRIVATE ${MF_DEPS})
    target_link_options(fuzz_${MF_NAME} PRIVATE -fsanitize=fuzzer)
  endif()
  if(MAVREL_TESTS)
    # The replaying main is compiled once for all targets; it takes the
    # corpus folder as its argument.
    if(NOT TARGET mavrel_fuzz_replay_main)
      add_library(mavrel_fuzz_replay_main STATIC ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_link_libraries(mavrel_fuzz_replay_main PUBLIC GTest::gtest)
      mavrel_test_flags(mavrel_fuzz_replay_main)
    endif()
    add_executable(replay_${MF_NAME} ${MF_SOURCE})
    target_include_directories(replay_${MF_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(replay_${MF_NAME} PRIVATE mavrel_fuzz_replay_main ${MF_DEPS} GTest::gtest)
    mavrel_test_flags(replay_${MF_NAME})
    add_test(NAME fuzz_replay_${MF_NAME} COMMAND replay_${MF_NAME} ${MF_CORPUS})
  endif()
endfunction()

# mavrel_benchmark(NAME <target> SOURCES ... DEPS ...)
function(mavrel_benchmark)
  cmake_parse_arguments(MB "" "NAME" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${MB_NAME} ${MB_SOURCES})
  target_include_directories(${MB_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${MB_NAME} PRIVATE ${MB_DEPS} benchmark::benchmark)
  if(MAVREL_SANITIZE)
    # The sanitized build only keeps the benchmarks compiling and linking
    # (speed is measured in a Release build): their own units are compiled
    # plainly, still linked against the sanitized libraries.
    target_compile_options(${MB_NAME} PRIVATE -O0 -fno-sanitize=all)
  endif()
endfunction()

# mavrel_stamp_version(<target> <version>)
# Stamps "major.minor.release.build" (missing parts are 0) into an executable
# as an ELF note of owner "Corvane", which the upgrade program reads.
function(mavrel_stamp_version target version)
  string(REPLACE "." ";" parts "${version}")
  list(APPEND parts 0 0 0 0)
  list(GET parts 0 NOTE_MAJOR)
  list(GET parts 1 NOTE_MINOR)
  list(GET parts 2 NOTE_RELEASE)
  list(GET parts 3 NOTE_BUILD)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionNote.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
