# The legacy pages' files (web/legacy: the scripts and the committed skin
# pictures, icon and About pages) become the legacy asset table as
# generated constant arrays, compiled into the pages room as the
# application's is.
set(KOVALINK_LEGACY_DIR ${CMAKE_SOURCE_DIR}/web/legacy)
set(KOVALINK_LEGACY_TABLE ${CMAKE_BINARY_DIR}/generated/web/legacy_asset_table.cpp)
file(GLOB KOVALINK_LEGACY_SOURCES CONFIGURE_DEPENDS ${KOVALINK_LEGACY_DIR}/*.js ${KOVALINK_LEGACY_DIR}/*.mjs
     ${KOVALINK_LEGACY_DIR}/files/*)
kovalink_generate(
  OUTPUT ${KOVALINK_LEGACY_TABLE}
  COMMAND ${KOVALINK_NODE} ${KOVALINK_LEGACY_DIR}/embed.mjs ${KOVALINK_LEGACY_TABLE}
  DEPENDS ${KOVALINK_LEGACY_SOURCES} ${CMAKE_SOURCE_DIR}/web/embed_table.mjs
  COMMENT "Embedding the legacy pages' files")
target_sources(kovalink_web_pages PRIVATE ${KOVALINK_LEGACY_TABLE})

# The legacy pages' script and style pieces (web/legacy/pieces), which the
# page writers fetch by name.
set(KOVALINK_LEGACY_PIECES ${CMAKE_BINARY_DIR}/generated/web/legacy_piece_table.cpp)
file(GLOB KOVALINK_LEGACY_PIECE_SOURCES CONFIGURE_DEPENDS ${KOVALINK_LEGACY_DIR}/pieces/*)
kovalink_generate(
  OUTPUT ${KOVALINK_LEGACY_PIECES}
  COMMAND ${KOVALINK_NODE} ${KOVALINK_LEGACY_DIR}/pieces/embed.mjs ${KOVALINK_LEGACY_PIECES}
  DEPENDS ${KOVALINK_LEGACY_PIECE_SOURCES} ${CMAKE_SOURCE_DIR}/web/embed_table.mjs
  COMMENT "Embedding the legacy pages' script and style pieces")
target_sources(kovalink_web_pages PRIVATE ${KOVALINK_LEGACY_PIECES})
