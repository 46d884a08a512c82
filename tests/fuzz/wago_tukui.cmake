quorvane_fuzz(fuzz_wago_tukui SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wago_tukui.cpp LIBS source_wago source_tukui)
