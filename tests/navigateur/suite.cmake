# Browser tests of the page against a stand-in of the local API (maquette.js). Linux build only.
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/suites.cmake)
  ardev_suite_navigateur(navigateur TIMEOUT 120)
endif()
