# Stand-ins of the engine's deliverables, for tests that load or run them as kestrix does:
#   stub_swarmelapi            libswarmelapi.so with the ten entry points
#   stub_swarmelapi_noaccount  the same without corvane_SetAccountId
#   stub_swarmelcore           libswarmelcore.so with the file store's export names
#   fake-swarmelsrv            the service program's switches and service run (stubs/fake_swarmelsrv.cpp)
#   fake-tarnelupdate          the program's own updater: leaves a marker file beside itself
# Tests copy them into a temporary install tree under the real file names.
foreach(_kx_stub stub_swarmelapi stub_swarmelapi_noaccount)
  add_library(${_kx_stub} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/stubs/stub_client_library.cpp)
  target_include_directories(${_kx_stub} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${_kx_stub} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endforeach()
target_compile_definitions(stub_swarmelapi_noaccount PRIVATE STUB_WITHOUT_SET_ACCOUNT_ID)
add_library(stub_swarmelcore SHARED ${CMAKE_CURRENT_SOURCE_DIR}/stubs/stub_file_store.cpp)
set_target_properties(stub_swarmelcore PROPERTIES CXX_VISIBILITY_PRESET hidden)
add_executable(fake-swarmelsrv ${CMAKE_CURRENT_SOURCE_DIR}/stubs/fake_swarmelsrv.cpp)
target_link_libraries(fake-swarmelsrv PRIVATE platform)
add_executable(fake-tarnelupdate ${CMAKE_CURRENT_SOURCE_DIR}/stubs/fake_tarnelupdate.cpp)
