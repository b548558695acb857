# The game folder test runs kxtool.
if(KX_BUILD_TESTS AND TARGET kx_download_task_tests)
  add_dependencies(kx_download_task_tests kxtool)
endif()
