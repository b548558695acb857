# The deliverable libswarmelapi.so: all of swarmelapi_impl, exporting exactly the ten corvane_
# entry points (swarmelapi.map). It needs libswarmelcore.so from its own folder (RUNPATH
# $ORIGIN), never a static copy of the file store: one file store per process.
set(_kx_api_empty ${CMAKE_CURRENT_BINARY_DIR}/swarmelapi_so.cpp)
file(WRITE ${_kx_api_empty} "")
add_library(swarmelapi SHARED ${_kx_api_empty})
target_link_libraries(swarmelapi PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,swarmelapi_impl>" swarmelcore)
set(_kx_api_map ${CMAKE_CURRENT_SOURCE_DIR}/swarmelapi.map)
target_link_options(swarmelapi PRIVATE "LINKER:--version-script=${_kx_api_map}" "LINKER:--enable-new-dtags")
if(NOT SANITIZE)
  target_link_options(swarmelapi PRIVATE "LINKER:--no-undefined")
endif()
set_target_properties(swarmelapi PROPERTIES
  OUTPUT_NAME swarmelapi
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN"
  LINK_DEPENDS ${_kx_api_map})
add_custom_command(TARGET swarmelapi POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_DIST_DIR}/tarnelservice
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:swarmelapi> ${KX_DIST_DIR}/tarnelservice/)

if(KX_BUILD_TESTS)
  add_test(NAME swarmelapi_exports_only_corvane
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:swarmelapi> -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_exports.cmake)
  set_tests_properties(swarmelapi_exports_only_corvane PROPERTIES LABELS swarmelapi)

  # Tests of the deliverable as a host sees it: they copy both libraries into a temporary
  # install tree and load them there. The executable links neither library, so the copies
  # are the only ones in the process.
  file(GLOB _kx_api_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(swarmelapi_tests ${_kx_api_tests})
  target_include_directories(swarmelapi_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(swarmelapi_tests PRIVATE platform ${CMAKE_DL_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(swarmelapi_tests PRIVATE
    SWARMELAPI_SO="$<TARGET_FILE:swarmelapi>" SWARMELCORE_SO="$<TARGET_FILE:swarmelcore>"
    KX_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  add_dependencies(swarmelapi_tests swarmelapi swarmelcore svc-demo)
  gtest_discover_tests(swarmelapi_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS swarmelapi)
  kx_test_environment()
endif()
