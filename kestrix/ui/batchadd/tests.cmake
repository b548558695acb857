# The dialog's tests bind the real file-store library from the build's install tree and fill
# the catalogue with kxtool.
if(KX_BUILD_TESTS AND TARGET kx_ui_batchadd_tests)
  add_dependencies(kx_ui_batchadd_tests swarmelcore kxtool)
  target_compile_definitions(kx_ui_batchadd_tests PRIVATE KX_DIST_DIR="${KX_DIST_DIR}")
endif()
