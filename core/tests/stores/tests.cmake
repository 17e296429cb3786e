# A second process for the store tests: folder resolution with a controlled
# environment and account database, and concurrent writers and readers.
add_executable(config_store_helper ${CMAKE_CURRENT_LIST_DIR}/helpers/config_store_helper.cpp)
target_link_libraries(config_store_helper PRIVATE core)
add_dependencies(stores_tests config_store_helper)
target_compile_definitions(stores_tests PRIVATE
  ZELTRIX_CONFIG_STORE_HELPER="$<TARGET_FILE:config_store_helper>")
include(${CMAKE_CURRENT_LIST_DIR}/cihaz.cmake)
