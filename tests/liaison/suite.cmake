# The Windows link refuses duplicate definitions: two objects defining one function, linked with
# the program's own link options, must fail on the duplicate.
if(WIN32)
  add_test(NAME liaison.doublons
           COMMAND ${CMAKE_COMMAND} -DCOMPILATEUR=${CMAKE_CXX_COMPILER}
                   "-DOPTIONS=$<JOIN:$<TARGET_PROPERTY:ardev_coeur,INTERFACE_LINK_OPTIONS>,|>"
                   -DDOSSIER=${CMAKE_BINARY_DIR}/liaison -P ${CMAKE_CURRENT_LIST_DIR}/doublons.cmake)
endif()
