# pelko_add_module(NAME SOURCES... LINK libs...): builds the effect module for
# the platform, exporting only the two entry points.
#   Linux: NAME.so, with the property list written beside it as NAME.pipl.
#   Windows: NAME.aex (its export table names it so), the property list
#   inside as resource PiPL 16000, the C++ runtime linked in: it imports
#   system DLLs only. NAME.pipl is still written, for comparison.
# PELKO_PIPL_TOOL is the property list writer (a target or a program path).
function(pelko_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  set(_pipl ${CMAKE_CURRENT_BINARY_DIR}/${name}.pipl)
  add_custom_command(OUTPUT ${_pipl}
    COMMAND ${PELKO_PIPL_TOOL} ${_pipl}
    DEPENDS ${PELKO_PIPL_TOOL}
    COMMENT "Writing ${name}.pipl")
  add_custom_target(${name}_pipl ALL DEPENDS ${_pipl})

  set(_extra)
  if(WIN32)
    set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_pipl.rc)
    file(WRITE ${_rc} "16000 PiPL \"${_pipl}\"\n")
    set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${_pipl})
    list(APPEND _extra ${_rc})
  endif()

  add_library(${name} MODULE ${ARG_SOURCES} ${_extra})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} pelko_flags)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  add_dependencies(${name} ${name}_pipl)
  if(WIN32)
    # Only what carries dllexport (the two entry points) is exported; the
    # static runtime's own symbols stay inside.
    set_target_properties(${name} PROPERTIES SUFFIX ".aex")
    target_link_options(${name} PRIVATE -static -Wl,--exclude-all-symbols)
  else()
    set(_map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(WRITE ${_map} "{\n  global:\n    PluginDataEntryFunction2;\n    EffectMain;\n  local:\n    *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${_map})
    # Every symbol resolved at link time; clang's sanitizer runtimes live in
    # the executable that loads the module, so fuzz builds leave them open.
    if(NOT PELKO_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${_map})
  endif()
endfunction()
