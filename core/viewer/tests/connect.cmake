# The scripted host the viewer tests talk to, and the stand-in server of the
# route by ID.
target_sources(viewer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_host.cpp)
target_link_libraries(viewer_tests PRIVATE sunucu test_support)

# The same host as a program of its own, for the tests across two processes.
add_executable(viewer_fake_host ${CMAKE_CURRENT_LIST_DIR}/fake_host_main.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_host.cpp)
target_link_libraries(viewer_fake_host PRIVATE viewer GTest::gtest PkgConfig::SODIUM)
add_dependencies(viewer_tests viewer_fake_host)
target_compile_definitions(viewer_tests PRIVATE ZX_FAKE_HOST="$<TARGET_FILE:viewer_fake_host>")
