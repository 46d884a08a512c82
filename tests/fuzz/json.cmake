quorvane_fuzz(fuzz_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json.cpp LIBS config source)
