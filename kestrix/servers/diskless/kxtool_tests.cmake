# The end-to-end test runs kxtool's diskless command against the fake on the fixed port of its
# private network.
if(KX_BUILD_TESTS AND TARGET kx_servers_diskless_tests)
  add_dependencies(kx_servers_diskless_tests kxtool)
endif()
