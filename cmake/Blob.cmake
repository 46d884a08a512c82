# quorvane_blob(<target> <symbol> <file>): builds the bytes of <file> into <target> as the read-only
# arrays <symbol>[] .. <symbol>_end[] (declared extern "C" where used). The assembler includes the
# file directly, so large files cost no compile time; the object is rebuilt when the file changes.
function(quorvane_blob target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S)
  file(CONFIGURE OUTPUT ${asm} CONTENT "\t.section .rodata
\t.global @symbol@
\t.hidden @symbol@
\t.type @symbol@, @object
\t.balign 16
@symbol@:
\t.incbin \"@file@\"
\t.global @symbol@_end
\t.hidden @symbol@_end
@symbol@_end:
\t.section .note.GNU-stack,\"\",@progbits
" @ONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()
