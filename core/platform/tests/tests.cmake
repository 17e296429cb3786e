# The platform tests drive a private Xvfb; the fixture and the tests that draw
# on it or watch its events use Xlib directly.
target_link_libraries(platform_tests PRIVATE test_support PkgConfig::XLIBS PkgConfig::OPENH264)

# A second process that changes a mode and exits normally.
add_executable(platform_display_helper ${CMAKE_CURRENT_LIST_DIR}/display_helper.cpp)
target_link_libraries(platform_display_helper PRIVATE platform)
add_dependencies(platform_tests platform_display_helper)
target_compile_definitions(platform_tests PRIVATE
  ZELTRIX_DISPLAY_HELPER="$<TARGET_FILE:platform_display_helper>")
