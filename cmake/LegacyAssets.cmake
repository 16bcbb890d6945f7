# The legacy pages' files (web/legacy: the scripts and the committed skin
# pictures, icon and About pages) become the legacy asset table as
# generated constant arrays.
set(KOVALINK_LEGACY_DIR ${CMAKE_SOURCE_DIR}/web/legacy)
set(KOVALINK_LEGACY_TABLE ${CMAKE_BINARY_DIR}/generated/web/legacy_asset_table.cpp)
file(GLOB KOVALINK_LEGACY_SOURCES CONFIGURE_DEPENDS ${KOVALINK_LEGACY_DIR}/*.js ${KOVALINK_LEGACY_DIR}/*.mjs
     ${KOVALINK_LEGACY_DIR}/files/*)
add_custom_command(
  OUTPUT ${KOVALINK_LEGACY_TABLE}
  COMMAND ${KOVALINK_NODE} ${KOVALINK_LEGACY_DIR}/embed.mjs ${KOVALINK_LEGACY_TABLE}
  DEPENDS ${KOVALINK_LEGACY_SOURCES} ${CMAKE_SOURCE_DIR}/web/embed_table.mjs
  COMMENT "Embedding the legacy pages' files"
  VERBATIM)
target_sources(kovalink_web PRIVATE ${KOVALINK_LEGACY_TABLE})
