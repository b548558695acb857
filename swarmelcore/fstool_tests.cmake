# The CLI tests of these modules run build/bin/fstool.
foreach(_kx_t swarmelcore_image_tests swarmelcore_folder_tests swarmelcore_update_tests)
  if(KX_BUILD_TESTS AND TARGET ${_kx_t})
    add_dependencies(${_kx_t} fstool)
  endif()
endforeach()
