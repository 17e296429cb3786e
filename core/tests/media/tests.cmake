# Media tests run against their own PulseAudio (one per test program, started
# on first use) and, for the clipboard, their own X server.
target_sources(media_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/yardimci.cpp)
