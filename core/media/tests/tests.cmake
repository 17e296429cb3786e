# Media tests run against their own PulseAudio (one per test program, started
# on first use) and, for the clipboard, their own X server.
# The X server fixture and the misbehaving clipboard owners speak Xlib.
target_link_libraries(media_tests PRIVATE test_support PkgConfig::XLIBS)

# Start and stop under load, with AddressSanitizer on the audio code only:
# instrumented copies of its sources come first and take the place of the
# library's own objects at link time.
add_executable(media_asan_tests
  ${CMAKE_CURRENT_LIST_DIR}/asan/cycles_test.cpp
  ${PROJECT_SOURCE_DIR}/core/media/audio.cpp
  ${PROJECT_SOURCE_DIR}/core/platform/ses.cpp
  ${PROJECT_SOURCE_DIR}/core/native/audio.cpp)
target_compile_options(media_asan_tests PRIVATE -fsanitize=address -fno-omit-frame-pointer)
target_link_options(media_asan_tests PRIVATE -fsanitize=address)
target_link_libraries(media_asan_tests PRIVATE media test_support PkgConfig::MEDIA GTest::gtest_main)
add_test(NAME media_asan_start_stop COMMAND media_asan_tests)
set_tests_properties(media_asan_start_stop PROPERTIES LABELS media TIMEOUT 300
                     ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1")

# The receiving process of the end-to-end audio test.
add_executable(ses_ucu ${CMAKE_CURRENT_LIST_DIR}/ses_ucu.cpp)
target_link_libraries(ses_ucu PRIVATE media)
add_dependencies(media_tests ses_ucu)
target_compile_definitions(media_tests PRIVATE ZX_SES_UCU="$<TARGET_FILE:ses_ucu>")
