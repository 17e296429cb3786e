# The flood tests attack a real host process: the host driver of the
# end-to-end tests.
add_dependencies(host_tests host_driver)
target_compile_definitions(host_tests PRIVATE HOST_DRIVER="$<TARGET_FILE:host_driver>")
