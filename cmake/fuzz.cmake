# Fuzz targets of the parsers of outside input: each fuzz/<target>.cpp but rejouer.cpp defines
# LLVMFuzzerTestOneInput, and its corpus lies in fuzz/corpus/<target>/. In the normal builds each
# body is linked to fuzz/rejouer.cpp and replays its corpus as the CTest test fuzz.<target>; with
# ARDEV_FUZZ (clang, `make fuzz`) the same bodies are linked to libFuzzer.
file(GLOB ARDEV_CIBLES_FUZZ CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
list(FILTER ARDEV_CIBLES_FUZZ EXCLUDE REGEX "/rejouer\\.cpp$")
if(WIN32)
  # the demo server's, Linux only
  list(FILTER ARDEV_CIBLES_FUZZ EXCLUDE REGEX "/(plage|syntaxe_drive)\\.cpp$")
endif()

add_custom_target(cibles_fuzz)
foreach(source IN LISTS ARDEV_CIBLES_FUZZ)
  get_filename_component(cible ${source} NAME_WE)
  if(ARDEV_FUZZ)
    add_executable(fuzz_${cible} ${source})
    target_link_options(fuzz_${cible} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${cible} ${source} fuzz/rejouer.cpp)
    add_test(NAME fuzz.${cible} COMMAND fuzz_${cible} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${cible})
    set_tests_properties(fuzz.${cible} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
  target_link_libraries(fuzz_${cible} PRIVATE ardev_coeur)
  add_dependencies(cibles_fuzz fuzz_${cible})
endforeach()
# Of the demo server, only its pure readers.
if(TARGET fuzz_plage)
  target_sources(fuzz_plage PRIVATE demo/plage.cpp)
endif()
if(TARGET fuzz_syntaxe_drive)
  target_sources(fuzz_syntaxe_drive PRIVATE demo/syntaxe_drive.cpp demo/arbre.cpp demo/documents.cpp demo/fichier.cpp
                 demo/md5.cpp)
endif()
