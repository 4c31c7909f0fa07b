# Lays out the build's content root (cmake -P).
# PACKER: the vykz-pack executable; SOURCE: content/ of the repository;
# OUTPUT: the build's content root; MAIN: the main content's path relative to
# both; WORK: a scratch folder of the build.

file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")

# Everything but the main content's folder form, as it is.
set(main_prefix "${MAIN}/")
string(LENGTH "${main_prefix}" main_prefix_length)
if(IS_DIRECTORY "${SOURCE}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE}" "${SOURCE}/*")
  foreach(file IN LISTS files)
    string(SUBSTRING "${file}" 0 ${main_prefix_length} head)
    if(head STREQUAL main_prefix)
      continue()
    endif()
    get_filename_component(dir "${file}" DIRECTORY)
    file(COPY "${SOURCE}/${file}" DESTINATION "${OUTPUT}/${dir}")
  endforeach()
endif()

# The main content, packed.
set(folder "${SOURCE}/${MAIN}")
if(NOT IS_DIRECTORY "${folder}")
  set(folder "${WORK}/empty-main-content")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
endif()
if(GENERATORS)
  set(staged "${WORK}/staged-main-content")
  file(REMOVE_RECURSE "${staged}")
  file(MAKE_DIRECTORY "${staged}")
  file(COPY "${folder}/" DESTINATION "${staged}")
  set(folder "${staged}")
  foreach(generator IN LISTS GENERATORS)
    execute_process(COMMAND "${generator}" "${folder}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${generator} failed for ${folder}")
    endif()
  endforeach()
endif()
get_filename_component(archive_dir "${OUTPUT}/${MAIN}" DIRECTORY)
file(MAKE_DIRECTORY "${archive_dir}")
execute_process(COMMAND "${PACKER}" "${folder}" "${OUTPUT}/${MAIN}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vykz-pack failed for ${folder}")
endif()
