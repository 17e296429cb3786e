# The rendezvous tests use the stand-in server in-process.
target_link_libraries(rendezvous_tests PRIVATE sunucu)

# The three-process tests: the stand-in program, a host and a viewer, each a
# child of the test, inside a fresh network namespace (netns.sh).
set(rv_netns ${CMAKE_CURRENT_LIST_DIR}/netns)
foreach(peer rv_host_peer rv_viewer_peer)
  add_executable(${peer} ${rv_netns}/${peer}.cpp)
  target_link_libraries(${peer} PRIVATE rendezvous)
endforeach()
add_executable(rendezvous_netns_tests ${rv_netns}/three_process_test.cpp)
target_link_libraries(rendezvous_netns_tests PRIVATE rendezvous test_support GTest::gtest_main)
add_dependencies(rendezvous_netns_tests rv_host_peer rv_viewer_peer zeltrix-sunucu)
target_compile_definitions(rendezvous_netns_tests PRIVATE
  ZX_SUNUCU="$<TARGET_FILE:zeltrix-sunucu>"
  ZX_HOST_PEER="$<TARGET_FILE:rv_host_peer>"
  ZX_VIEWER_PEER="$<TARGET_FILE:rv_viewer_peer>")
foreach(case ViewerReachesTheHostDirectlyAndPairs ForcedRelayWins AWrongPasswordFailsThePairingOnBothSides)
  add_test(NAME ThreeProcesses.${case}
           COMMAND sh ${rv_netns}/netns.sh $<TARGET_FILE:rendezvous_netns_tests> --gtest_filter=ThreeProcesses.${case})
  set_tests_properties(ThreeProcesses.${case} PROPERTIES LABELS rendezvous SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()

# The server, a host and a viewer each in a namespace of its own behind this
# program's (netns.sh), joined by veth pairs: addresses that change, paths
# that are cut.
add_executable(rendezvous_ends_tests ${rv_netns}/moving_host_test.cpp)
target_link_libraries(rendezvous_ends_tests PRIVATE rendezvous test_support GTest::gtest_main)
add_dependencies(rendezvous_ends_tests rv_host_peer rv_viewer_peer zeltrix-sunucu)
target_compile_definitions(rendezvous_ends_tests PRIVATE
  ZX_SUNUCU="$<TARGET_FILE:zeltrix-sunucu>"
  ZX_HOST_PEER="$<TARGET_FILE:rv_host_peer>"
  ZX_VIEWER_PEER="$<TARGET_FILE:rv_viewer_peer>")
foreach(case AHostWhoseAddressChangesStaysReachableByItsId AViewerWaitingForAHostThatQuitsHearsItIsOffline
             AViewerWhoseHostQuitsAfterTheIntroductionHearsItIsOffline)
  add_test(NAME Ends.${case}
           COMMAND sh ${rv_netns}/netns.sh $<TARGET_FILE:rendezvous_ends_tests> --gtest_filter=Ends.${case})
  set_tests_properties(Ends.${case} PROPERTIES LABELS rendezvous SKIP_RETURN_CODE 77 TIMEOUT 180)
endforeach()
