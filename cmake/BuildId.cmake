# Writes OUTPUT (a header defining PELKO_BUILD_ID) from the contents of the
# shipping code and the host API declarations, so that the effect module and
# pelko-crt built from the same sources carry the same id and any change to
# them gives a new one. Run as a script on every build; the header is only
# rewritten when the id changes, so nothing recompiles needlessly.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P BuildId.cmake
file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/plugin/*.h ${SOURCE_DIR}/plugin/*.cpp ${SOURCE_DIR}/hostapi/*.h)
list(SORT _files)
set(_all "${VERSION}\n")
foreach(_f IN LISTS _files)
  file(SHA256 ${SOURCE_DIR}/${_f} _h)
  string(APPEND _all "${_f} ${_h}\n")
endforeach()
string(SHA256 _id "${_all}")
string(SUBSTRING "${_id}" 0 16 _id)
set(_text "// Written by cmake/BuildId.cmake.\n#pragma once\n#define PELKO_BUILD_ID \"${_id}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${_text}")
