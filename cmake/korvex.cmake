# Shared build helpers.
#
# Every layer under src/ is one static library built from the .cpp files of its folders; a layer
# depends only on the layers below it (see scripts/check-layers.py).

set(KORVEX_PCH_HEADERS
  <algorithm> <array> <atomic> <cstddef> <cstdint> <cstring> <expected> <functional> <map>
  <memory> <mutex> <optional> <shared_mutex> <span> <string> <string_view> <unordered_map>
  <unordered_set> <utility> <vector> <fmt/format.h>)

function(korvex_library name)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(NOT sources)
    # A folder whose first source has not landed yet.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_precompile_headers(${name} PRIVATE ${KORVEX_PCH_HEADERS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KORVEX_UNITY} UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# One test executable per folder of tests/ (with its sub-folders).
function(korvex_test_folder name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_precompile_headers(${name} PRIVATE ${KORVEX_PCH_HEADERS} <gtest/gtest.h>)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KORVEX_UNITY} UNITY_BUILD_BATCH_SIZE 8)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT KORVEX_TEST_WORKLOAD=${KORVEX_TEST_WORKLOAD})
endfunction()
