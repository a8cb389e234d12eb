# ostrel_two_way(<test target> [LAN] [MIXED] [OLD [OLD_VERSION <n>]])
# Registers an engine suite a second time, with its sessions remote to an
# ostrel-server the fixture starts (see TwoWay.h); LAN adds a pass in the
# protocol's LAN form, MIXED one with a remote and a local station, OLD one
# against a server answering in an older version's forms (31000, or the
# OLD_VERSION given).
function(ostrel_two_way target)
  cmake_parse_arguments(TW "LAN;MIXED;OLD" "OLD_VERSION" "" ${ARGN})
  add_dependencies(${target} ostrel-server)
  target_compile_definitions(${target} PRIVATE OSTREL_SERVER_PROGRAM="$<TARGET_FILE:ostrel-server>")
  set(modes remote)
  if(TW_LAN)
    list(APPEND modes lan)
  endif()
  if(TW_MIXED)
    list(APPEND modes mixed)
  endif()
  if(TW_OLD)
    list(APPEND modes old)
  endif()
  if(TW_OLD_VERSION)
    target_compile_definitions(${target} PRIVATE OSTREL_OLD_SERVER_VERSION="${TW_OLD_VERSION}")
  endif()
  foreach(mode IN LISTS modes)
    gtest_discover_tests(${target} TEST_SUFFIX .${mode} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "OSTREL_TEST_MODE=${mode}")
  endforeach()
endfunction()
