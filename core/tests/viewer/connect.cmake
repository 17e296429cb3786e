# The scripted host the viewer tests talk to, and the stand-in server of the
# route by ID.
target_sources(viewer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_host.cpp)
target_link_libraries(viewer_tests PRIVATE sunucu)
