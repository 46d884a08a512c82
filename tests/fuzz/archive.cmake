quorvane_fuzz(fuzz_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive.cpp LIBS archive)
