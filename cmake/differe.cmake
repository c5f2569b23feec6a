# Delay-loaded DLLs for the Windows build. A DLL that is not one of the system's known DLLs is
# looked for first in the executable's own folder (often the user's downloads, also for the
# elevated twin) when the program imports it. Such DLLs are therefore loaded at the first call
# of one of their functions, once start-up has limited the DLL search to the system folder.
#
# ardev_differer(<import library> <DLL> <variable>) makes, at configure time, a delay-load import
# library for <DLL> from mingw-w64's import library of that name (its functions read with nm,
# the library written with dlltool) and sets <variable> to its path, to link with instead.
function(ardev_differer importation dll variable)
  find_library(source_${importation} NAMES ${importation} REQUIRED NO_CACHE)
  set(dossier ${CMAKE_BINARY_DIR}/differees)
  set(sortie ${dossier}/lib${importation}.a)
  if(NOT EXISTS ${sortie} OR ${source_${importation}} IS_NEWER_THAN ${sortie})
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${source_${importation}}
                    OUTPUT_VARIABLE symboles RESULT_VARIABLE statut)
    if(NOT statut EQUAL 0)
      message(FATAL_ERROR "${CMAKE_NM} could not read ${source_${importation}}")
    endif()
    # The functions are the text symbols ("0000000000000000 T WinHttpOpen").
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" fonctions "${symboles}")
    list(TRANSFORM fonctions REPLACE "^[0-9a-f]+ T " "")
    list(REMOVE_DUPLICATES fonctions)
    list(JOIN fonctions "\n" exportations)
    file(WRITE ${dossier}/${importation}.def "LIBRARY ${dll}\nEXPORTS\n${exportations}\n")
    # Run in its folder so that its symbols are named after the file alone
    # (__DELAY_IMPORT_DESCRIPTOR_libwinhttp_a), whatever the build folder.
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${importation}.def --dllname ${dll}
                            --output-delaylib lib${importation}.a
                    WORKING_DIRECTORY ${dossier} RESULT_VARIABLE statut)
    if(NOT statut EQUAL 0)
      message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make ${sortie}")
    endif()
  endif()
  set(${variable} ${sortie} PARENT_SCOPE)
endfunction()
