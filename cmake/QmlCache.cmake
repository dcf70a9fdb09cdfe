# QML compiled ahead of time. Every .qml file held by the resources of the FROM targets becomes
# bytecode linked into `target`, with a loader that hands it to the engine by its qrc: path; the
# engine then neither parses nor compiles it at start, nor keeps it in its disk cache. The sources
# stay in the resources, so a file the loader does not know still loads from its text.
# Call after every qt_add_resources of the FROM targets (their .qrc files are read here).
function(lumvane_compile_qml_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FROM")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/qmlcache")
  set(units)
  set(resource_paths)
  foreach(source IN LISTS arg_FROM)
    get_target_property(qrc_files ${source} _qt_generated_qrc_files)
    if(NOT qrc_files)
      continue()
    endif()
    foreach(qrc IN LISTS qrc_files)
      file(STRINGS "${qrc}" lines)
      set(prefix "")
      foreach(line IN LISTS lines)
        if(line MATCHES "<qresource prefix=\"([^\"]*)\"")
          set(prefix "${CMAKE_MATCH_1}")
        elseif(line MATCHES "<file alias=\"([^\"]+\\.qml)\">([^<]+)</file>")
          set(qml_file "${CMAKE_MATCH_2}")
          string(REGEX REPLACE "/+" "/" resource_path "${prefix}/${CMAKE_MATCH_1}")
          string(MAKE_C_IDENTIFIER "${resource_path}" unit_name)
          set(unit "${out_dir}/${unit_name}.cpp")
          add_custom_command(
            OUTPUT "${unit}"
            COMMAND Qt6::qmlcachegen --bare --only-bytecode --resource-path "${resource_path}"
                    -o "${unit}" "${qml_file}"
            DEPENDS "${qml_file}" Qt6::qmlcachegen
            COMMENT "Compiling ${resource_path}"
            VERBATIM)
          list(APPEND units "${unit}")
          list(APPEND resource_paths "${resource_path}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(NOT units)
    message(FATAL_ERROR "No QML file found in the resources of ${arg_FROM}")
  endif()

  # qmlcachegen writes the loader when the output is named *qmlcache_loader.cpp.
  set(list_file "${out_dir}/${target}_qml_files.rsp")
  set(loader "${out_dir}/${target}_qmlcache_loader.cpp")
  list(JOIN resource_paths "\n" list_text)
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "${list_text}\n")
  add_custom_command(
    OUTPUT "${loader}"
    COMMAND Qt6::qmlcachegen --resource-name "qmlcache_${target}" -o "${loader}" "@${list_file}"
    DEPENDS "${list_file}" Qt6::qmlcachegen
    COMMENT "Generating the QML cache loader of ${target}"
    VERBATIM)
  set_source_files_properties(${units} "${loader}" PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE ${units} "${loader}")
  target_link_libraries(${target} PRIVATE Qt6::Qml)
endfunction()
