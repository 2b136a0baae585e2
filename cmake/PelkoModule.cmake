# pelko_add_module(NAME SOURCES... LINK libs...): builds the effect module for
# the platform. Linux: NAME.so exporting only the two entry points, with the
# property list written beside it as NAME.pipl.
function(pelko_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} pelko_flags)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".aex")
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
  set(_pipl ${CMAKE_CURRENT_BINARY_DIR}/${name}.pipl)
  add_custom_command(OUTPUT ${_pipl}
    COMMAND pelko_pipl ${_pipl}
    DEPENDS pelko_pipl
    COMMENT "Writing ${name}.pipl")
  add_custom_target(${name}_pipl ALL DEPENDS ${_pipl})
  add_dependencies(${name} ${name}_pipl)
endfunction()
