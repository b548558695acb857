# The download command's tests run kxtool.
if(KX_BUILD_TESTS AND TARGET kx_download_manager_tests)
  add_dependencies(kx_download_manager_tests kxtool)
endif()
