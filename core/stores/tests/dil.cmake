# The translation tables against the texts of the tree: every text passed to
# translation is in all fourteen tables, with its placeholders, in the layout
# the tables keep (scripts/dil-anahtarlar --check); and the checker itself
# refuses each kind of fault.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME stores_dil_anahtarlar
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/dil-anahtarlar --check)
add_test(NAME stores_dil_anahtarlar_denetimi
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/dil_anahtarlar_test.py)
set_tests_properties(stores_dil_anahtarlar stores_dil_anahtarlar_denetimi PROPERTIES LABELS stores TIMEOUT 300)

# The plural categories the tables' counted texts hold, checked against ICU.
if(TARGET stores_tests)
  target_compile_definitions(stores_tests PRIVATE
    ZELTRIX_COGUL_BICIMLER="${PROJECT_SOURCE_DIR}/core/base/dil/cogul-bicimler.txt")
  target_link_libraries(stores_tests PRIVATE PkgConfig::ICU)
endif()
