# libFuzzer targets of the tracker protocol's readers (configure with clang and -DKX_FUZZ=ON, with
# the sanitizers):
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_FUZZ=ON -DSANITIZE=address,undefined \
#     && cmake --build build-fuzz --target fuzz_srv_tracker_reply fuzz_srv_tracker_datagram
#   build-fuzz/bin/fuzz_srv_tracker_reply -max_total_time=300 WORKDIR
kx_fuzz_target(fuzz_srv_tracker_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_srv_tracker_reply.cpp swarmelsrv_tracker)
kx_fuzz_target(fuzz_srv_tracker_datagram ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_srv_tracker_datagram.cpp swarmelsrv_tracker)
