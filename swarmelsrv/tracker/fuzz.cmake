# libFuzzer targets of the tracker protocol's readers (configure with clang and -DKX_FUZZ=ON, with
# the sanitizers):
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_FUZZ=ON -DSANITIZE=address,undefined \
#     && cmake --build build-fuzz --target fuzz_srv_tracker_reply fuzz_srv_tracker_datagram
#   build-fuzz/bin/fuzz_srv_tracker_reply -max_total_time=300 WORKDIR
# The readers are built on their own for the fuzzers: they need neither the threads nor the
# service base.
if(KX_FUZZ)
  add_library(swarmelsrv_tracker_wire_fuzz STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/tracker_wire.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tracker_stream.cpp)
  target_include_directories(swarmelsrv_tracker_wire_fuzz PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(swarmelsrv_tracker_wire_fuzz PUBLIC swarmelconn enginecommon platform)
endif()
kx_fuzz_target(fuzz_srv_tracker_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_srv_tracker_reply.cpp swarmelsrv_tracker_wire_fuzz)
kx_fuzz_target(fuzz_srv_tracker_datagram ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_srv_tracker_datagram.cpp swarmelsrv_tracker_wire_fuzz)
