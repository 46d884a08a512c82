quorvane_fuzz(fuzz_github_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/github_json.cpp LIBS source_github)
