# Browser tests of the page: node's test runner drives Debian's chromium through playwright-core
# against a stand-in of the local API (tests/navigateur/maquette.js). One CTest test per file,
# under the label "navigateur". Linux build only.
if(NOT WIN32)
  find_program(ARDEV_NODE node REQUIRED)
  find_program(CHROMIUM NAMES chromium chromium-browser REQUIRED)
  find_program(ARDEV_ZBARIMG zbarimg REQUIRED)
  file(GLOB ARDEV_TESTS_NAVIGATEUR CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
  foreach(fichier IN LISTS ARDEV_TESTS_NAVIGATEUR)
    get_filename_component(nom ${fichier} NAME)
    string(REPLACE ".test.js" "" nom ${nom})
    add_test(NAME navigateur.${nom} COMMAND ${ARDEV_NODE} --test ${fichier}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(navigateur.${nom} PROPERTIES
      LABELS navigateur
      TIMEOUT 120
      ENVIRONMENT "CHROMIUM=${CHROMIUM};ZBARIMG=${ARDEV_ZBARIMG}")
  endforeach()
endif()
