# kx_module(<target> [SHARED|STATIC] LIBS <libs...> [LABEL <label>] [TEST_LIBS <libs...>])
#
# One module = one folder. Every *.cpp/*.c directly in the folder is part of the library;
# every *.cpp in <folder>/tests/ is part of one GoogleTest executable <target>_tests,
# registered with CTest under the label (default: the target name).
# Extra CMake for the module (programs, CLI tests) goes into *.cmake files in the folder,
# which are included after the library is defined.
function(kx_module target)
  cmake_parse_arguments(M "" "LABEL" "LIBS;TEST_LIBS" ${ARGN})
  if(NOT M_LABEL)
    set(M_LABEL ${target})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A module without sources yet still links like one.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_LIBS})
  if(KX_BUILD_TESTS)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${target}_tests ${tsrcs})
      target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target}_tests PRIVATE
        KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
      set(props LABELS ${M_LABEL})
      if(KX_TEST_ENVIRONMENT)
        list(APPEND props ENVIRONMENT "${KX_TEST_ENVIRONMENT}")
      endif()
      gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    endif()
  endif()
  file(GLOB extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(f ${extras})
    include(${f})
  endforeach()
  kx_test_environment()
endfunction()

# kx_subdirs(): add every direct subfolder that has a CMakeLists.txt (tools/, testing/, bench/).
macro(kx_subdirs)
  file(GLOB _kx_children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _kx_children)
  foreach(_kx_child ${_kx_children})
    if(IS_DIRECTORY ${_kx_child} AND EXISTS ${_kx_child}/CMakeLists.txt)
      add_subdirectory(${_kx_child})
    endif()
  endforeach()
endmacro()

# kx_test_environment(): give the tests this folder added with add_test() the environment every
# test runs in (KX_TEST_ENVIRONMENT, e.g. the sanitizer options). kx_module() calls it for its
# folder; a folder of tools/ or testing/ that adds tests calls it after its last add_test().
function(kx_test_environment)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(KX_TEST_ENVIRONMENT AND tests)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${KX_TEST_ENVIRONMENT}")
  endif()
endfunction()

# kx_fuzz_target(<name> <source> <library>): a libFuzzer program over <library>, built only with
# -DKX_FUZZ=ON (clang). The library gets coverage instrumentation without libFuzzer's main.
function(kx_fuzz_target name source library)
  if(NOT KX_FUZZ)
    return()
  endif()
  target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${library})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
