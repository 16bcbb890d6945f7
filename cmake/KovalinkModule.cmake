# kovalink_module(<folder> DEPS <targets...> [EXCLUDE <files...>])
# Builds every .cpp of <folder> (recursively) into the library kovalink_<folder>.
# A folder may have rooms: sub-folders declared as modules of their own before
# it (kovalink_module(web/server ...) builds kovalink_web_server), each with
# its own include root holding one link, web/server; their files are theirs,
# not the folder's.
# Files named *_sse2/_ssse3/_sse41/_avx/_avx2/_avx512 get the instruction-set flags of
# their level only; the rest of the build stays portable.
#
# Includes are written "folder/file.h". A module's include path is not the
# source root but a root of its own holding one link, to its own folder; the
# library hands that root on to whatever links it. So a module reaches its own
# folder and those of the modules it depends on (and theirs), and an include of
# any other folder is not found.
set(KOVALINK_ALL_MODULES "" CACHE INTERNAL "")
set(KOVALINK_ALL_ROOMS "" CACHE INTERNAL "")

# kovalink_include_root(<name> <folders...>): makes build/include_roots/<name>
# with a link to each source folder and sets KOVALINK_INCLUDE_ROOT to it.
function(kovalink_include_root name)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    set(link ${root}/${folder})
    set(target ${CMAKE_SOURCE_DIR}/${folder})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    set(current "")
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} current)
    endif()
    if(NOT current STREQUAL target)
      file(REMOVE ${link})
      file(CREATE_LINK ${target} ${link} SYMBOLIC)
    endif()
  endforeach()
  set(KOVALINK_INCLUDE_ROOT ${root} PARENT_SCOPE)
endfunction()

function(kovalink_module folder)
  cmake_parse_arguments(M "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(ex IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${folder}/${ex})
  endforeach()
  foreach(room IN LISTS KOVALINK_ALL_ROOMS)
    string(FIND "${room}" "${folder}/" at)
    if(at EQUAL 0)
      list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${room}/")
    endif()
  endforeach()
  string(REPLACE "/" "_" name ${folder})
  set(target kovalink_${name})
  kovalink_include_root(${name} ${folder})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${KOVALINK_INCLUDE_ROOT})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
    foreach(src IN LISTS srcs)
      if(src MATCHES "_sse2\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse2")
      elseif(src MATCHES "_ssse3\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mssse3")
      elseif(src MATCHES "_sse41\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
      elseif(src MATCHES "_avx\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx")
      elseif(src MATCHES "_avx2\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
      elseif(src MATCHES "_avx512\\.cpp$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq;-mavx512bw;-mavx512vl")
      endif()
    endforeach()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${KOVALINK_INCLUDE_ROOT})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  if(folder MATCHES "/")
    set(KOVALINK_ALL_ROOMS ${KOVALINK_ALL_ROOMS} ${folder} CACHE INTERNAL "")
  else()
    set(KOVALINK_ALL_MODULES ${KOVALINK_ALL_MODULES} ${folder} CACHE INTERNAL "")
  endif()
endfunction()
