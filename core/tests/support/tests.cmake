# Helpers that tests of several areas share: the loss/delay/cut UDP proxy.
add_library(test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/udp_proxy.cpp)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC Threads::Threads)
