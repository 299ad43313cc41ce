# The host's artwork and the files placed beside the programs: the icons are
# drawn at build time for VLN-Host's resource script (ui/host_resources.rc),
# and the NanumSquare fonts with their licence and notice go to assets/fonts
# beside each program and beside the window tests, with the icon file that
# windows fall back to.
if(NOT VLN_WINDOWS)
  return()
endif()

set(vln_ui_resources ${CMAKE_BINARY_DIR}/ui/resources)
set(vln_ui_assets_script ${CMAKE_CURRENT_SOURCE_DIR}/host_assets.sh)
set(vln_ui_icons ${vln_ui_resources}/vln-host.ico ${vln_ui_resources}/vln-header.ico)
add_custom_command(OUTPUT ${vln_ui_icons}
                   COMMAND bash ${vln_ui_assets_script} icons ${vln_ui_resources}
                   DEPENDS ${vln_ui_assets_script}
                   COMMENT "Drawing the host icons" VERBATIM)

set(vln_ui_notice ${CMAKE_SOURCE_DIR}/assets/fonts/FONT_NOTICE.txt)
set(vln_ui_placed "")
foreach(dir ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/bin-local ${CMAKE_CURRENT_BINARY_DIR})
  set(files "")
  foreach(name NanumSquareR.ttf NanumSquareB.ttf NanumSquareEB.ttf OFL.txt FONT_NOTICE.txt)
    list(APPEND files ${dir}/assets/fonts/${name})
  endforeach()
  add_custom_command(OUTPUT ${files} ${dir}/assets/qorappicon.ico
                     COMMAND bash ${vln_ui_assets_script} fonts ${dir} ${vln_ui_notice}
                     COMMAND ${CMAKE_COMMAND} -E copy ${vln_ui_resources}/vln-host.ico ${dir}/assets/qorappicon.ico
                     DEPENDS ${vln_ui_assets_script} ${vln_ui_notice} ${vln_ui_resources}/vln-host.ico
                     COMMENT "Placing the fonts in ${dir}/assets" VERBATIM)
  list(APPEND vln_ui_placed ${files} ${dir}/assets/qorappicon.ico)
endforeach()
add_custom_target(vln_host_assets ALL DEPENDS ${vln_ui_icons} ${vln_ui_placed})

# VLN-Host is defined in host/; its resource script is added here and finds
# the drawn files through windres' search path.
set(vln_ui_host_rc ${CMAKE_CURRENT_SOURCE_DIR}/host_resources.rc)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/host_resources.rc DIRECTORY ${CMAKE_SOURCE_DIR}/host
                            PROPERTIES INCLUDE_DIRECTORIES "${vln_ui_resources};${CMAKE_CURRENT_SOURCE_DIR}"
                            OBJECT_DEPENDS "${vln_ui_icons};${CMAKE_CURRENT_SOURCE_DIR}/vln-host.manifest")
foreach(target VLN-Host VLN-Host-local)
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${vln_ui_host_rc})
    add_dependencies(${target} vln_host_assets)
  endif()
endforeach()
if(TARGET ui_win_tests)
  add_dependencies(ui_win_tests vln_host_assets)
  foreach(target VLN-Host VLN-Host-local)
    if(TARGET ${target})
      add_dependencies(ui_win_tests ${target})
    endif()
  endforeach()
endif()
