# The tests of the Windows cross-build, run under Wine by scripts/test-windows.sh: the library's
# and plantctl's tests, and the Windows-only checks of tests/windows (the version resource). One
# ctest entry per executable, since every start of a Windows program under Wine costs time.
# Files that need what only Linux has are left out here, each with its reason, which the stage
# prints (skipped.txt).
set(TEVO_WINDOWS_SKIPPED_TESTS
  "plantlib/http/http_server_test.cpp|its raw test client and the standard-error swap use POSIX sockets and descriptors, and tevo.exe --morva under Wine answers real requests instead"
  "plantlib/http/http_stream_test.cpp|its raw test client uses POSIX sockets, and tevo.exe --morva under Wine answers real requests instead"
  "plantlib/text/hjson_oracle_test.cpp|the reference Hjson implementation runs on the Linux side's Node.js"
  "plantlib/plant/parameters_ini_kill_test.cpp|kills saving child processes made with fork"
  "plantlib/system/safe_replace_test.cpp|gives files away with chown to a Linux account"
  "plantlib/plant/fleet_publish_test.cpp|runs Debian's mosquitto broker, and the cross-build has no libmosquitto")

file(GLOB_RECURSE plantlib_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/plantlib/*_test.cpp)
file(GLOB plantctl_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/*_test.cpp)
file(GLOB windows_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*_test.cpp)
set(skipped_text "")
foreach(entry IN LISTS TEVO_WINDOWS_SKIPPED_TESTS)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} file)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${entry}" ${bar} -1 reason)
  list(REMOVE_ITEM plantlib_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  string(APPEND skipped_text "tests/${file}: ${reason}\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/skipped.txt "${skipped_text}")

file(GLOB test_support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
list(FILTER test_support_sources EXCLUDE REGEX "(_posix|http_client|crash_check)\\.cpp$")
add_library(test_support STATIC ${test_support_sources})
target_link_libraries(test_support PUBLIC plantlib GTest::gtest GTest::gmock)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
# The host's paths through Wine's drive Z: (the host's root): the tests run from drive C:, where
# a path from the root would name the prefix's folders.
target_compile_definitions(test_support PUBLIC
  TEVO_BINARY="Z:$<TARGET_FILE:tevo>"
  PLANTCTL_BINARY="Z:$<TARGET_FILE:plantctl>"
  TEVO_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}"
  TEVO_BUILD_DIR="Z:${CMAKE_BINARY_DIR}")

function(tevo_windows_tests name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE test_support GTest::gtest_main)
  add_dependencies(${name} tevo plantctl front_end)
  # Under Wine from a folder on the prefix's drive C:, so that the tests' "/kelda" is the
  # prefix's C:\kelda, never the host's (the root of Wine's drive Z:).
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-test.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

tevo_windows_tests(plantlib_tests ${plantlib_test_sources})
tevo_windows_tests(plantctl_tests ${plantctl_test_sources})
target_link_libraries(plantctl_tests PRIVATE tevo_core)  # some compare with the application's own answers
if(windows_test_sources)
  tevo_windows_tests(windows_tests ${windows_test_sources})
  target_link_libraries(windows_tests PRIVATE version)
endif()
