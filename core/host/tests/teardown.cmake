# The teardown test runs a real viewer beside the host in its own process.
target_link_libraries(host_tests PRIVATE viewer)
