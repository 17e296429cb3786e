# The platform tests drive a private Xvfb; the fixture and the tests that draw
# on it or watch its events use Xlib directly.
target_sources(platform_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/xvfb.cpp)
target_link_libraries(platform_tests PRIVATE PkgConfig::XLIBS PkgConfig::OPENH264)
