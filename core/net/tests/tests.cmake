# Transport tests beyond the gtest program: the candidate-address probe run in
# fresh network namespaces (this machine has a real interface), the QUIC test
# peer used as the second process, and the SPAKE2 cross-check.
add_executable(local_ips_probe ${CMAKE_CURRENT_LIST_DIR}/local_ips_probe.cpp)
target_link_libraries(local_ips_probe PRIVATE net)

add_test(NAME LocalIps.EmptyInANamespaceWithOnlyLoopback
         COMMAND unshare -n sh -c "ip link set lo up && exec \"$0\"" $<TARGET_FILE:local_ips_probe>)
# lo stays down and carries extra addresses: flags are not consulted, only
# the address filter decides.
add_test(NAME LocalIps.KeepsOnlyUsableAddressesOfTheInterfaceList
         COMMAND unshare -n sh -c
                 "ip addr add 10.0.0.5/32 dev lo && ip addr add 169.254.12.7/16 dev lo && exec \"$0\" 10.0.0.5"
                 $<TARGET_FILE:local_ips_probe>)
set_tests_properties(LocalIps.EmptyInANamespaceWithOnlyLoopback LocalIps.KeepsOnlyUsableAddressesOfTheInterfaceList
                     PROPERTIES LABELS transport)

add_executable(quic_peer ${CMAKE_CURRENT_LIST_DIR}/quic_peer.cpp)
target_link_libraries(quic_peer PRIVATE net PkgConfig::SODIUM)
add_dependencies(transport_tests quic_peer)
target_link_libraries(transport_tests PRIVATE test_support)
target_compile_definitions(transport_tests PRIVATE ZX_QUIC_PEER="$<TARGET_FILE:quic_peer>")

# The pairing exchange against Debian's python3-spake2 (the system Python:
# the one on PATH may lack the module).
add_executable(spake2_tool ${CMAKE_CURRENT_LIST_DIR}/spake2_tool.cpp)
target_link_libraries(spake2_tool PRIVATE net)
find_program(ZX_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME Spake2.AgreesWithPythonSpake2
         COMMAND ${ZX_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/spake2_crosscheck.py $<TARGET_FILE:spake2_tool>)
set_tests_properties(Spake2.AgreesWithPythonSpake2 PROPERTIES LABELS transport)
target_link_libraries(transport_tests PRIVATE PkgConfig::QUIC)

# Datagrams to broadcast addresses need an interface that has one.
target_compile_definitions(transport_tests PRIVATE ZX_VETH_NETNS_SH="${CMAKE_CURRENT_LIST_DIR}/veth_netns.sh")
