# qv_embed(<target> <symbol> <file>): compiles the bytes of <file> into
# <target>, so that data the program needs (its logo, its manual) is part of
# the program and never a file read at run time. The bytes are reached as
# qv::embedded::<symbol>() -> std::string_view, declared in
# src/core/app/embedded_resources.h.
set(QV_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/QvEmbedFile.cmake")

function(qv_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${QV_EMBED_SCRIPT}
    DEPENDS "${file}" "${QV_EMBED_SCRIPT}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
