# Run by CTest: links two objects that both define ardevDouble() with the link options OPTIONS
# ("|"-separated) and fails unless the link fails on that duplicate.
string(REPLACE "|" ";" options "${OPTIONS}")
file(REMOVE_RECURSE ${DOSSIER})
file(WRITE ${DOSSIER}/a.cpp "int ardevDouble() { return 1; }\nint main() { return ardevDouble(); }\n")
file(WRITE ${DOSSIER}/b.cpp "int ardevDouble() { return 2; }\n")
execute_process(COMMAND ${COMPILATEUR} a.cpp b.cpp ${options} -o double.exe
                WORKING_DIRECTORY ${DOSSIER} RESULT_VARIABLE statut OUTPUT_VARIABLE sortie ERROR_VARIABLE sortie)
if(statut EQUAL 0)
  message(FATAL_ERROR "two definitions of ardevDouble() linked with the options [${OPTIONS}]")
endif()
if(NOT sortie MATCHES "multiple definition of `ardevDouble")
  message(FATAL_ERROR "the link failed, but not on the duplicate:\n${sortie}")
endif()
message(STATUS "the duplicate is refused with the options [${OPTIONS}]")
