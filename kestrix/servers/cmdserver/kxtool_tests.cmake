# The CLI test of this module spawns kxtool (cmdserver serve, gm).
if(KX_BUILD_TESTS AND TARGET kx_servers_cmdserver_tests)
  add_dependencies(kx_servers_cmdserver_tests kxtool)
endif()
