# libFuzzer target of the catalogue document parse (configure with clang and -DKX_FUZZ=ON,
# ideally with -DSANITIZE=address,undefined). Seeds: testing/corpus/catalogue_xml.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_FUZZ=ON -DSANITIZE=address,undefined \
#     -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF && cmake --build build-fuzz --target catalog_xml_fuzzer
#   mkdir -p /tmp/corpus && build-fuzz/bin/catalog_xml_fuzzer -max_total_time=60 /tmp/corpus testing/corpus/catalogue_xml
kx_fuzz_target(catalog_xml_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/catalog_xml_fuzzer.cpp kx_catalogue_sync)
