# libFuzzer target over the reading and acceptance of tracker replies. Build in a clang build
# folder (see swarmelapi/torrent/fuzz.cmake) with --target fuzz_tracker_reply, then:
#   build-fuzz/bin/fuzz_tracker_reply -max_total_time=300 WORKDIR swarmelapi/tracker/fuzz/corpus
kx_fuzz_target(fuzz_tracker_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_tracker_reply.cpp swarmelapi_tracker)
