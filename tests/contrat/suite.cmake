# The contract of the demo server's Drive stand-in with Google's own published Node client
# (@googleapis/drive, from package-lock.json): node's test runner against ardev-demo. Linux build
# only, under the label "navigateur" of the node suites, so not under the sanitizers.
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/../navigateur/suites.cmake)
  ardev_suite_navigateur(contrat TIMEOUT 120 LABELS contrat ENVIRONMENT ARDEV_DEMO_BINAIRE=$<TARGET_FILE:ardev-demo>)
endif()
