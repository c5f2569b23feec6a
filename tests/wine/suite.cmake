# The Windows program under Wine: its window (a stand-in msedge.exe that records its
# arguments), the local API on the URL the window got, the end through "quitter", and the DLLs
# the executable imports.
if(WIN32)
  add_executable(msedge_essai ${CMAKE_CURRENT_LIST_DIR}/msedge.cpp)
  set_target_properties(msedge_essai PROPERTIES OUTPUT_NAME msedge RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine)
  target_link_libraries(msedge_essai PRIVATE shell32)
  target_link_options(msedge_essai PRIVATE -mwindows -static)

  # Console helpers of the copy suites: the drive letters in use (or what one is defined as),
  # and a file held open by another program.
  foreach(aide lecteurs verrou)
    add_executable(${aide}_essai ${CMAKE_CURRENT_LIST_DIR}/${aide}.cpp)
    set_target_properties(${aide}_essai PROPERTIES OUTPUT_NAME ${aide} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine)
    target_link_options(${aide}_essai PRIVATE -static)
    target_link_libraries(${aide}_essai PRIVATE shell32)
  endforeach()

  # A DLL and a subst.exe planted beside the program by the loading suite.
  add_library(plante_essai SHARED ${CMAKE_CURRENT_LIST_DIR}/plante.cpp)
  set_target_properties(plante_essai PROPERTIES PREFIX "" OUTPUT_NAME plante RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine)
  target_link_options(plante_essai PRIVATE -static)
  add_executable(subst_essai ${CMAKE_CURRENT_LIST_DIR}/subst.cpp)
  set_target_properties(subst_essai PROPERTIES OUTPUT_NAME subst RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine)
  target_link_options(subst_essai PRIVATE -static)
  target_link_libraries(subst_essai PRIVATE shell32)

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

  # What the program loads and runs from its own folder: nothing.
  add_test(NAME wine.chargement
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/chargement.sh $<TARGET_FILE:ardev> $<TARGET_FILE:msedge_essai>
                   $<TARGET_FILE:plante_essai> $<TARGET_FILE:subst_essai> ${CMAKE_BINARY_DIR}/wine/chargement)
  set_tests_properties(wine.chargement PROPERTIES TIMEOUT 240 LABELS wine)

  # Two folder copies mapped in a row with the elevated twin, then the end.
  add_test(NAME wine.jumeau
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/jumeau.sh $<TARGET_FILE:ardev> $<TARGET_FILE:msedge_essai>
                   $<TARGET_FILE:lecteurs_essai> ${ARDEV_DEMO_LINUX} ${CMAKE_BINARY_DIR}/wine/jumeau)
  set_tests_properties(wine.jumeau PROPERTIES TIMEOUT 240 LABELS wine)
endif()
