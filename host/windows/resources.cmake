# lumvane_windows_resources(target): the executable's icon, manifest and version block.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(lumvane_windows_resources target)
  set(windows_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  set(icon_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_icon")
  add_custom_command(OUTPUT "${icon_dir}/lumvane.ico"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${icon_dir}"
    COMMAND Python3::Interpreter "${windows_dir}/make_icon.py" "${icon_dir}/lumvane.ico"
    DEPENDS "${windows_dir}/make_icon.py"
    COMMENT "Generating the application icon")
  target_sources(${target} PRIVATE "${windows_dir}/lumvane.rc" "${icon_dir}/lumvane.ico")
  set_source_files_properties("${windows_dir}/lumvane.rc" PROPERTIES
    OBJECT_DEPENDS "${icon_dir}/lumvane.ico;${windows_dir}/lumvane.manifest"
    INCLUDE_DIRECTORIES "${icon_dir};${windows_dir}")
endfunction()
