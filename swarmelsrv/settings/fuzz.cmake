# libFuzzer targets of the settings documents. Build in a clang build folder:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#     -DKX_FUZZ=ON -DSANITIZE=address,undefined -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF
#   cmake --build build-fuzz --target fuzz_config_xml fuzz_settings_text
#   build-fuzz/bin/fuzz_config_xml -max_total_time=300 WORKDIR swarmelsrv/settings/fuzz/corpus/xml
#   build-fuzz/bin/fuzz_settings_text -max_total_time=300 WORKDIR swarmelsrv/settings/fuzz/corpus/ini
kx_fuzz_target(fuzz_config_xml ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_config_xml.cpp swarmelsrv_settings)
kx_fuzz_target(fuzz_settings_text ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_settings_text.cpp swarmelsrv_settings)
