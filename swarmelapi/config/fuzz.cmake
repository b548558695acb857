# libFuzzer target over the settings XML reader. Build in a clang build folder:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#     -DKX_FUZZ=ON -DSANITIZE=address,undefined && cmake --build build-fuzz --target fuzz_settings_xml
#   build-fuzz/bin/fuzz_settings_xml -max_total_time=300 WORKDIR swarmelapi/config/fuzz/corpus
kx_fuzz_target(fuzz_settings_xml ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_settings_xml.cpp swarmelapi_config)
