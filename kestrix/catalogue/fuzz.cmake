# libFuzzer target of the catalogue document parse (configure with clang and -DKX_FUZZ=ON,
# ideally with -DSANITIZE=address,undefined). Seeds: testing/corpus/catalogue_xml.
if(KX_FUZZ)
  target_compile_options(kx_catalogue PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(catalog_xml_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/catalog_xml_fuzzer.cpp)
  target_link_libraries(catalog_xml_fuzzer PRIVATE kx_catalogue)
  target_compile_options(catalog_xml_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(catalog_xml_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
