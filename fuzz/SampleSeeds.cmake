# Lays out what the sample loaders' fuzz targets start from (cmake -P):
# GENERATOR (the content's sample generator) writes its samples into
# CONTENT; the ".vyks" files are copied into META_SEEDS and the first 4 kB of
# each ".vykr" file into DATA_SEEDS (after a first byte that picks, from the
# target's list, the encoding its metadata gives), named after their path.

file(REMOVE_RECURSE "${CONTENT}" "${META_SEEDS}" "${DATA_SEEDS}")
file(MAKE_DIRECTORY "${CONTENT}" "${META_SEEDS}" "${DATA_SEEDS}")
execute_process(COMMAND "${GENERATOR}" "${CONTENT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed for ${CONTENT}")
endif()
file(GLOB_RECURSE metadata RELATIVE "${CONTENT}/samples" "${CONTENT}/samples/*.vyks")
foreach(file IN LISTS metadata)
  string(REPLACE "/" "_" name "${file}")
  configure_file("${CONTENT}/samples/${file}" "${META_SEEDS}/${name}" COPYONLY)
endforeach()
file(GLOB_RECURSE frames RELATIVE "${CONTENT}/samples" "${CONTENT}/samples/*.vykr")
# The encodings of fuzz/sample_data.cpp, in its order: tag, bits, channels.
set(encodings "3 32 1" "3 32 2" "3 32 8" "1 24 1" "1 16 2" "1 8 4" "1 16 1")
foreach(file IN LISTS frames)
  string(REPLACE "/" "_" name "${file}")
  string(REGEX REPLACE "vykr$" "vyks" meta "${file}")
  file(READ "${CONTENT}/samples/${meta}" json)
  string(JSON tag GET "${json}" f)
  string(JSON bits GET "${json}" d)
  string(JSON channels GET "${json}" c)
  list(FIND encodings "${tag} ${bits} ${channels}" first)
  if(first LESS 0)
    set(first 0)
  endif()
  file(READ "${CONTENT}/samples/${file}" head LIMIT 4096 HEX)
  # One byte (the encoding), then the head, written back from hex.
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "0${first}${head}")
  file(WRITE "${DATA_SEEDS}/${name}" "")
  execute_process(COMMAND printf "${escaped}" OUTPUT_FILE "${DATA_SEEDS}/${name}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot write ${DATA_SEEDS}/${name}")
  endif()
endforeach()
