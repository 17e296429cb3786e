# The organisation tests start the stand-in program themselves; the sign-in
# limit tests run it in-process, to move its clock.
add_dependencies(org_tests zeltrix-sunucu)
target_compile_definitions(org_tests PRIVATE ZX_SUNUCU="$<TARGET_FILE:zeltrix-sunucu>")
target_link_libraries(org_tests PRIVATE test_support sunucu)
