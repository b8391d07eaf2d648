# Tests of the keyed-file manager's lower half: file layer, records, index
# nodes, search, insertion, deletion, damaged files. Included from
# CMakeLists.txt beside this file.
add_subdirectory(fuzz)

add_library(keyfile_tree_check STATIC tree_check.cpp)
target_include_directories(keyfile_tree_check PUBLIC ${PROJECT_SOURCE_DIR})

add_executable(keyfile_lower_tests
  damaged_files_test.cpp
  data_records_test.cpp
  fault_injection_test.cpp
  file_layer_test.cpp
  tree_bytes_test.cpp
  tree_property_test.cpp
  tree_search_test.cpp
)
target_link_libraries(keyfile_lower_tests PRIVATE keyfile keyfile_test_support keyfile_tree_check
                      keyfile_damage GTest::gtest_main)
gtest_discover_tests(keyfile_lower_tests)
