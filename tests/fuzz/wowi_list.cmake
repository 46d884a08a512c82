quorvane_fuzz(fuzz_wowi_list SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wowi_list.cpp LIBS source_wowi)
