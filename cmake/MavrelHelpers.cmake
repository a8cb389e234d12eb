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
    add_executable(replay_${MF_NAME} ${MF_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_include_directories(replay_${MF_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(replay_${MF_NAME} PRIVATE ${MF_DEPS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(replay_${MF_NAME} PRIVATE
      MAVREL_FUZZ_CORPUS="${MF_CORPUS}" MAVREL_FUZZ_NAME="${MF_NAME}")
    add_test(NAME fuzz_replay_${MF_NAME} COMMAND replay_${MF_NAME})
  endif()
endfunction()

# mavrel_benchmark(NAME <target> SOURCES ... DEPS ...)
function(mavrel_benchmark)
  cmake_parse_arguments(MB "" "NAME" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${MB_NAME} ${MB_SOURCES})
  target_include_directories(${MB_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${MB_NAME} PRIVATE ${MB_DEPS} benchmark::benchmark)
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
