# kx_module(<target> [LABEL <label>] [USES <modules...>] [LIBS <libs...>]
#           [TEST_USES <modules...>] [TEST_LIBS <libs...>])
#
# One module = one folder. Every *.cpp/*.c directly in the folder is part of the library;
# every *.cpp in <folder>/tests/ is part of one GoogleTest executable <target>_tests,
# registered with CTest under the label (default: the target name).
# A module may be a capability subfolder of a larger component (swarmelcore/image/): the
# component's CMakeLists.txt adds its subfolders (kx_subdirs) and names the whole with
# kx_module_group. Its target and label then say both, e.g. swarmelcore_image.
# USES lists the project modules whose headers this module includes (linked PUBLIC); LIBS the
# outside libraries. TEST_USES/TEST_LIBS are what only the tests add. The include check
# (cmake/include_order.txt) holds each module to its USES and its tests to USES + TEST_USES.
# Extra CMake for the module (programs, CLI tests) goes into *.cmake files in the folder,
# which are included after the library is defined.
function(kx_module target)
  cmake_parse_arguments(M "" "LABEL" "USES;LIBS;TEST_USES;TEST_LIBS" ${ARGN})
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
  target_link_libraries(${target} PUBLIC ${M_USES} ${M_LIBS})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY KX_MODULES ${target})
  set_property(GLOBAL PROPERTY KX_MODULE_FOLDER_${target} ${folder})
  set_property(GLOBAL PROPERTY KX_MODULE_USES_${target} ${M_USES} ${M_LIBS})
  set_property(GLOBAL PROPERTY KX_MODULE_TEST_USES_${target} ${M_TEST_USES} ${M_TEST_LIBS})
  if(KX_BUILD_TESTS)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${target}_tests ${tsrcs})
      target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_USES} ${M_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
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

# kx_module_group(<name> <modules...>): one name over the capability modules of a component
# (an INTERFACE library linking them all), for the programs and components that use the whole.
function(kx_module_group name)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${ARGN})
  set_property(GLOBAL PROPERTY KX_GROUP_${name} ${ARGN})
endfunction()

# kx_write_module_table(<file>): every module's folder with the folders of the modules it uses
# and of those its tests add, for the include check. Called once, after every folder is added.
# Names that are no module of ours (outside libraries, test fixtures) are left out.
function(kx_write_module_table file)
  get_property(modules GLOBAL PROPERTY KX_MODULES)
  set(text "# <module folder> : <folders it uses> : <folders its tests add> (written by CMake)\n")
  foreach(m ${modules})
    get_property(folder GLOBAL PROPERTY KX_MODULE_FOLDER_${m})
    set(line "${folder} :")
    foreach(kind USES TEST_USES)
      set(folders "")
      get_property(names GLOBAL PROPERTY KX_MODULE_${kind}_${m})
      foreach(n ${names})
        get_property(members GLOBAL PROPERTY KX_GROUP_${n})
        if(NOT members)
          set(members ${n})
        endif()
        foreach(u ${members})
          get_property(f GLOBAL PROPERTY KX_MODULE_FOLDER_${u})
          if(f)
            list(APPEND folders ${f})
          endif()
        endforeach()
      endforeach()
      list(REMOVE_DUPLICATES folders)
      list(JOIN folders " " folders)
      string(APPEND line " ${folders} :")
    endforeach()
    string(REGEX REPLACE " :$" "" line "${line}")
    string(APPEND text "${line}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()

# kx_subdirs(): add every direct subfolder that has a CMakeLists.txt (tools/, testing/, bench/, the
# capability subfolders of a component).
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

# kx_proto_schemas(<target> <schema>...): the message classes of the schemas (paths from the source
# root) generated into <build>/proto/<schema folder>/ and compiled into <target>. protoc runs with
# each schema's own folder as its only import path, so a descriptor is named by its file name
# alone; the classes are included project-rooted ("swarmelrpc/rpc.pb.h").
function(kx_proto_schemas target)
  set(out ${CMAKE_BINARY_DIR}/proto)
  foreach(schema ${ARGN})
    get_filename_component(folder ${schema} DIRECTORY)
    file(MAKE_DIRECTORY ${out}/${folder})
    protobuf_generate(TARGET ${target} LANGUAGE cpp APPEND_PATH
                      PROTOS ${CMAKE_SOURCE_DIR}/${schema}
                      PROTOC_OUT_DIR ${out}/${folder})
  endforeach()
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
endfunction()
