# The tests run kxtool's remotedel command against the fake on the fixed port of their network.
if(KX_BUILD_TESTS AND TARGET kx_ui_remotedel_tests)
  add_dependencies(kx_ui_remotedel_tests kxtool)
endif()
