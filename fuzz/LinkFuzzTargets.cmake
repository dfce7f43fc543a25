# Makes each fuzz target's name in DIRECTORY a link to the one fuzz program,
# replacing what stood there (a program of an older build, or a link), and
# removes the links of targets that are gone.
cmake_minimum_required(VERSION 3.25)
file(GLOB present LIST_DIRECTORIES false "${DIRECTORY}/*Fuzz")
foreach(path ${present})
  get_filename_component(name "${path}" NAME)
  if(IS_SYMLINK "${path}" AND NOT name IN_LIST NAMES)
    file(REMOVE "${path}")
  endif()
endforeach()
foreach(name ${NAMES})
  file(REMOVE "${DIRECTORY}/${name}")
  file(CREATE_LINK TelvaneFuzzTargets "${DIRECTORY}/${name}" SYMBOLIC)
endforeach()
