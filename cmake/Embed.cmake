# vorlane_embed(TARGET name NAMESPACE ns BASE dir [BROTLI] FILES f...)
# Compiles the files into a table {path relative to BASE, bytes} reachable as
# ns::embedded_files(). Used for message catalogues, manifests and the page.
function(vorlane_embed)
  cmake_parse_arguments(E "BROTLI" "TARGET;NAMESPACE;BASE" "FILES" ${ARGN})
  set(flags)
  if(E_BROTLI)
    set(flags --brotli)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND vorlane_embed_tool ${out} ${E_NAMESPACE} ${E_BASE} ${flags} ${E_FILES}
    DEPENDS vorlane_embed_tool ${E_FILES}
    COMMENT "Embedding ${E_TARGET}"
    VERBATIM)
  add_library(${E_TARGET} STATIC ${out})
  target_include_directories(${E_TARGET} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
