# End-to-end tests: the Linux program and the demo approval server as real processes, the page
# in the browser (intervention.js). Linux build only.
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/../navigateur/suites.cmake)
  ardev_suite_navigateur(bout_en_bout TIMEOUT 240 LABELS bout-en-bout
    ENVIRONMENT ARDEV_BINAIRE=$<TARGET_FILE:ardev> ARDEV_DEMO_BINAIRE=$<TARGET_FILE:ardev-demo>)
endif()
