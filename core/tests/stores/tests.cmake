include(${CMAKE_CURRENT_LIST_DIR}/cihaz.cmake)
