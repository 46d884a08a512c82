quorvane_fuzz(fuzz_toc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/toc.cpp LIBS wow)
