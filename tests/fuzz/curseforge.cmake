quorvane_fuzz(fuzz_curseforge SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/curseforge.cpp LIBS source_curseforge)
