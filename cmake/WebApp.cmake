# The browser application: Vite builds web/app into build/web_app, and its
# files become the modern asset table as generated constant arrays, compiled
# into the pages room (web/pages/asset_files.h) and handed to the server, so a
# change of the application rebuilds no part of the server room.

# Its layout document comes from the encoder page's placements and the
# application's layout table, written by a program of this build (it links
# only the page's library, not the web libraries the document goes into).
add_executable(app_layout_json ${CMAKE_SOURCE_DIR}/tools/app_layout_json.cpp
               ${CMAKE_SOURCE_DIR}/web/pages/app_layout.cpp ${CMAKE_SOURCE_DIR}/web/pages/app_layout_table.cpp)
target_link_libraries(app_layout_json PRIVATE kovalink_params)
target_include_directories(app_layout_json PRIVATE ${CMAKE_BINARY_DIR}/include_roots/web_pages)
set_target_properties(app_layout_json PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(KOVALINK_WEB_LAYOUT ${CMAKE_BINARY_DIR}/generated/web/layout.json)
kovalink_generate(
  OUTPUT ${KOVALINK_WEB_LAYOUT}
  COMMAND app_layout_json ${KOVALINK_WEB_LAYOUT}
  DEPENDS app_layout_json
  COMMENT "Writing the web application's layout document")

find_program(KOVALINK_NODE node REQUIRED)
find_program(KOVALINK_NPM npm REQUIRED)
set(KOVALINK_WEB_APP ${CMAKE_SOURCE_DIR}/web/app)
set(KOVALINK_WEB_DIST ${CMAKE_BINARY_DIR}/web_app)
set(KOVALINK_WEB_TABLE ${CMAKE_BINARY_DIR}/generated/web/modern_asset_table.cpp)
file(GLOB_RECURSE KOVALINK_WEB_APP_SOURCES CONFIGURE_DEPENDS
  ${KOVALINK_WEB_APP}/src/* ${KOVALINK_WEB_APP}/styles/* ${KOVALINK_WEB_APP}/static/* ${KOVALINK_WEB_APP}/tools/*)
kovalink_generate(
  OUTPUT ${KOVALINK_WEB_TABLE}
  COMMAND bash ${KOVALINK_WEB_APP}/tools/build.sh ${KOVALINK_WEB_DIST} ${KOVALINK_WEB_TABLE} ${KOVALINK_WEB_LAYOUT}
  DEPENDS ${KOVALINK_WEB_APP_SOURCES} ${KOVALINK_WEB_LAYOUT} ${KOVALINK_WEB_APP}/package.json ${KOVALINK_WEB_APP}/package-lock.json
          ${KOVALINK_WEB_APP}/vite.config.js ${CMAKE_SOURCE_DIR}/web/embed_table.mjs
          ${CMAKE_SOURCE_DIR}/web/legacy/vocabulary.js ${CMAKE_SOURCE_DIR}/web/legacy/record_codec.js
          ${CMAKE_SOURCE_DIR}/web/legacy/field_checks.js ${CMAKE_SOURCE_DIR}/web/legacy/row_destinations.js
  COMMENT "Building the web application and its asset table")
target_sources(kovalink_web_pages PRIVATE ${KOVALINK_WEB_TABLE})
