# The real host as a program of its own, and the stand-in server program, for
# the viewer's tests against them (by ID inside a fresh network namespace).
add_executable(viewer_real_host ${CMAKE_CURRENT_LIST_DIR}/real_host_peer.cpp)
target_link_libraries(viewer_real_host PRIVATE host viewer)
add_dependencies(viewer_tests viewer_real_host zeltrix-sunucu)
target_compile_definitions(viewer_tests PRIVATE
  ZX_REAL_HOST="$<TARGET_FILE:viewer_real_host>"
  ZX_SUNUCU="$<TARGET_FILE:zeltrix-sunucu>"
  ZX_NETNS_SH="${CMAKE_SOURCE_DIR}/core/rendezvous/tests/netns/netns.sh")
