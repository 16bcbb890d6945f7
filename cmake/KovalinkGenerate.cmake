# kovalink_generate(OUTPUT <file> COMMAND <command...> [DEPENDS <files or targets...>] COMMENT <text>)
# A build step that writes <file>: the step's folder is made before its
# command runs, since Ninja makes output folders itself and Make does not.
function(kovalink_generate)
  cmake_parse_arguments(G "" "OUTPUT;COMMENT" "COMMAND;DEPENDS" ${ARGN})
  get_filename_component(folder ${G_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${G_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${G_COMMAND}
    DEPENDS ${G_DEPENDS}
    COMMENT ${G_COMMENT}
    VERBATIM)
endfunction()
