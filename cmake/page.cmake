# The page: built with Vite from web/ and embedded as a table of assets.
set(VELMOR_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets.cpp)
if(VELMOR_EMBED_PAGE)
  file(GLOB_RECURSE VELMOR_WEB_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/public/*)
  set(VELMOR_PAGE_DIST ${CMAKE_BINARY_DIR}/page)
  add_custom_command(
    OUTPUT ${VELMOR_PAGE_DIST}/index.html
    COMMAND npm run --silent build -- --outDir ${VELMOR_PAGE_DIST} --emptyOutDir
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${VELMOR_WEB_SOURCES} ${CMAKE_SOURCE_DIR}/web/vite.config.ts ${CMAKE_SOURCE_DIR}/web/package.json
    COMMENT "Building the page with Vite")
  add_custom_command(
    OUTPUT ${VELMOR_ASSETS_CPP}
    COMMAND ${CMAKE_COMMAND} -DDIR=${VELMOR_PAGE_DIST} -DOUT=${VELMOR_ASSETS_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${VELMOR_PAGE_DIST}/index.html ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding the page")
else()
  # Without the page: an empty table (core-only and development builds).
  set(VELMOR_EMPTY_PAGE ${CMAKE_BINARY_DIR}/empty-page)
  file(MAKE_DIRECTORY ${VELMOR_EMPTY_PAGE})
  execute_process(COMMAND ${CMAKE_COMMAND} -DDIR=${VELMOR_EMPTY_PAGE} -DOUT=${VELMOR_ASSETS_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake)
endif()
add_library(velmor_assets STATIC ${VELMOR_ASSETS_CPP})
target_include_directories(velmor_assets PUBLIC src)
