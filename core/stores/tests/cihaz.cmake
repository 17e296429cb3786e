# The device key, known devices and history tests start this helper as real
# second processes.
add_executable(cihaz_yardimci ${CMAKE_CURRENT_LIST_DIR}/cihaz_yardimci.cpp)
target_link_libraries(cihaz_yardimci PRIVATE stores)
if(TARGET stores_tests)
  add_dependencies(stores_tests cihaz_yardimci)
  target_compile_definitions(stores_tests PRIVATE
    ZELTRIX_CIHAZ_YARDIMCI="$<TARGET_FILE:cihaz_yardimci>")
endif()
