# The session tests stream and inject on a private Xvfb; its fixture speaks
# Xlib, and so do the tests that read the keys back from the server. The
# command task's audio test runs against a private PulseAudio.
target_link_libraries(host_tests PRIVATE test_support PkgConfig::XLIBS PkgConfig::OPENH264)
