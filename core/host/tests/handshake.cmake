# The raw viewer as a second process for the host tests.
add_executable(raw_viewer_peer ${CMAKE_CURRENT_LIST_DIR}/raw_viewer_peer.cpp)
target_link_libraries(raw_viewer_peer PRIVATE host PkgConfig::SODIUM)
add_dependencies(host_tests raw_viewer_peer)
target_compile_definitions(host_tests PRIVATE ZX_RAW_VIEWER_PEER="$<TARGET_FILE:raw_viewer_peer>")
