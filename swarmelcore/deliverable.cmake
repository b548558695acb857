# The deliverable libswarmelcore.so: all of swarmelcore_impl, exporting only the fs_ functions.
set(_kx_core_empty ${CMAKE_CURRENT_BINARY_DIR}/swarmelcore_so.cpp)
file(WRITE ${_kx_core_empty} "")
add_library(swarmelcore SHARED ${_kx_core_empty})
target_link_libraries(swarmelcore PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,swarmelcore_impl>")
set(_kx_core_map ${CMAKE_CURRENT_SOURCE_DIR}/swarmelcore.map)
target_link_options(swarmelcore PRIVATE "LINKER:--version-script=${_kx_core_map}")
if(NOT SANITIZE)
  target_link_options(swarmelcore PRIVATE "LINKER:--no-undefined")
endif()
set_target_properties(swarmelcore PROPERTIES
  OUTPUT_NAME swarmelcore
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
  LINK_DEPENDS ${_kx_core_map})
add_custom_command(TARGET swarmelcore POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_DIST_DIR}/tarnelservice
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:swarmelcore> ${KX_DIST_DIR}/tarnelservice/)

if(KX_BUILD_TESTS)
  add_test(NAME swarmelcore_exports_only_fs
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:swarmelcore> -DNM=${CMAKE_NM}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_exports.cmake)
  set_tests_properties(swarmelcore_exports_only_fs PROPERTIES LABELS swarmelcore)
  if(TARGET swarmelcore_impl_tests)
    add_dependencies(swarmelcore_impl_tests swarmelcore)
    target_compile_definitions(swarmelcore_impl_tests PRIVATE SWARMELCORE_SO="$<TARGET_FILE:swarmelcore>")
    target_link_libraries(swarmelcore_impl_tests PRIVATE ${CMAKE_DL_LIBS})
  endif()
endif()
