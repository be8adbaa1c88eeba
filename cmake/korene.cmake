# Trust anchors: generated data, checked by count and checksum.
# Regenerate with tools/korene-gen/generate.py and copy the two values it prints here.
set(VELMOR_KORENE_POCET 140)
set(VELMOR_KORENE_SHA256 "8ffb05e2d6dbb360fe2d035cbff9f1753a13452c1372a4a10820e75bdb8a0f45")

set(_korene_inc ${CMAKE_SOURCE_DIR}/src/tls/korene_data.inc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_korene_inc})
file(SHA256 ${_korene_inc} _korene_subor)
set(_korene_ocakavane "${VELMOR_KORENE_POCET};${VELMOR_KORENE_SHA256};${_korene_subor}")
# The DER bytes can only be hashed by compiled code; check once per change of the file or the values.
if(NOT VELMOR_KORENE_OVERENE STREQUAL _korene_ocakavane)
  try_run(_korene_beh _korene_preklad
    SOURCES ${CMAKE_SOURCE_DIR}/tools/korene-gen/over.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}/src"
    LINK_LIBRARIES OpenSSL::Crypto
    CXX_STANDARD 17
    COMPILE_OUTPUT_VARIABLE _korene_log
    RUN_OUTPUT_VARIABLE _korene_vystup)
  if(NOT _korene_preklad OR NOT _korene_beh EQUAL 0)
    message(FATAL_ERROR "Trust anchors: cannot check ${_korene_inc}:\n${_korene_log}")
  endif()
  if(NOT _korene_vystup STREQUAL "${VELMOR_KORENE_POCET};${VELMOR_KORENE_SHA256}")
    message(FATAL_ERROR "Trust anchors: ${_korene_inc} holds count;sha256 ${_korene_vystup}, "
      "expected ${VELMOR_KORENE_POCET};${VELMOR_KORENE_SHA256}")
  endif()
  set(VELMOR_KORENE_OVERENE "${_korene_ocakavane}" CACHE INTERNAL "Checked trust-anchor data")
  message(STATUS "Trust anchors: ${VELMOR_KORENE_POCET}, checksum verified")
endif()
