# The session tests stream and inject on a private Xvfb; its fixture speaks
# Xlib, and so do the tests that read the keys back from the server. Another
# cmake file of this folder may have added the fixture already.
get_target_property(host_test_sources host_tests SOURCES)
get_filename_component(host_xvfb ${CMAKE_CURRENT_LIST_DIR}/../platform/xvfb.cpp REALPATH)
set(host_has_xvfb FALSE)
foreach(src ${host_test_sources})
  get_filename_component(src_real ${src} REALPATH)
  if(src_real STREQUAL host_xvfb)
    set(host_has_xvfb TRUE)
  endif()
endforeach()
if(NOT host_has_xvfb)
  target_sources(host_tests PRIVATE ${host_xvfb})
endif()
target_link_libraries(host_tests PRIVATE PkgConfig::XLIBS PkgConfig::OPENH264)

# The command task's audio test runs against the media tests' private PulseAudio.
target_sources(host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../media/yardimci.cpp)
