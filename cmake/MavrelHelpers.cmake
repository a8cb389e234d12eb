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

# mavrel_qt_library(NAME <target> SOURCES ... DEPS ...)
# A library of the Qt layers: automoc on, Qt 6 found once for the build.
function(mavrel_qt_library)
  cmake_parse_arguments(ML "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${ML_NAME} STATIC ${ML_SOURCES})
  set_target_properties(${ML_NAME} PROPERTIES AUTOMOC ON)
  target_include_directories(${ML_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ML_DEPS)
    target_link_libraries(${ML_NAME} PUBLIC ${ML_DEPS})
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
