# libFuzzer target of the zip reader (configure with clang and -DKX_FUZZ=ON, ideally with
# -DSANITIZE=address,undefined). Seeds: testing/corpus/zip.
if(KX_FUZZ)
  target_compile_options(kx_common PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(zip_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/zip_fuzzer.cpp)
  target_link_libraries(zip_fuzzer PRIVATE kx_common)
  target_compile_options(zip_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(zip_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
