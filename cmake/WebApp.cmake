# The browser application: Vite builds web/app into build/web_app, and its
# files become the modern asset table as generated constant arrays.
find_program(KOVALINK_NODE node REQUIRED)
find_program(KOVALINK_NPM npm REQUIRED)
set(KOVALINK_WEB_APP ${CMAKE_SOURCE_DIR}/web/app)
set(KOVALINK_WEB_DIST ${CMAKE_BINARY_DIR}/web_app)
set(KOVALINK_WEB_TABLE ${CMAKE_BINARY_DIR}/generated/web/modern_asset_table.cpp)
file(GLOB_RECURSE KOVALINK_WEB_APP_SOURCES CONFIGURE_DEPENDS
  ${KOVALINK_WEB_APP}/src/* ${KOVALINK_WEB_APP}/styles/* ${KOVALINK_WEB_APP}/static/* ${KOVALINK_WEB_APP}/tools/*)
add_custom_command(
  OUTPUT ${KOVALINK_WEB_TABLE}
  COMMAND bash ${KOVALINK_WEB_APP}/tools/build.sh ${KOVALINK_WEB_DIST} ${KOVALINK_WEB_TABLE}
  DEPENDS ${KOVALINK_WEB_APP_SOURCES} ${KOVALINK_WEB_APP}/package.json ${KOVALINK_WEB_APP}/package-lock.json
          ${KOVALINK_WEB_APP}/vite.config.js ${CMAKE_SOURCE_DIR}/web/embed_table.mjs
          ${CMAKE_SOURCE_DIR}/web/legacy/vocabulary.js ${CMAKE_SOURCE_DIR}/web/legacy/record_codec.js
  COMMENT "Building the web application and its asset table"
  VERBATIM)
target_sources(kovalink_web PRIVATE ${KOVALINK_WEB_TABLE})
