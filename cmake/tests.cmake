# Unit and black-box tests. GoogleTest is built from Debian's sources with the same flags (and
# sanitizers) as the program.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)  # not the project's code
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set(CMAKE_COMPILE_WARNING_AS_ERROR ON)

file(GLOB ARDEV_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
list(FILTER ARDEV_TEST_SOURCES EXCLUDE REGEX "${ARDEV_SYSTEME_EXCLU}")
# Suites for one platform only end in _posix_test.cpp or _win_test.cpp.
if(WIN32)
  list(FILTER ARDEV_TEST_SOURCES EXCLUDE REGEX "_posix_test\\.cpp$")
else()
  list(FILTER ARDEV_TEST_SOURCES EXCLUDE REGEX "_win_test\\.cpp$")
endif()
add_executable(ardev_tests ${ARDEV_TEST_SOURCES})
target_link_libraries(ardev_tests PRIVATE ardev_coeur GTest::gmock GTest::gtest_main)
if(NOT WIN32)
  target_link_libraries(ardev_tests PRIVATE ardev_demo)
  target_compile_definitions(ardev_tests PRIVATE
    ARDEV_BINAIRE="$<TARGET_FILE:ardev>" ARDEV_DEMO_BINAIRE="$<TARGET_FILE:ardev-demo>"
    ARDEV_SOURCE="${CMAKE_SOURCE_DIR}")
  add_dependencies(ardev_tests ardev ardev-demo)
endif()

if(WIN32)
  # Under Wine, one run of the whole suite (the emulator comes from the toolchain file).
  add_test(NAME unitaires COMMAND ardev_tests)
else()
  include(GoogleTest)
  # A bound against hangs only: on two loaded cores under ThreadSanitizer the longest black-box
  # tests (the kill and restart, the endless listing) take up to three minutes.
  gtest_discover_tests(ardev_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

# Further suites (browser, Wine) register themselves from their folders.
file(GLOB ARDEV_SUITES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*/suite.cmake)
foreach(suite IN LISTS ARDEV_SUITES)
  include(${suite})
endforeach()
