quorvane_fuzz(fuzz_github_csv SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/github_csv.cpp LIBS source_github)
