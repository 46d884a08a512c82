quorvane_fuzz(fuzz_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text.cpp LIBS source)
