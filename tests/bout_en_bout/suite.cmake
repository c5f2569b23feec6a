# End-to-end tests: the Linux program and the demo approval server as real processes, the page
# in Debian's chromium driven by playwright-core (tests/bout_en_bout/intervention.js). One CTest
# test per file, under the labels "navigateur" and "bout-en-bout". Linux build only.
if(NOT WIN32)
  find_program(ARDEV_NODE node REQUIRED)
  find_program(CHROMIUM NAMES chromium chromium-browser REQUIRED)
  find_program(ARDEV_ZBARIMG zbarimg REQUIRED)
  file(GLOB ARDEV_TESTS_BOUT_EN_BOUT CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
  foreach(fichier IN LISTS ARDEV_TESTS_BOUT_EN_BOUT)
    get_filename_component(nom ${fichier} NAME)
    string(REPLACE ".test.js" "" nom ${nom})
    add_test(NAME bout_en_bout.${nom} COMMAND ${ARDEV_NODE} --test ${fichier}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(bout_en_bout.${nom} PROPERTIES
      LABELS "navigateur;bout-en-bout"
      TIMEOUT 240
      ENVIRONMENT "CHROMIUM=${CHROMIUM};ZBARIMG=${ARDEV_ZBARIMG};ARDEV_BINAIRE=$<TARGET_FILE:ardev>;ARDEV_DEMO_BINAIRE=$<TARGET_FILE:ardev-demo>")
  endforeach()
endif()
