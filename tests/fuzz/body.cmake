quorvane_fuzz(fuzz_body SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/body.cpp LIBS server)
