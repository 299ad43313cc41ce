# The operator-card grade pictures: ten PNGs drawn at build time with
# ImageMagick (ui/operator_card_pictures.sh) and embedded through
# ui/operator_cards.rc, which a program's resource script includes.
include_guard(GLOBAL)
if(NOT VLN_WINDOWS)
  return()
endif()

find_program(VLN_IMAGEMAGICK_CONVERT convert)
if(NOT VLN_IMAGEMAGICK_CONVERT)
  message(FATAL_ERROR "ImageMagick (convert) draws the operator-card pictures; scripts/bootstrap installs it")
endif()

set(VLN_OPERATOR_CARD_PICTURES_DIR ${CMAKE_CURRENT_BINARY_DIR}/operator-card-pictures CACHE INTERNAL "")
set(pictures "")
foreach(n 01 02 03 04 05 06 07 08 09 10)
  list(APPEND pictures ${VLN_OPERATOR_CARD_PICTURES_DIR}/grade-${n}.png)
endforeach()
set(VLN_OPERATOR_CARD_PICTURES ${pictures} CACHE INTERNAL "")
add_custom_command(OUTPUT ${pictures}
  COMMAND ${CMAKE_COMMAND} -E env CONVERT=${VLN_IMAGEMAGICK_CONVERT}
          bash ${CMAKE_CURRENT_SOURCE_DIR}/operator_card_pictures.sh ${VLN_OPERATOR_CARD_PICTURES_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/operator_card_pictures.sh
  COMMENT "Drawing the operator-card grade pictures"
  VERBATIM)
add_custom_target(vln_operator_card_pictures DEPENDS ${pictures})

# For a program whose resource script (rc_file, optional) includes
# ui/operator_cards.rc: the pictures are drawn first and found by windres.
function(vln_use_operator_card_pictures target)
  target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${VLN_OPERATOR_CARD_PICTURES_DIR}>)
  add_dependencies(${target} vln_operator_card_pictures)
  foreach(rc ${ARGN})
    set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${VLN_OPERATOR_CARD_PICTURES})
  endforeach()
endfunction()

foreach(program VLN-Host VLN-Host-local)
  if(TARGET ${program})
    vln_use_operator_card_pictures(${program})
  endif()
endforeach()
