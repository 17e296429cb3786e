# Keychain tests need a Secret Service: each run gets a private D-Bus session
# with a fresh gnome-keyring (keyring_session.sh), so they live in their own
# program rather than in stores_tests.
add_executable(stores_keychain_tests ${CMAKE_CURRENT_LIST_DIR}/keychain/anahtarlik_test.cpp)
target_link_libraries(stores_keychain_tests PRIVATE stores test_support GTest::gtest_main)
add_test(NAME stores_keychain
  COMMAND dbus-run-session -- bash ${CMAKE_CURRENT_LIST_DIR}/keychain/keyring_session.sh
          $<TARGET_FILE:stores_keychain_tests> --gtest_filter=-LockedKeyring.*)
# The locked-keyring case locks its keyring for good: a session of its own.
add_test(NAME stores_keychain_locked
  COMMAND dbus-run-session -- bash ${CMAKE_CURRENT_LIST_DIR}/keychain/keyring_session.sh
          $<TARGET_FILE:stores_keychain_tests> --gtest_filter=LockedKeyring.*)
set_tests_properties(stores_keychain stores_keychain_locked PROPERTIES LABELS stores TIMEOUT 180)

# A second process that calls the keychain where no session bus exists.
add_executable(keychain_probe ${CMAKE_CURRENT_LIST_DIR}/keychain/probe.cpp)
target_link_libraries(keychain_probe PRIVATE stores)
add_dependencies(stores_tests keychain_probe)
target_link_libraries(stores_tests PRIVATE test_support)
target_compile_definitions(stores_tests PRIVATE ZX_KEYCHAIN_PROBE="$<TARGET_FILE:keychain_probe>")

# A second process for the store tests: folder resolution with a controlled
# environment and account database, and concurrent writers and readers.
add_executable(config_store_helper ${CMAKE_CURRENT_LIST_DIR}/helpers/config_store_helper.cpp)
target_link_libraries(config_store_helper PRIVATE stores)
add_dependencies(stores_tests config_store_helper)
target_compile_definitions(stores_tests PRIVATE
  ZELTRIX_CONFIG_STORE_HELPER="$<TARGET_FILE:config_store_helper>")

