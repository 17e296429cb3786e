# Transport tests beyond the gtest program: the candidate-address probe run in
# fresh network namespaces (this machine has a real interface), the QUIC test
# peer used as the second process, and the SPAKE2 cross-check.
add_executable(local_ips_probe ${CMAKE_CURRENT_LIST_DIR}/local_ips_probe.cpp)
target_link_libraries(local_ips_probe PRIVATE core)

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
