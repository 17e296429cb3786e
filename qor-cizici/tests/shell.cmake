# The shell's tests (label shell): tables of its rules, the renderer and the
# toolkit layer in-process, the demo as real processes on a private Xvfb.
pkg_check_modules(SHELL_TEST_X REQUIRED IMPORTED_TARGET x11 xext xdamage zlib stb)
add_library(shell_test_support STATIC tests/destek.cpp tests/png_sakla.cpp)
target_link_libraries(shell_test_support PUBLIC qor_cizici PkgConfig::SHELL_TEST_X test_support)
target_compile_definitions(shell_test_support PUBLIC QOR_CIZICI_ORNEK="$<TARGET_FILE:qor-cizici-ornek>")

zeltrix_test(shell_tests shell
  tests/secim_test.cpp tests/yazilim_test.cpp tests/raster_test.cpp tests/arayuz_test.cpp tests/surec_test.cpp tests/pencere_test.cpp
  tests/tus_test.cpp tests/degisen_test.cpp)
target_link_libraries(shell_tests PRIVATE qor_cizici_sahneler shell_test_support test_support native
  PkgConfig::HARFBUZZ PkgConfig::FREETYPE)
add_dependencies(shell_tests qor-cizici-ornek)
