# The end-to-end tests run kxtool's gameservice and sync-once commands against the fakes on the
# fixed ports of their private network.
if(KX_BUILD_TESTS AND TARGET kx_servers_choice_tests)
  add_dependencies(kx_servers_choice_tests kxtool)
endif()
