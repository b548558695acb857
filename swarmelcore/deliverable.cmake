# The deliverable libswarmelcore.so: every module of the file store, exporting only the fs_ functions.
# Made from the modules' object files (a module is never linked a second time through another
# module's use list), with the outside libraries they use.
set(_kx_core_objects "")
foreach(_kx_m ${SWARMELCORE_MODULES})
  list(APPEND _kx_core_objects $<TARGET_OBJECTS:${_kx_m}>)
endforeach()
add_library(swarmelcore SHARED ${_kx_core_objects})
target_link_libraries(swarmelcore PRIVATE enginecommon platform ZLIB::ZLIB TBB::tbb OpenSSL::Crypto Threads::Threads)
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
  set_tests_properties(swarmelcore_exports_only_fs PROPERTIES LABELS swarmelcore_start)
  if(TARGET swarmelcore_start_tests)
    add_dependencies(swarmelcore_start_tests swarmelcore)
    target_compile_definitions(swarmelcore_start_tests PRIVATE SWARMELCORE_SO="$<TARGET_FILE:swarmelcore>")
    target_link_libraries(swarmelcore_start_tests PRIVATE ${CMAKE_DL_LIBS})
  endif()
endif()
