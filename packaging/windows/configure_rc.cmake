# Writes the resource script once the icon exists, since the icon group
# records the size of the image in bytes.
#   cmake -DIN=tembro.rc.in -DOUT=tembro.rc -DICON_PNG=icon.png -DMANIFEST=tembro.manifest -P configure_rc.cmake
foreach(var IN ITEMS IN OUT ICON_PNG MANIFEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "configure_rc.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${ICON_PNG}")
  message(FATAL_ERROR "configure_rc.cmake: the icon ${ICON_PNG} does not exist")
endif()
file(SIZE "${ICON_PNG}" TEMBRO_ICON_PNG_SIZE)
if(TEMBRO_ICON_PNG_SIZE EQUAL 0)
  message(FATAL_ERROR "configure_rc.cmake: the icon ${ICON_PNG} is empty")
endif()
set(TEMBRO_ICON_PNG "${ICON_PNG}")
set(TEMBRO_MANIFEST "${MANIFEST}")
configure_file("${IN}" "${OUT}" @ONLY)
