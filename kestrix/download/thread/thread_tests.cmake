# The completion tests start the stand-in updater.
if(KX_BUILD_TESTS AND TARGET kx_download_thread_tests)
  add_dependencies(kx_download_thread_tests fake-tarnelupdate)
  target_compile_definitions(kx_download_thread_tests PRIVATE FAKE_TARNELUPDATE="$<TARGET_FILE:fake-tarnelupdate>")
endif()
