# The CLI test of this module spawns kxtool and the fake cloud game-menu server program.
if(KX_BUILD_TESTS AND TARGET kx_servers_cloud_tests)
  add_dependencies(kx_servers_cloud_tests kxtool fake-cloudmenu)
endif()
