quorvane_fuzz(fuzz_mcp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mcp.cpp LIBS mcp)
