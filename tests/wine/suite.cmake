# The Windows program under Wine: its window (a stand-in msedge.exe that records its
# arguments), the local API on the URL the window got, the end through "quitter", and the DLLs
# the executable imports.
if(WIN32)
  add_executable(msedge_essai ${CMAKE_CURRENT_LIST_DIR}/msedge.cpp)
  set_target_properties(msedge_essai PROPERTIES OUTPUT_NAME msedge RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine)
  target_link_libraries(msedge_essai PRIVATE shell32)
  target_link_options(msedge_essai PRIVATE -mwindows -static)

  # Console helpers of the copy suite: the drive letters in use, and a file held open by
  # another program.
  foreach(aide lecteurs verrou)
    add_executable(${aide}_essai ${CMAKE_CURRENT_LIST_DIR}/${aide}.cpp)
    set_target_properties(${aide}_essai PROPERTIES OUTPUT_NAME ${aide} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine)
    target_link_options(${aide}_essai PRIVATE -static)
  endforeach()
  target_link_libraries(verrou_essai PRIVATE shell32)

  add_test(NAME wine.fenetre_etat_quitter
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pilote.sh $<TARGET_FILE:ardev> $<TARGET_FILE:msedge_essai>
                   ${CMAKE_BINARY_DIR}/wine/fenetre)
  set_tests_properties(wine.fenetre_etat_quitter PROPERTIES TIMEOUT 240 LABELS wine)

  # The approval against the demo server, which only the Linux build has.
  set(ARDEV_DEMO_LINUX ${CMAKE_SOURCE_DIR}/build/linux/ardev-demo CACHE FILEPATH
      "The Linux demo approval server the Windows suite talks to")
  add_test(NAME wine.approbation
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/approbation.sh $<TARGET_FILE:ardev> $<TARGET_FILE:msedge_essai>
                   ${ARDEV_DEMO_LINUX} ${CMAKE_BINARY_DIR}/wine/approbation)
  set_tests_properties(wine.approbation PROPERTIES TIMEOUT 240 LABELS wine)

  # The copy engine end to end against the demo server: a download, a folder copy mapped to a
  # letter, a destination held open by another program, the clean-up at the end.
  add_test(NAME wine.copie
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/copie.sh $<TARGET_FILE:ardev> $<TARGET_FILE:msedge_essai>
                   $<TARGET_FILE:lecteurs_essai> $<TARGET_FILE:verrou_essai> ${ARDEV_DEMO_LINUX}
                   ${CMAKE_BINARY_DIR}/wine/copie)
  set_tests_properties(wine.copie PROPERTIES TIMEOUT 300 LABELS wine)

  # The session and Google tokens, marked by the demo server, only in the Authorization headers
  # to their own hosts: nowhere else on the wire, in the page's replies, files or processes.
  add_test(NAME wine.jetons
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/jetons.sh $<TARGET_FILE:ardev> $<TARGET_FILE:msedge_essai>
                   ${ARDEV_DEMO_LINUX} ${CMAKE_BINARY_DIR}/wine/jetons)
  set_tests_properties(wine.jetons PROPERTIES TIMEOUT 300 LABELS wine)
endif()
