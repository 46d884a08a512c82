quorvane_fuzz(fuzz_links SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/links.cpp LIBS manager)
