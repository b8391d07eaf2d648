# Keyed-file manager: find_key and add_key costs (Google Benchmark). Included
# from CMakeLists.txt beside this file.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(keyfile_bench keyfile_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/keyfile_faults.cpp)
  target_include_directories(keyfile_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(keyfile_bench PRIVATE keyfile benchmark::benchmark)
endif()
