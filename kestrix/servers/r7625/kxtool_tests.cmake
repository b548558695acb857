# The end-to-end test runs kxtool's r7625 command against the fake on the fixed port of its
# private network.
if(KX_BUILD_TESTS AND TARGET kx_servers_r7625_tests)
  add_dependencies(kx_servers_r7625_tests kxtool)
endif()
