# The CLI tests of this module spawn kxtool and the fake game-menu server.
if(KX_BUILD_TESTS AND TARGET kx_common_net_tests)
  add_dependencies(kx_common_net_tests kxtool fake-gamemenu)
endif()
