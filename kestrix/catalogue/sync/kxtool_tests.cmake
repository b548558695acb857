# The catalogue sync tests talk to the fake catalogue service, and the game-table writer tests to
# the fake game-menu server, on fixed loopback ports inside a private network namespace (see
# TEST_LIBS), and spawn kxtool.
if(KX_BUILD_TESTS AND TARGET kx_catalogue_sync_tests)
  add_dependencies(kx_catalogue_sync_tests kxtool)
endif()
