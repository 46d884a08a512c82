quorvane_fuzz(fuzz_buildinfo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/buildinfo.cpp LIBS wow)
