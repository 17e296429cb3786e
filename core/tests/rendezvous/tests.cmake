# The rendezvous tests use the stand-in server in-process.
target_link_libraries(rendezvous_tests PRIVATE sunucu)
