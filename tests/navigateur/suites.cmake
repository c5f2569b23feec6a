# The one registration of the node suites: the browser suites (tests/navigateur/,
# tests/bout_en_bout/), where node's test runner drives Debian's chromium through playwright-core,
# the page read by tests/navigateur/vue.js, and the Drive stand-in's contract with Google's Node
# client (tests/contrat/). Linux build only.
include_guard(GLOBAL)

find_program(ARDEV_NODE node REQUIRED)
find_program(CHROMIUM NAMES chromium chromium-browser REQUIRED)
find_program(ARDEV_ZBARIMG zbarimg REQUIRED)

# One CTest test <prefixe>.<name> per <name>.test.js of the folder of the suite.cmake that calls
# it, run from the source tree under the label "navigateur" and the LABELS given, within TIMEOUT
# seconds, with chromium and zbarimg in its environment beside the ENVIRONMENT given.
function(ardev_suite_navigateur prefixe)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TIMEOUT" "LABELS;ENVIRONMENT")
  set(etiquettes navigateur ${ARG_LABELS})
  set(environnement CHROMIUM=${CHROMIUM} ZBARIMG=${ARDEV_ZBARIMG} ${ARG_ENVIRONMENT})
  file(GLOB fichiers CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
  foreach(fichier IN LISTS fichiers)
    get_filename_component(nom ${fichier} NAME)
    string(REPLACE ".test.js" "" nom ${nom})
    add_test(NAME ${prefixe}.${nom} COMMAND ${ARDEV_NODE} --test ${fichier}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(${prefixe}.${nom} PROPERTIES
      LABELS "${etiquettes}"
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${environnement}")
  endforeach()
endfunction()
