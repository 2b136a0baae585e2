# Proves the static_asserts in hostapi/ guard the layout where no facts file
# is at hand: a copy of the headers with one member shifted in each of a few
# records the host reads must fail to compile, naming the record.
# Usage: cmake -DCXX=<compiler> -DHOSTAPI=<dir> -DWORK=<dir> -P pins_catch_moves.cmake

# record, header, the record's first member (unique in its header), before
# which a stray member is slipped in
set(_cases
  "PF_InData|AE_Effect.h|    PF_InteractCallbacks inter"
  "PF_SmartRenderExtra|AE_Effect.h|    PF_SmartRenderInput *input"
  "_PF_UtilCallbacks|AE_EffectCB.h|    A_UnusedFunc begin_sampling"
  "AEGP_LayerSuite9|AE_GeneralPlug.h|    A_UnusedFunc AEGP_GetCompNumLayers")

set(_failed 0)
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _record)
  list(GET _parts 1 _header)
  list(GET _parts 2 _anchor)
  set(_dir ${WORK}/${_record})
  file(REMOVE_RECURSE ${_dir})
  file(COPY ${HOSTAPI}/ DESTINATION ${_dir})
  file(READ ${_dir}/${_header} _text)
  string(FIND "${_text}" "${_anchor}" _at)
  if(_at EQUAL -1)
    message(SEND_ERROR "${_record}: anchor line not found in ${_header}")
    math(EXPR _failed "${_failed} + 1")
    continue()
  endif()
  string(REPLACE "${_anchor}" "int pelko_stray;\n    ${_anchor}" _text "${_text}")
  file(WRITE ${_dir}/${_header} "${_text}")
  file(WRITE ${_dir}/probe.cpp "#include \"AE_EffectCB.h\"\n#include \"AE_EffectSuites.h\"\n#include \"AE_GeneralPlug.h\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${_dir}/probe.cpp
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  if(_rc EQUAL 0)
    message(SEND_ERROR "${_record}: a shifted member still compiles")
    math(EXPR _failed "${_failed} + 1")
  elseif(NOT _err MATCHES "${_record}")
    message(SEND_ERROR "${_record}: the compile failed without naming the record:\n${_err}")
    math(EXPR _failed "${_failed} + 1")
  else()
    message(STATUS "${_record}: a shifted member fails to compile")
  endif()
endforeach()
if(_failed GREATER 0)
  message(FATAL_ERROR "${_failed} shifted record(s) not caught")
endif()
