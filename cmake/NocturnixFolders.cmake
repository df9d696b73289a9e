# One library target per folder of src/, each seeing only its own headers and those of the
# folders it uses (see docs/architecture.md).
#
#   nocturnix_folder(NAME [USES folder-or-library ...])
#
# makes the target nocturnix_NAME from src/NAME/ (every .cpp below it; a folder of headers only
# gives an interface target). A USES entry is a folder declared earlier (so the list in the top
# CMakeLists.txt reads bottom to top and no folder can use one above it), or a library target
# (nocturnix_platform, nocturnix_cjson, nocturnix_stb, Threads::Threads, ...; the nocturnix_
# prefix may be left out). A folder that does not exist yet is skipped, and so are the entries
# that name it or a platform library not built.
#
# Each folder's include root is a directory of the build tree holding one link, NAME -> src/NAME,
# so "qelBase/qel_image.h" is found only by the folders that use qelBase: an include of a folder
# above fails to build. The root ends in "src/", so paths as compiled keep their "src/NAME/..."
# tail in the log lines.

set_property(GLOBAL PROPERTY NOCTURNIX_FOLDERS "")
set_property(GLOBAL PROPERTY NOCTURNIX_ABSENT "")

function(nocturnix_absent name)
  set_property(GLOBAL APPEND PROPERTY NOCTURNIX_ABSENT ${name})
endfunction()

function(nocturnix_folder name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  get_property(declared GLOBAL PROPERTY NOCTURNIX_FOLDERS)
  if(name IN_LIST declared)
    message(FATAL_ERROR "src/${name} is listed twice")
  endif()
  if(NOT IS_DIRECTORY ${dir})
    nocturnix_absent(${name})
    return()
  endif()

  set(libs "")
  get_property(absent GLOBAL PROPERTY NOCTURNIX_ABSENT)
  foreach(use IN LISTS arg_USES)
    if(use IN_LIST declared)
      list(APPEND libs nocturnix_${use})
    elseif(use IN_LIST absent)
      continue()
    elseif(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${use})
      message(FATAL_ERROR "src/${name} uses src/${use}, which is not below it: list src/${use} first")
    elseif(TARGET nocturnix_${use})
      list(APPEND libs nocturnix_${use})
    elseif(TARGET ${use})
      list(APPEND libs ${use})
    else()
      message(FATAL_ERROR "src/${name} uses ${use}: no such folder or library")
    endif()
  endforeach()

  set(root ${CMAKE_BINARY_DIR}/layers/${name}/src)
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${dir} ${root}/${name} SYMBOLIC)

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(target nocturnix_${name})
  if(sources)
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC ${root} ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${libs})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root} ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${libs})
  endif()
  set_property(GLOBAL APPEND PROPERTY NOCTURNIX_FOLDERS ${name})
endfunction()

# A library of ours in platform/NAME/ (its own CMakeLists.txt defines TARGET); when the folder is
# not there, entries that use TARGET are skipped.
function(nocturnix_platform_library name target)
  if(EXISTS ${CMAKE_SOURCE_DIR}/platform/${name}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/platform/${name} ${CMAKE_BINARY_DIR}/platform/${name})
  endif()
  if(NOT TARGET ${target})
    nocturnix_absent(${target})
  endif()
endfunction()

# Every folder of src/ must be in the list: its sources would silently be left out otherwise.
function(nocturnix_check_folders)
  get_property(declared GLOBAL PROPERTY NOCTURNIX_FOLDERS)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/*)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(IS_DIRECTORY ${entry} AND NOT name IN_LIST declared)
      message(FATAL_ERROR "src/${name} is not in the folder list of CMakeLists.txt")
    endif()
  endforeach()
  set(NOCTURNIX_FOLDER_TARGETS "" PARENT_SCOPE)
  foreach(name IN LISTS declared)
    list(APPEND targets nocturnix_${name})
  endforeach()
  set(NOCTURNIX_FOLDER_TARGETS ${targets} PARENT_SCOPE)
endfunction()
